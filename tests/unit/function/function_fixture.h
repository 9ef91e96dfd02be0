// Shared fixture of the function tests: a fresh interpreter with a frame
// stack, compiling a source into raw code, making a function from one of its
// children with given defaults, binding a call into a frame and describing
// the locals; and running a whole module to read its globals.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "py/bc.h"
#include "py/compile.h"
#include "py/lexer.h"
#include "py/objfun.h"
#include "py/objtuple.h"
#include "py/parse.h"
#include "py/vm.h"
#include "tests/support/kel_test_fixture.h"

namespace funtest {

// One keyword argument or keyword default: name and small-integer value.
struct Kw {
    const char *name;
    int value;
};

class FunTest : public kel_test::VmTest {
  protected:
    FunTest() : VmTest({.heap_bytes = 256 * 1024, .pystack_bytes = 8 * 1024}) {}

    // Compiles src to raw code; the module body's first child is returned
    // (the first def of the source). Fails the test on a compile error.
    const kel_raw_code_t *compile_first_def(const std::string &src) {
        source_ = src;
        const kel_raw_code_t *child = nullptr;
        kel_obj_t exc = kel_test::catch_raise([&] {
            qstr name = qstr_from_str("<test>");
            kel_lexer_t *lex = kel_lexer_new_from_str_len(name, source_.data(), source_.size(), 0);
            kel_parse_tree_t tree = kel_parse(lex, KEL_PARSE_FILE_INPUT);
            context_ = m_new0(kel_module_context_t, 1);
            kel_test::extra_roots[0] = context_; // members are not scanned
            context_->module.globals = KEL_STATE_THREAD(dict_globals);
            kel_raw_code_t *rc = kel_compile_to_raw_code(&tree, name, false, context_);
            kel_test::extra_roots[1] = rc;
            child = rc->children[0];
        });
        EXPECT_EQ(exc, KEL_OBJ_NULL) << kel_test::exc_text(exc);
        return child;
    }

    // A function over rc with positional defaults and keyword-only defaults.
    kel_obj_t make_fun(const kel_raw_code_t *rc, std::initializer_list<int> defaults,
        std::initializer_list<Kw> kw_defaults) {
        kel_obj_t def_args[2] = {KEL_OBJ_NULL, KEL_OBJ_NULL};
        if (defaults.size() > 0) {
            std::vector<kel_obj_t> items;
            for (int d : defaults) {
                items.push_back(KEL_OBJ_NEW_SMALL_INT(d));
            }
            def_args[0] = kel_obj_new_tuple(items.size(), items.data());
        }
        if (kw_defaults.size() > 0) {
            kel_obj_dict_t *d = kel_obj_malloc(kel_obj_dict_t, &kel_type_dict);
            kel_map_init(&d->map, kw_defaults.size());
            for (const Kw &kw : kw_defaults) {
                kel_map_lookup(
                    &d->map, KEL_OBJ_NEW_QSTR(qstr_from_str(kw.name)), KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND)
                    ->value = KEL_OBJ_NEW_SMALL_INT(kw.value);
            }
            def_args[1] = KEL_OBJ_FROM_PTR(d);
        }
        return kel_make_function_from_proto_fun(rc, context_, def_args);
    }

    // Binds the call into a fresh heap frame; returns the frame, or null with
    // *raised set when binding raised.
    kel_code_state_t *bind(
        kel_obj_t fun, std::initializer_list<int> pos, std::initializer_list<Kw> kws, kel_obj_t *raised) {
        kel_obj_fun_bc_t *f = KEL_OBJ_TO_PTR<kel_obj_fun_bc_t>(fun);
        kel_bytecode_prelude_t pre;
        kel_bytecode_prelude_decode(f->bytecode, &pre);
        args_.clear();
        for (int p : pos) {
            args_.push_back(KEL_OBJ_NEW_SMALL_INT(p));
        }
        for (const Kw &kw : kws) {
            args_.push_back(KEL_OBJ_NEW_QSTR(qstr_from_str(kw.name)));
            args_.push_back(KEL_OBJ_NEW_SMALL_INT(kw.value));
        }
        kel_code_state_t *cs = static_cast<kel_code_state_t *>(
            m_malloc(kel_code_state_size(pre.sig.n_state, pre.sig.n_exc_stack)));
        cs->fun_bc = f;
        cs->n_state = (uint16_t)pre.sig.n_state;
        for (size_t i = 0; i < pre.sig.n_state; ++i) {
            cs->state[i] = KEL_OBJ_NEW_SMALL_INT(99); // stale words binding must clear
        }
        *raised =
            kel_test::catch_raise([&] { kel_setup_code_state(cs, pos.size(), kws.size(), args_.data()); });
        return *raised == KEL_OBJ_NULL ? cs : nullptr;
    }

