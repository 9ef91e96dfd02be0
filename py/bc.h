// Compiled code: raw code records, module contexts with their constant
// tables, the opcode enum, operand and prelude encodings, line-number tables,
// and the disassembler entry point.
#ifndef KEL_PY_BC_H
#define KEL_PY_BC_H

#include <stddef.h>
#include <stdint.h>

#include "py/map.h"
#include "py/obj.h"
#include "py/objmodule.h"
#include "py/qstr.h"
#include "py/print.h"

// ---------------------------------------------------------------------------
// Opcodes (generated from py/bc0.h).
// ---------------------------------------------------------------------------

// Marks a stack effect that depends on the operand (see bc0.h).
#define KEL_BC_STACK_VAR (127)

typedef enum _kel_bc_fmt_t {
    KEL_BC_FMT_NONE,
    KEL_BC_FMT_QSTR,
    KEL_BC_FMT_UINT,
    KEL_BC_FMT_SINT,
    KEL_BC_FMT_OBJ,
    KEL_BC_FMT_CHILD,
    KEL_BC_FMT_CHILD_BYTE,
    KEL_BC_FMT_SOFF,
    KEL_BC_FMT_UOFF,
    KEL_BC_FMT_SOFF_BYTE,
    KEL_BC_FMT_MULTI, // argument held in the opcode byte
    KEL_BC_FMT_INVALID, // unassigned opcode value
} kel_bc_fmt_t;

enum : uint8_t {
#define KEL_BC_OP(name, value, fmt, stack) KEL_BC_##name = (value),
#define KEL_BC_OP_MULTI(name, first, count, stack) KEL_BC_##name = (first),
#include "py/bc0.h"
};

// Counts of the one-byte forms.
#define KEL_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS (16) // opcode 0x70 is -16
#define KEL_BC_LOAD_CONST_SMALL_INT_MULTI_NUM (64)
#define KEL_BC_LOAD_FAST_MULTI_NUM (16)
#define KEL_BC_STORE_FAST_MULTI_NUM (16)
#define KEL_BC_UNARY_OP_MULTI_NUM (4)
#define KEL_BC_BINARY_OP_MULTI_NUM (35)

// Operand format of an opcode value (KEL_BC_FMT_INVALID for unassigned values).
kel_bc_fmt_t kel_bc_opcode_format(uint8_t op);
// Name of an opcode value, e.g. "LOAD_FAST_MULTI"; null for unassigned values.
const char *kel_bc_opcode_name(uint8_t op);
// Bytes taken by the instruction at ip (opcode and operands).
size_t kel_bc_insn_size(const uint8_t *ip);

// ---------------------------------------------------------------------------
// Raw code and module context.
// ---------------------------------------------------------------------------

typedef enum {
    KEL_CODE_UNUSED = 0,
    KEL_CODE_RESERVED = 1,
    KEL_CODE_BYTECODE = 2,
    KEL_CODE_NATIVE_PY = 3,
    KEL_CODE_NATIVE_VIPER = 4,
    KEL_CODE_NATIVE_ASM = 5,
} kel_raw_code_kind_t;

// Scope flags, stored in the signature (F).
#define KEL_SCOPE_FLAG_GENERATOR (0x01)
#define KEL_SCOPE_FLAG_VARKEYWORDS (0x02)
#define KEL_SCOPE_FLAG_VARARGS (0x04)
#define KEL_SCOPE_FLAG_DEFKWARGS (0x08)
#define KEL_SCOPE_FLAG_ASYNC (0x10)

// One compiled function, lambda, comprehension, class body or module body.
// proto_fun_indicator is two zero bytes, which tells a raw code apart from
// other prototypes.
typedef struct _kel_raw_code_t {
    uint8_t proto_fun_indicator[2];
    uint8_t kind;
    uint8_t is_generator : 1;
    uint8_t is_async : 1;
    const uint8_t *fun_data;
    struct _kel_raw_code_t **children;
} kel_raw_code_t;

static_assert(sizeof(kel_raw_code_t) == 3 * sizeof(void *), "raw code is three words");
static_assert(offsetof(kel_raw_code_t, fun_data) == sizeof(void *));

// The constant tables shared by all code of one module. Bytecode refers to
// qstrs and objects only by their index in these tables; qstr_table[0] is the
// source file name.
typedef struct _kel_module_constants_t {
    qstr_short_t *qstr_table;
    kel_obj_t *obj_table;
} kel_module_constants_t;

// The module a piece of code runs in: its module object followed by its
// constants.
typedef struct _kel_module_context_t {
    kel_obj_module_t module;
    kel_module_constants_t constants;
} kel_module_context_t;

// ---------------------------------------------------------------------------
// Operand encodings.
// ---------------------------------------------------------------------------

// var-uint: 7-bit groups, most significant first, bit 7 set on all but the
// last byte. Writes to buf when it is not null; returns the byte count.
size_t kel_encode_uint(uint8_t *buf, size_t val);
size_t kel_decode_uint(const uint8_t **ptr);
// Bytes kel_decode_uint would consume, without decoding.
const uint8_t *kel_decode_uint_skip(const uint8_t *ptr);

// Signed var-int of LOAD_CONST_SMALL_INT: sign taken from bit 6 of the first byte.
size_t kel_encode_sint(uint8_t *buf, int32_t val);
int32_t kel_decode_sint(const uint8_t **ptr);

// Jump offsets. Unsigned: 0..127 in one byte, or two bytes (first has bit 7
// set and carries bits 0-6, the second bits 7-14). Signed: the same holding
// offset + 64 (one byte) or offset + 16384 (two bytes).
#define KEL_BC_JUMP_SHORT_MAX_U (127)
#define KEL_BC_JUMP_LONG_MAX (0x7fff)
// Decodes a jump operand at *ptr (advancing it); returns the offset.
int32_t kel_decode_jump_offset(const uint8_t **ptr, bool is_signed);

