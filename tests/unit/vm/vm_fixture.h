// Fixture of the interpreter tests: a fresh runtime per test, a helper that
// compiles a source and runs its module body in a frame set up here (so the
// loop is exercised without the function-call layer), and readers for the
// globals the program left behind.
#ifndef ORRERY_TESTS_UNIT_VM_VM_FIXTURE_H
#define ORRERY_TESTS_UNIT_VM_VM_FIXTURE_H

#include <cstring>
#include <string>

#include "py/bc.h"
#include "py/compile.h"
#include "py/lexer.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/parse.h"
#include "py/runtime.h"
#include "py/vm.h"
#include "tests/support/kel_test_fixture.h"

namespace vmtest {

using kel_test::catch_raise;
using kel_test::exc_text;
using kel_test::print_as;

// The type given to the module-body function built by the fixture; the loop
// itself never looks at it.
extern const kel_obj_type_t test_module_fun_type;

// How one run ended.
struct run_t {
    kel_vm_return_kind_t kind;
    kel_obj_t value; // result, yielded value or exception
};

// Compiles src as module "t.py" in the current globals and returns the
// module body as a bytecode function record.
inline kel_obj_fun_bc_t *compile_module(const char *src) {
    qstr file = qstr_from_str("t.py");
    kel_lexer_t *lex = kel_lexer_new_from_str_len(file, src, strlen(src), 0);
    kel_parse_tree_t tree = kel_parse(lex, KEL_PARSE_FILE_INPUT);
    kel_module_context_t *ctx = m_new0(kel_module_context_t, 1);
    ctx->module.base.type = &kel_type_module;
    ctx->module.globals = KEL_STATE_THREAD(dict_globals);
    kel_raw_code_t *rc = kel_compile_to_raw_code(&tree, file, false, ctx);
    kel_obj_fun_bc_t *fun = static_cast<kel_obj_fun_bc_t *>(m_malloc0(sizeof(kel_obj_fun_bc_t)));
    fun->base.type = &test_module_fun_type;
    fun->context = ctx;
    fun->child_table = rc->children;
    fun->bytecode = rc->fun_data;
    return fun;
}

// A frame for fun (no arguments) on the frame stack, ready to run.
inline kel_code_state_t *new_frame(kel_obj_fun_bc_t *fun) {
    kel_bytecode_prelude_t pre;
    kel_bytecode_prelude_decode(fun->bytecode, &pre);
    size_t bytes = kel_code_state_size(pre.sig.n_state, pre.sig.n_exc_stack);
    kel_code_state_t *cs = static_cast<kel_code_state_t *>(kel_pystack_alloc(bytes));
    memset(cs, 0, bytes);
    cs->fun_bc = fun;
    cs->n_state = (uint16_t)pre.sig.n_state;
    cs->ip = pre.bytecode;
    cs->sp = cs->state - 1;
    return cs;
}

class VmRunTest : public kel_test::VmTest {
  protected:
    VmRunTest() : VmTest({.heap_bytes = 256 * 1024, .pystack_bytes = 16 * 1024}) {}

    // Runs src's module body once in a fresh frame.
    run_t run(const char *src) {
        run_t r{KEL_VM_RETURN_EXCEPTION, KEL_OBJ_NULL};
        kel_obj_t raised = catch_raise([&] {
            kel_code_state_t *cs = new_frame(compile_module(src));
            r.kind = kel_execute_bytecode(cs, KEL_OBJ_NULL);
            r.value = r.kind == KEL_VM_RETURN_EXCEPTION ? cs->state[0] : *cs->sp;
            kel_pystack_free(cs);
        });
        if (raised != KEL_OBJ_NULL) {
            ADD_FAILURE() << "compiling raised " << exc_text(raised);
        }
        return r;
    }

    // Runs src and expects it to finish normally; returns "" or the exception text.
    std::string run_ok(const char *src) {
        run_t r = run(src);
        if (r.kind == KEL_VM_RETURN_EXCEPTION && r.value != KEL_OBJ_NULL) {
            return exc_text(r.value);
        }
        return "";
    }

    // Runs src and returns the exception that escaped it (null if none).
    kel_obj_t run_exc(const char *src) {
        run_t r = run(src);
        return r.kind == KEL_VM_RETURN_EXCEPTION ? r.value : KEL_OBJ_NULL;
    }

    void set_global(const char *name, kel_obj_t value) {
        kel_obj_dict_store(
            KEL_OBJ_FROM_PTR(KEL_STATE_THREAD(dict_globals)), KEL_OBJ_NEW_QSTR(qstr_from_str(name)), value);
    }

    // The global's value or null when unset.
    kel_obj_t global(const char *name) {
        kel_map_elem_t *e = kel_map_lookup(
            &KEL_STATE_THREAD(dict_globals)->map, KEL_OBJ_NEW_QSTR(qstr_from_str(name)), KEL_MAP_LOOKUP);
        return e != nullptr ? e->value : KEL_OBJ_NULL;
    }

    // The global's repr, or "<unset>".
    std::string repr(const char *name) {
        kel_obj_t v = global(name);
        return v == KEL_OBJ_NULL ? "<unset>" : print_as(v, PRINT_REPR);
    }

    // Makes the exception types the programs name visible as globals, so the
    // tests do not depend on the builtins table.
    void define_exception_names() {
        static const kel_obj_type_t *const types[] = {&kel_type_Exception, &kel_type_ValueError,
            &kel_type_TypeError, &kel_type_ZeroDivisionError, &kel_type_NameError, &kel_type_RuntimeError,
            &kel_type_KeyError, &kel_type_IndexError, &kel_type_StopIteration, &kel_type_GeneratorExit,
            &kel_type_BaseException};
        for (const kel_obj_type_t *t : types) {
            set_global(qstr_str(t->name), KEL_OBJ_FROM_PTR(t));
        }
    }

    void SetUp() override {
        kel_test::VmTest::SetUp();
        define_exception_names();
    }
};

// The traceback entries of exc as "file:line:block" joined by spaces.
inline std::string traceback_text(kel_obj_t exc) {
    size_t n = 0;
    size_t *v = nullptr;
    kel_obj_exception_get_traceback(exc, &n, &v);
    std::string out;
    for (size_t i = 0; i + 2 < n + 2 && i < n; i += 3) {
        if (!out.empty()) {
            out += ' ';
        }
        out += std::string(qstr_str(v[i])) + ":" + std::to_string(v[i + 1]) + ":" +
            (v[i + 2] != 0 ? qstr_str(v[i + 2]) : "?");
    }
    return out;
}

} // namespace vmtest

#endif // ORRERY_TESTS_UNIT_VM_VM_FIXTURE_H
