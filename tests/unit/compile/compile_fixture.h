// Shared fixture of the compiler tests: a fresh heap and interned-string pool
// per test, compiling a source to raw code, and a listing of every function's
// instructions as text ("name: INSN; INSN; ...", one line per function).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "py/bc.h"
#include "py/compile.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "tests/support/kel_test_fixture.h"

namespace comptest {

// Compiled module: the raw code of its body and its constant tables.
struct Compiled {
    kel_raw_code_t *rc = nullptr;
    kel_module_context_t *context = nullptr;
};

// What a compilation raised: empty type when nothing was raised.
struct Raised {
    std::string type;
    std::string message;
    long line = -1; // line of the compiler's traceback entry
    std::string block; // its block name
};

class CompileTest : public kel_test::VmTest {
  protected:
    CompileTest() : VmTest({.heap_bytes = 512 * 1024, .start_runtime = false}) {}

    // Compiles src; on an exception fills raised_ and returns an empty result.
    Compiled compile(
        const std::string &src, kel_parse_input_kind_t kind = KEL_PARSE_FILE_INPUT, bool is_repl = false) {
        source_ = src;
        raised_ = Raised{};
        Compiled out;
        kel_obj_t exc = kel_test::catch_raise([&] {
            qstr name = qstr_from_str("<test>");
            kel_lexer_t *lex = kel_lexer_new_from_str_len(name, source_.data(), source_.size(), 0);
            kel_parse_tree_t tree = kel_parse(lex, kind);
            out.context = m_new0(kel_module_context_t, 1);
            out.rc = kel_compile_to_raw_code(&tree, name, is_repl, out.context);
        });
        if (exc != KEL_OBJ_NULL) {
            describe(exc);
            out = Compiled{};
        }
        return out;
    }

    void describe(kel_obj_t exc) {
        raised_.type = kel_test::exc_type_name(exc);
        raised_.message = kel_test::print_as(exc, PRINT_STR);
        size_t n = 0;
        size_t *values = nullptr;
        kel_obj_exception_get_traceback(exc, &n, &values);
        if (n >= 3) {
            raised_.line = (long)values[n - 2];
            raised_.block = values[n - 1] ? qstr_str(values[n - 1]) : "";
        }
    }

    // The instructions of one raw code as "INSN; INSN; ...".
    static std::string insns(const kel_raw_code_t *rc, const kel_module_constants_t *cm) {
        kel_bytecode_prelude_t pre;
        kel_bytecode_prelude_decode(rc->fun_data, &pre);
        std::string out;
        kel_print_t pr = kel_test::string_print(&out);
        const uint8_t *end = rc->fun_data + gc_nbytes(rc->fun_data);
        for (const uint8_t *ip = pre.bytecode; ip < end && kel_bc_opcode_format(*ip) != KEL_BC_FMT_INVALID;) {
            if (ip != pre.bytecode) {
                out += "; ";
            }
            ip = kel_bytecode_print_insn(&pr, rc, pre.bytecode, ip, cm);
        }
        return out;
    }

    // Every function, module body first, children depth-first.
    static void list_all(const kel_raw_code_t *rc, const kel_module_constants_t *cm, std::string &out) {
        if (!out.empty()) {
            out += "\n";
        }
        out += qstr_str(kel_raw_code_simple_name(rc, cm));
        out += ": " + insns(rc, cm);
        size_t n = kel_raw_code_num_children(rc);
        for (size_t i = 0; i < n; i++) {
            list_all(rc->children[i], cm, out);
        }
    }

    std::string listing(
        const std::string &src, kel_parse_input_kind_t kind = KEL_PARSE_FILE_INPUT, bool is_repl = false) {
        Compiled c = compile(src, kind, is_repl);
        if (c.rc == nullptr) {
            return "raised " + raised_.type + ": " + raised_.message;
        }
        std::string out;
        list_all(c.rc, &c.context->constants, out);
        return out;
    }

    // The bytes of the bytecode proper of rc.
    static std::vector<uint8_t> code_bytes(const kel_raw_code_t *rc) {
        kel_bytecode_prelude_t pre;
        kel_bytecode_prelude_decode(rc->fun_data, &pre);
        const uint8_t *end = rc->fun_data + gc_nbytes(rc->fun_data);
        const uint8_t *ip = pre.bytecode;
        const uint8_t *last = ip;
        while (ip < end && kel_bc_opcode_format(*ip) != KEL_BC_FMT_INVALID) {
            ip += kel_bc_insn_size(ip);
            last = ip;
        }
        return std::vector<uint8_t>(pre.bytecode, last);
    }

    std::string source_;
    Raised raised_;
};

} // namespace comptest
