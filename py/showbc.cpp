// The disassembler: prints raw codes (prelude, cells and one instruction per
// line with its offset and source line) through a print sink.
#include "py/bc.h"

#include <string.h>

#include "py/compile.h"
#include "py/exception.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/parse.h"

namespace {

// Operator spellings for UNARY_OP_MULTI and BINARY_OP_MULTI.
constexpr const char *unary_op_names[KEL_BC_UNARY_OP_MULTI_NUM] = {"+", "-", "~", "not"};
// Indexed by the opcode's distance from KEL_BC_BINARY_OP_MULTI, so the order here must follow the
// opcode numbering; a misplaced entry would make the listing show the wrong operator. The in-place
// operators start at 9 and their plain forms 13 places later in the same order: distance 14 prints
// "+=" and distance 27 prints "+".
constexpr const char *binary_op_names[KEL_BC_BINARY_OP_MULTI_NUM] = {
    "<",
    ">",
    "==",
    "<=",
    ">=",
    "!=",
    "in",
    "is",
    "exc_match",
    "|=",
    "^=",
    "&=",
    "<<=",
    ">>=",
    "+=",
    "-=",
    "*=",
    "@=",
    "//=",
    "/=",
    "%=",
    "**=",
    "|",
    "^",
    "&",
    "<<",
    ">>",
    "+",
    "-",
    "*",
    "@",
    "//",
    "/",
    "%",
    "**",
};
// Indexed by the low two bits of the STORE_COMP operand. The fourth entry keeps every two-bit
// value inside the array.
constexpr const char *comp_kind_names[4] = {"list", "dict", "set", "?"};

// The index is not range-checked: it has to be decoded from code that was built against the same
// constants table.
qstr table_qstr(const kel_module_constants_t *cm, size_t idx) {
    return cm->qstr_table[idx];
}

// The name of an opcode as printed: the one-byte forms lose their suffix.
void print_opcode_name(const kel_print_t *print, uint8_t op) {
    const char *name = kel_bc_opcode_name(op);
    if (kel_bc_opcode_format(op) == KEL_BC_FMT_MULTI) {
        // Passing a shortened length prints the prefix without copying it: a 15-character name
        // such as LOAD_FAST_MULTI comes out as the 9 characters LOAD_FAST. The operand folded into
        // the opcode is printed afterwards by kel_bytecode_print_insn.
        size_t len = strlen(name) - 6; // "_MULTI"
        print->print_strn(print->data, name, len);
    } else {
        kel_print_str(print, name);
    }
}

} // namespace

// Decodes the whole prelude on each call to reach the name index, so rc must hold bytecode. The
// child case of kel_bytecode_print_insn tests the kind before calling this.
qstr kel_raw_code_simple_name(const kel_raw_code_t *rc, const kel_module_constants_t *cm) {
    kel_bytecode_prelude_t prelude;
    kel_bytecode_prelude_decode(rc->fun_data, &prelude);
    return table_qstr(cm, prelude.qstr_block_name_idx);
}

// Derives the child count from the instructions: the result is the highest child index they
// mention plus one. Code that refers to children 0 and 2 gives 3, and code that refers to none
// gives 0. kel_bytecode_print uses the result as the bound of its recursion.
size_t kel_raw_code_num_children(const kel_raw_code_t *rc) {
    kel_bytecode_prelude_t prelude;
    kel_bytecode_prelude_decode(rc->fun_data, &prelude);
    // The bytecode ends with RETURN_VALUE or a jump; scan up to the last
    // instruction the walk can reach without leaving the block.
    size_t n = 0;
    const uint8_t *ip = prelude.bytecode;
    const uint8_t *end = rc->fun_data + gc_nbytes(rc->fun_data);
    while (ip < end) {
        uint8_t op = *ip;
        kel_bc_fmt_t fmt = kel_bc_opcode_format(op);
        if (fmt == KEL_BC_FMT_INVALID) {
            break; // zero padding after the code
        }
        // Both formats start with the child index, so one decode serves them. The extra byte of
        // the second form is left to kel_bc_insn_size, which steps over the whole instruction.
        if (fmt == KEL_BC_FMT_CHILD || fmt == KEL_BC_FMT_CHILD_BYTE) {
            const uint8_t *p = ip + 1;
            size_t idx = kel_decode_uint(&p);
            if (idx + 1 > n) {
                n = idx + 1;
            }
        }
        ip += kel_bc_insn_size(ip);
    }
    return n;
}