    // The parameters of a bound frame: "name=value" for the named ones in
    // name order, then "*value" and "**value" for the star parameters. Values
    // by repr; dicts as {k:v,...} in key order; cells as cell(contents);
    // unbound as -.
    std::string params(const kel_code_state_t *cs) const {
        kel_bytecode_prelude_t pre;
        kel_bytecode_prelude_decode(cs->fun_bc->bytecode, &pre);
        size_t n_named = pre.sig.n_pos_args + pre.sig.n_kwonly_args;
        std::vector<std::string> named;
        const uint8_t *p = pre.arg_names;
        for (size_t i = 0; i < n_named; ++i) {
            qstr name = context_->constants.qstr_table[kel_decode_uint(&p)];
            named.push_back(std::string(qstr_str(name)) + "=" + describe(local(cs, i)));
        }
        std::sort(named.begin(), named.end());
        std::string out;
        for (const std::string &n : named) {
            out += (out.empty() ? "" : " ") + n;
        }
        size_t star = n_named;
        if (pre.sig.scope_flags & KEL_SCOPE_FLAG_VARARGS) {
            out += (out.empty() ? "*" : " *") + describe(local(cs, star++));
        }
        if (pre.sig.scope_flags & KEL_SCOPE_FLAG_VARKEYWORDS) {
            out += (out.empty() ? "**" : " **") + describe(local(cs, star));
        }
        return out;
    }

    static kel_obj_t local(const kel_code_state_t *cs, size_t i) { return cs->state[cs->n_state - 1 - i]; }

    static std::string describe(kel_obj_t o) {
        if (o == KEL_OBJ_NULL) {
            return "-";
        }
        if (kel_obj_is_type(o, &kel_type_cell)) {
            return "cell(" + describe(kel_obj_cell_get(o)) + ")";
        }
        if (kel_obj_is_type(o, &kel_type_dict)) {
            kel_map_t *m = &KEL_OBJ_TO_PTR<kel_obj_dict_t>(o)->map;
            std::vector<std::pair<std::string, std::string>> items;
            for (size_t j = 0; j < m->alloc; ++j) {
                if (kel_map_slot_is_filled(m, j)) {
                    items.emplace_back(kel_test::print_as(m->table[j].key, PRINT_STR),
                        kel_test::print_as(m->table[j].value));
                }
            }
            std::sort(items.begin(), items.end());
            std::string out = "{";
            for (size_t j = 0; j < items.size(); ++j) {
                out += (j ? "," : "") + items[j].first + ":" + items[j].second;
            }
            return out + "}";
        }
        return kel_test::print_as(o);
    }

    // Runs a module in the main namespace; returns what escaped, or null.
    kel_obj_t run(const std::string &src) {
        source_ = src;
        return kel_test::catch_raise(
            [&] { kel_test::run_source(source_.data(), source_.size(), KEL_PARSE_FILE_INPUT); });
    }

    // A global of the main namespace, or null.
    static kel_obj_t global(const char *name) {
        kel_map_elem_t *e = kel_map_lookup(
            &KEL_STATE_THREAD(dict_globals)->map, KEL_OBJ_NEW_QSTR(qstr_from_str(name)), KEL_MAP_LOOKUP);
        return e == nullptr ? KEL_OBJ_NULL : e->value;
    }

    static void set_global(const char *name, kel_obj_t value) {
        kel_map_lookup(&KEL_STATE_THREAD(dict_globals)->map, KEL_OBJ_NEW_QSTR(qstr_from_str(name)),
            KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND)
            ->value = value;
    }

    // obj.name(*args); what it raised goes to *raised (null when nothing).
    static kel_obj_t call_method(
        kel_obj_t obj, const char *name, std::initializer_list<kel_obj_t> args, kel_obj_t *raised) {
        kel_obj_t result = KEL_OBJ_NULL;
        *raised = kel_test::catch_raise([&] {
            kel_obj_t items[2 + 4];
            kel_load_method(obj, qstr_from_str(name), items);
            size_t n = 0;
            for (kel_obj_t a : args) {
                items[2 + n++] = a;
            }
            result = kel_call_method_n_kw(n, 0, items);
        });
        return result;
    }

    std::string source_;
    kel_module_context_t *context_ = nullptr;
    std::vector<kel_obj_t> args_;
};

} // namespace funtest