// ---------------------------------------------------------------------------
// Function data block: signature, prelude size, code information (simple name,
// argument names, line-number table), cell list, bytecode.
// ---------------------------------------------------------------------------

typedef struct _kel_bytecode_sig_t {
    size_t n_state; // S: locals plus maximum stack depth
    size_t n_exc_stack; // E: maximum nesting of exception handlers
    size_t scope_flags; // F
    size_t n_pos_args; // A
    size_t n_kwonly_args; // K
    size_t n_def_pos_args; // D
} kel_bytecode_sig_t;

size_t kel_bytecode_sig_encode(uint8_t *buf, const kel_bytecode_sig_t *sig);
// bits << shift, dropping bits beyond the word (corrupt data may carry
// more continuation bytes than any value needs).
inline size_t kel_bc_bits_at(size_t bits, unsigned shift) {
    return shift < sizeof(size_t) * 8 ? bits << shift : 0;
}

// Decodes the signature at *ptr, advancing it past the signature bytes
// (inline: every call decodes one).
inline void kel_bytecode_sig_decode(const uint8_t **ptr, kel_bytecode_sig_t *sig) {
    const uint8_t *p = *ptr;
    uint8_t z = *p++;
    size_t S = (z >> 3) & 0xf, E = (z >> 2) & 1, F = 0, A = z & 3, K = 0, D = 0;
    for (unsigned n = 0; z & 0x80; n++) {
        z = *p++;
        F |= kel_bc_bits_at((z >> 6) & 1, n);
        S |= kel_bc_bits_at((z >> 4) & 3, 4 + 2 * n);
        K |= kel_bc_bits_at((z >> 3) & 1, n);
        A |= kel_bc_bits_at((z >> 2) & 1, 2 + n);
        E |= kel_bc_bits_at((z >> 1) & 1, 1 + n);
        D |= kel_bc_bits_at(z & 1, n);
    }
    sig->n_state = S + 1;
    sig->n_exc_stack = E;
    sig->scope_flags = F;
    sig->n_pos_args = A;
    sig->n_kwonly_args = K;
    sig->n_def_pos_args = D;
    *ptr = p;
}

size_t kel_bytecode_prelude_size_encode(uint8_t *buf, size_t n_info, size_t n_cell);
// Decodes the prelude sizes at *ptr, advancing it past them.
inline void kel_bytecode_prelude_size_decode(const uint8_t **ptr, size_t *n_info, size_t *n_cell) {
    const uint8_t *p = *ptr;
    size_t info = 0, cell = 0;
    uint8_t z;
    unsigned n = 0;
    do {
        z = *p++;
        info |= kel_bc_bits_at((z >> 1) & 0x3f, 6 * n);
        cell |= kel_bc_bits_at(z & 1, n);
        n++;
    } while (z & 0x80);
    *n_info = info;
    *n_cell = cell;
    *ptr = p;
}

// Everything the prelude says, with pointers into the block.
typedef struct _kel_bytecode_prelude_t {
    kel_bytecode_sig_t sig;
    size_t n_info;
    size_t n_cell;
    size_t qstr_block_name_idx; // index of the simple name in the qstr table
    const uint8_t *arg_names; // A + K var-uint qstr indices
    const uint8_t *line_info; // start of the line-number table
    const uint8_t *line_info_top; // end of the line-number table
    const uint8_t *cells; // n_cell local numbers
    const uint8_t *bytecode; // first opcode
} kel_bytecode_prelude_t;

void kel_bytecode_prelude_decode(const uint8_t *fun_data, kel_bytecode_prelude_t *prelude);

// Line-number table entries. Writes (to buf when not null) the entries that
// advance by `bytes` of code and `lines` lines, until both are used up;
// returns the byte count.
size_t kel_line_info_encode(uint8_t *buf, size_t bytes, size_t lines);
// Encodes the first entry of such a step (1 or 2 bytes) and takes its
// advances off *bytes and *lines; returns the byte count.
size_t kel_line_info_encode_entry(uint8_t *buf, size_t *bytes, size_t *lines);
// Decodes one entry at *ptr (advancing it) into its code and line advance.
void kel_line_info_decode(const uint8_t **ptr, size_t *bytes, size_t *lines);
// Source line of the instruction at bytecode offset bc_offset.
size_t kel_bytecode_get_source_line(const uint8_t *line_info, const uint8_t *line_info_top, size_t bc_offset);

// ---------------------------------------------------------------------------
// Disassembler (py/showbc.cpp).
// ---------------------------------------------------------------------------

// Prints rc and, after it, every child raw code: for each the prelude (name,
// argument counts and names, flags, state and stack sizes), the cells, the
// constants it refers to and one instruction per line with its offset and
// source line.
void kel_bytecode_print(const kel_print_t *print, const kel_raw_code_t *rc, const kel_module_constants_t *cm);

// Prints one instruction of rc (whose bytecode starts at code_start) at ip,
// as its name and operands without a line end: jump targets as offsets from
// code_start, names and constants as text, children by their simple names.
// Returns the address of the next instruction.
const uint8_t *kel_bytecode_print_insn(const kel_print_t *print, const kel_raw_code_t *rc,
    const uint8_t *code_start, const uint8_t *ip, const kel_module_constants_t *cm);

// Simple name (index into the qstr table resolved) of a bytecode raw code.
qstr kel_raw_code_simple_name(const kel_raw_code_t *rc, const kel_module_constants_t *cm);
// Number of children rc refers to (one more than the largest child index used).
size_t kel_raw_code_num_children(const kel_raw_code_t *rc);

#endif // KEL_PY_BC_H