// Prints one instruction without a newline and returns the address of the next one. The address
// comes from p, which moves as operands are decoded, so each case has to consume its entire
// operand; otherwise the caller would resume in the middle of an instruction.
const uint8_t *kel_bytecode_print_insn(const kel_print_t *print, const kel_raw_code_t *rc,
    const uint8_t *code_start, const uint8_t *ip, const kel_module_constants_t *cm) {
    uint8_t op = *ip;
    kel_bc_fmt_t fmt = kel_bc_opcode_format(op);
    if (fmt == KEL_BC_FMT_INVALID) {
        kel_printf(print, "INVALID 0x%02x", op);
        // Stepping one byte past an unknown opcode still gives the caller progress.
        return ip + 1;
    }
    print_opcode_name(print, op);
    const uint8_t *p = ip + 1;
    switch (fmt) {
        case KEL_BC_FMT_NONE:
            break;
        case KEL_BC_FMT_QSTR: {
            qstr q = table_qstr(cm, kel_decode_uint(&p));
            if (op == KEL_BC_LOAD_CONST_STRING) {
                kel_printf(print, " '%q'", q);
            } else {
                kel_printf(print, " %q", q);
            }
            break;
        }
        case KEL_BC_FMT_UINT: {
            size_t v = kel_decode_uint(&p);
            // Call operands pack two counts: the low byte is the positional count and the bits
            // above it the keyword count. 0x0203 prints "3 kw=2", and the keyword part is dropped
            // when it is zero. The range test relies on the call opcodes being numbered
            // consecutively.
            if (op >= KEL_BC_CALL_FUNCTION && op <= KEL_BC_CALL_METHOD_VAR_KW) {
                kel_printf(print, " %u", (unsigned)(v & 0xff));
                if (v >> 8) {
                    kel_printf(print, " kw=%u", (unsigned)(v >> 8));
                }
            } else if (op == KEL_BC_UNPACK_EX) {
                kel_printf(print, " %u %u", (unsigned)(v & 0xff), (unsigned)(v >> 8));
            } else if (op == KEL_BC_STORE_COMP) {
                // The low two bits select the kind and the rest is a number: 9 prints "dict 2".
                kel_printf(print, " %s %u", comp_kind_names[v & 3], (unsigned)(v >> 2));
            } else {
                kel_printf(print, " %u", (unsigned)v);
            }
            break;
        }
        case KEL_BC_FMT_SINT:
            kel_printf(print, " %d", (int)kel_decode_sint(&p));
            break;
        case KEL_BC_FMT_OBJ:
            kel_print_str(print, " ");
            kel_obj_print_helper(print, cm->obj_table[kel_decode_uint(&p)], PRINT_REPR);
            break;
        case KEL_BC_FMT_CHILD:
        case KEL_BC_FMT_CHILD_BYTE: {
            size_t idx = kel_decode_uint(&p);
            // A child that is absent or is not bytecode has no prelude to take a name from, so its
            // index is printed instead.
            const kel_raw_code_t *child = rc->children != nullptr ? rc->children[idx] : nullptr;
            if (child != nullptr && child->kind == KEL_CODE_BYTECODE) {
                kel_printf(print, " %q", kel_raw_code_simple_name(child, cm));
            } else {
                kel_printf(print, " #%u", (unsigned)idx);
            }
            if (fmt == KEL_BC_FMT_CHILD_BYTE) {
                kel_printf(print, " %u", (unsigned)*p++);
            }
            break;
        }
        case KEL_BC_FMT_SOFF:
        case KEL_BC_FMT_UOFF:
        case KEL_BC_FMT_SOFF_BYTE: {
            // The offset counts from the byte after its own encoding, which is where p stands once
            // it is decoded. The printed value is the target's position in the code, comparable
            // with the offsets at the start of each line: with p at 13 and an offset of -5 it is
            // 8. This must be computed before the trailing byte below moves p.
            int32_t off = kel_decode_jump_offset(&p, fmt != KEL_BC_FMT_UOFF);
            kel_printf(print, " %d", (int)((p - code_start) + off));
            if (fmt == KEL_BC_FMT_SOFF_BYTE) {
                // The low seven bits are a number and the top bit a marker: 0x82 prints "2 for".
                uint8_t n = *p++;
                kel_printf(print, " %u%s", (unsigned)(n & 0x7f), (n & 0x80) ? " for" : "");
            }
            break;
        }
        case KEL_BC_FMT_MULTI:
            // The opcode itself carries the operand. The bases are tested from the highest down
            // because each test has only a lower bound; testing LOAD_FAST first would also catch
            // the stores and operators.
            if (op >= KEL_BC_BINARY_OP_MULTI) {
                kel_printf(print, " %s", binary_op_names[op - KEL_BC_BINARY_OP_MULTI]);
            } else if (op >= KEL_BC_UNARY_OP_MULTI) {
                kel_printf(print, " %s", unary_op_names[op - KEL_BC_UNARY_OP_MULTI]);
            } else if (op >= KEL_BC_STORE_FAST_MULTI) {
                kel_printf(print, " %u", (unsigned)(op - KEL_BC_STORE_FAST_MULTI));
            } else if (op >= KEL_BC_LOAD_FAST_MULTI) {
                kel_printf(print, " %u", (unsigned)(op - KEL_BC_LOAD_FAST_MULTI));
            } else {
                // What remains is a small integer stored with a bias of 0x80, so 0x85 prints 5 and
                // 0x7f prints -1.
                kel_printf(print, " %d", (int)op - 0x80);
            }
            break;
        default:
            break;
    }
    return p;
}

// Prints the header, then the constants, then the instructions, and finally recurses into the
// bytecode children, which share cm. A parent's listing is therefore complete before its first
// child's begins.
void kel_bytecode_print(
    const kel_print_t *print, const kel_raw_code_t *rc, const kel_module_constants_t *cm) {
    kel_bytecode_prelude_t pre;
    kel_bytecode_prelude_decode(rc->fun_data, &pre);
    const kel_bytecode_sig_t *sig = &pre.sig;
    kel_printf(print, "code %q (file %q)\n", table_qstr(cm, pre.qstr_block_name_idx), table_qstr(cm, 0));
    kel_printf(print, "  args %u pos, %u kw-only, %u defaults; flags 0x%02x; state %u; exc %u\n",
        (unsigned)sig->n_pos_args, (unsigned)sig->n_kwonly_args, (unsigned)sig->n_def_pos_args,
        (unsigned)sig->scope_flags, (unsigned)sig->n_state, (unsigned)sig->n_exc_stack);
    size_t n_args = sig->n_pos_args + sig->n_kwonly_args;
    if (n_args > 0) {
        kel_print_str(print, "  arg names:");
        // The names are variable-length indices stored back to back, positional arguments first,
        // so they can only be reached by decoding in sequence.
        const uint8_t *p = pre.arg_names;
        for (size_t i = 0; i < n_args; i++) {
            kel_printf(print, " %q", table_qstr(cm, kel_decode_uint(&p)));
        }
        kel_print_str(print, "\n");
    }
    if (pre.n_cell > 0) {
        kel_print_str(print, "  cells:");
        for (size_t i = 0; i < pre.n_cell; i++) {
            kel_printf(print, " %u", (unsigned)pre.cells[i]);
        }
        kel_print_str(print, "\n");
    }
    // Instructions up to the end of the block; the code has no other length
    // record, so stop at the first value that is not an opcode.
    const uint8_t *code = pre.bytecode;
    const uint8_t *end = rc->fun_data + gc_nbytes(rc->fun_data);
    if (!gc_ptr_on_heap(rc->fun_data)) {
        end = code; // not a heap block: its size is unknown
    }
    // The object constants the code refers to, by table index.
    bool any_const = false;
    // This separate pass puts the constants ahead of the instructions. It follows the loads, not
    // the table, so a constant loaded twice is listed twice.
    for (const uint8_t *ip = code; ip < end && kel_bc_opcode_format(*ip) != KEL_BC_FMT_INVALID;
         ip += kel_bc_insn_size(ip)) {
        if (*ip == KEL_BC_LOAD_CONST_OBJ) {
            const uint8_t *p = ip + 1;
            size_t idx = kel_decode_uint(&p);
            // The first hit opens the line with its heading and later hits continue it with a
            // comma; any_const also decides whether a newline is needed.
            kel_printf(print, any_const ? ", [%u] " : "  constants: [%u] ", (unsigned)idx);
            kel_obj_print_helper(print, cm->obj_table[idx], PRINT_REPR);
            any_const = true;
        }
    }
    if (any_const) {
        kel_print_str(print, "\n");
    }
    for (const uint8_t *ip = code; ip < end && kel_bc_opcode_format(*ip) != KEL_BC_FMT_INVALID;) {
        size_t offset = (size_t)(ip - code);
        size_t line = kel_bytecode_get_source_line(pre.line_info, pre.line_info_top, offset);
        kel_printf(print, "  %04u %4u  ", (unsigned)offset, (unsigned)line);
        ip = kel_bytecode_print_insn(print, rc, code, ip, cm);
        kel_print_str(print, "\n");
    }
    size_t n_children = kel_raw_code_num_children(rc);
    for (size_t i = 0; i < n_children; i++) {
        if (rc->children[i] != nullptr && rc->children[i]->kind == KEL_CODE_BYTECODE) {
            kel_bytecode_print(print, rc->children[i], cm);
        }
    }
}

// Returns 0 after a full listing and 1 after printing the exception. nlr_push gives 0 on the
// direct path and non-zero when a raise in lexing, parsing, compiling or printing jumps back here,
// so part of a listing may precede the exception text.
int kel_dis_source(const kel_print_t *print, const char *src, size_t len, const char *filename) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qstr source_name = qstr_from_str(filename);
        kel_lexer_t *lex = kel_lexer_new_from_str_len(source_name, src, len, 0);
        kel_parse_tree_t tree = kel_parse(lex, KEL_PARSE_FILE_INPUT);
        // The compiler receives this context, and its constants are then what the printer resolves
        // names and objects against.
        kel_module_context_t *context = m_new0(kel_module_context_t, 1);
        kel_raw_code_t *rc = kel_compile_to_raw_code(&tree, source_name, false, context);
        kel_bytecode_print(print, rc, &context->constants);
        // The handler record lives in this stack frame, so it must be unlinked before the function
        // returns.
        nlr_pop();
        return 0;
    }
    kel_obj_print_exception(print, (kel_obj_t)(uintptr_t)nlr.ret_val);
    return 1;
}
