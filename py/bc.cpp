// Bytecode encodings: the opcode tables generated from bc0.h, var-uints and
// signed var-ints, jump offsets, the prelude (signature and size), and the
// line-number table.
#include "py/bc.h"

#include <array>

namespace {

// Encodes and decodes the byte forms of compiled functions: instruction operands, the prelude
// before the bytecode, and the table from code offsets to source lines. The opcode table is built
// at compile time, and kel_bc_insn_size uses it to step over an instruction without running it.
// The encoders accept a null buffer and then only return the size, so a caller can measure first
// and write afterwards. The value decoders move the caller's pointer past what they read; they get
// no end pointer, so the input must be complete.
struct opcode_info_t {
    const char *name;
    uint8_t fmt;
};

constexpr std::array<opcode_info_t, 256> make_opcode_info() {
    std::array<opcode_info_t, 256> t{};
    for (auto &e : t) {
        // Every value starts as invalid, so numbers that bc0.h does not assign stay recognisable.
        e = {nullptr, KEL_BC_FMT_INVALID};
    }
#define KEL_BC_OP(name, value, fmt, stack) t[value] = {#name, KEL_BC_FMT_##fmt};
// A multi opcode covers count consecutive values that share one name; the operand is part of the
// opcode value itself.
#define KEL_BC_OP_MULTI(name, first, count, stack)  \
    for (int i = 0; i < (count); i++) {             \
        t[(first) + i] = {#name, KEL_BC_FMT_MULTI}; \
    }
#include "py/bc0.h"
    return t;
}

constexpr std::array<opcode_info_t, 256> opcode_info = make_opcode_info();

} // namespace

kel_bc_fmt_t kel_bc_opcode_format(uint8_t op) {
    return (kel_bc_fmt_t)opcode_info[op].fmt;
}

// Returns null for an opcode value that bc0.h does not assign.
const char *kel_bc_opcode_name(uint8_t op) {
    return opcode_info[op].name;
}

// ---------------------------------------------------------------------------
// var-uint and signed var-int.
// ---------------------------------------------------------------------------

size_t kel_encode_uint(uint8_t *buf, size_t val) {
    // Room for the longest value, rounded up to whole 7-bit groups: 5 bytes for a 32-bit size_t,
    // 10 for a 64-bit one.
    uint8_t tmp[(sizeof(size_t) * 8 + 6) / 7];
    size_t n = 0;
    do {
        tmp[n++] = val & 0x7f;
        val >>= 7;
    } while (val != 0);
    if (buf != nullptr) {
        for (size_t i = 0; i < n; i++) {
            // Groups were cut lowest first and are written highest first, with bit 7 on all but
            // the last: 300 becomes 0x82 0x2c. Zero still takes one byte.
            buf[i] = tmp[n - 1 - i] | (i + 1 < n ? 0x80 : 0);
        }
    }
    return n;
}

size_t kel_decode_uint(const uint8_t **ptr) {
    size_t val = 0;
    const uint8_t *p = *ptr;
    uint8_t b;
    do {
        b = *p++;
        val = (val << 7) | (b & 0x7f);
    } while (b & 0x80);
    *ptr = p;
    return val;
}

const uint8_t *kel_decode_uint_skip(const uint8_t *ptr) {
    while (*ptr++ & 0x80) {
    }
    return ptr;
}

size_t kel_encode_sint(uint8_t *buf, int32_t val) {
    uint8_t tmp[6];
    size_t n = 0;
    // Cut 7-bit groups from the least significant end until what is left is
    // 0 or -1 (arithmetic shift keeps the sign).
    do {
        tmp[n++] = val & 0x7f;
        val >>= 7;
    } while (val != 0 && val != -1);
    // The top group's bit 6 must agree with the sign, else add a sign group.
    if (val == 0 && (tmp[n - 1] & 0x40) != 0) {
        tmp[n++] = 0x00;
    } else if (val == -1 && (tmp[n - 1] & 0x40) == 0) {
        tmp[n++] = 0x7f;
    }
    if (buf != nullptr) {
        for (size_t i = 0; i < n; i++) {
            buf[i] = tmp[n - 1 - i] | (i + 1 < n ? 0x80 : 0);
        }
    }
    return n;
}

int32_t kel_decode_sint(const uint8_t **ptr) {
    const uint8_t *p = *ptr;
    // Bit 6 of the first byte is the sign, so a negative value starts from all ones: 0x40 gives
    // 0xffffffc0, which is -64. Shifting is done unsigned to keep it well defined.
    uint32_t val = (*p & 0x40) ? ~(uint32_t)0 : 0;
    uint8_t b;
    do {
        b = *p++;
        val = (val << 7) | (b & 0x7f);
    } while (b & 0x80);
    *ptr = p;
    return (int32_t)val;
}

// Unlike the var-ints, the low 7 bits come first and the second byte adds 8 high bits. Signed
// offsets are stored with a bias: one byte covers -64 to 63, two cover -16384 to 16383. Signed
// 0x45 is 69 - 64 = 5.
int32_t kel_decode_jump_offset(const uint8_t **ptr, bool is_signed) {
    const uint8_t *p = *ptr;
    int32_t off = p[0];
    if (off & 0x80) {
        off = (off & 0x7f) | (p[1] << 7);
        *ptr = p + 2;
        return is_signed ? off - 0x4000 : off;
    }
    *ptr = p + 1;
    return is_signed ? off - 0x40 : off;
}

// The size includes the opcode byte, so ip plus the result is the next instruction.
size_t kel_bc_insn_size(const uint8_t *ip) {
    const uint8_t *p = ip + 1;
    switch (kel_bc_opcode_format(*ip)) {
        case KEL_BC_FMT_QSTR:
        case KEL_BC_FMT_UINT:
        case KEL_BC_FMT_OBJ:
        case KEL_BC_FMT_CHILD:
        case KEL_BC_FMT_SINT: // same continuation-bit structure
            p = kel_decode_uint_skip(p);
            break;
        case KEL_BC_FMT_CHILD_BYTE:
            p = kel_decode_uint_skip(p) + 1;
            break;
        case KEL_BC_FMT_SOFF:
        case KEL_BC_FMT_UOFF:
            p += (*p & 0x80) ? 2 : 1;
            break;
        case KEL_BC_FMT_SOFF_BYTE:
            p += ((*p & 0x80) ? 2 : 1) + 1;
            break;
        // Formats without operand bytes, multi opcodes among them, end up with size 1, as does an
        // invalid opcode.
        default:
            break;
    }
    return (size_t)(p - ip);
}

// ---------------------------------------------------------------------------
// Prelude.
// ---------------------------------------------------------------------------

size_t kel_bytecode_sig_encode(uint8_t *buf, const kel_bytecode_sig_t *sig) {
    // n_state is stored less one, so 0 and 1 encode alike.
    size_t S = sig->n_state == 0 ? 0 : sig->n_state - 1;
    size_t E = sig->n_exc_stack, F = sig->scope_flags, A = sig->n_pos_args;
    size_t K = sig->n_kwonly_args, D = sig->n_def_pos_args;
    size_t n = 0;
    // The first byte holds 4 bits of S, 1 of E and 2 of A. Any nonzero F, K or D therefore forces
    // a second byte.
    uint8_t z = (uint8_t)(((S & 0xf) << 3) | ((E & 1) << 2) | (A & 3));
    S >>= 4;
    E >>= 1;
    A >>= 2;
    // Each round adds the lowest remaining bits of all six fields. n_state 20 with 2 positional
    // arguments gives S = 19: first 0x1a, then, as S still has a bit left, 0x9a 0x10.
    while (S | E | F | A | K | D) {
        if (buf != nullptr) {
            buf[n] = z | 0x80;
        }
        n++;
        z = (uint8_t)(((F & 1) << 6) | ((S & 3) << 4) | ((K & 1) << 3) | ((A & 1) << 2) | ((E & 1) << 1) |
            (D & 1));
        S >>= 2;
        E >>= 1;
        F >>= 1;
        A >>= 1;
        K >>= 1;
        D >>= 1;
    }
    if (buf != nullptr) {
        buf[n] = z;
    }
    return n + 1;
}

size_t kel_bytecode_prelude_size_encode(uint8_t *buf, size_t n_info, size_t n_cell) {
    size_t n = 0;
    uint8_t z;
    do {
        // Each byte carries 6 bits of n_info and 1 of n_cell, lowest first: 70 and 1 become 0x8d
        // 0x02.
        z = (uint8_t)(((n_info & 0x3f) << 1) | (n_cell & 1));
        n_info >>= 6;
        n_cell >>= 1;
        if (n_info | n_cell) {
            z |= 0x80;
        }
        if (buf != nullptr) {
            buf[n] = z;
        }
        n++;
    } while (z & 0x80);
    return n;
}

void kel_bytecode_prelude_decode(const uint8_t *fun_data, kel_bytecode_prelude_t *prelude) {
    const uint8_t *p = fun_data;
    kel_bytecode_sig_decode(&p, &prelude->sig);
    kel_bytecode_prelude_size_decode(&p, &prelude->n_info, &prelude->n_cell);
    // n_info counts from here, after both headers, and spans the name, the argument names and the
    // line table.
    const uint8_t *info = p;
    prelude->qstr_block_name_idx = kel_decode_uint(&p);
    prelude->arg_names = p;
    // The names have varying lengths, so the start of the line table is found only by skipping
    // them one by one.
    for (size_t i = 0; i < prelude->sig.n_pos_args + prelude->sig.n_kwonly_args; i++) {
        p = kel_decode_uint_skip(p);
    }
    prelude->line_info = p;
    prelude->line_info_top = info + prelude->n_info;
    prelude->cells = prelude->line_info_top;
    // Each cell entry is one byte, and the code follows directly.
    prelude->bytecode = prelude->cells + prelude->n_cell;
}

// ---------------------------------------------------------------------------
// Line-number table.
// ---------------------------------------------------------------------------

size_t kel_line_info_encode_entry(uint8_t *buf, size_t *bytes, size_t *lines) {
    size_t b, l, n;
    // 40 bytes and 10 lines first emit 0x1f for 31 bytes, then 0x89 0x0a for the remaining 9 bytes
    // and 10 lines.
    if (*lines <= 6 || *bytes > 15) {
        // One byte: 5 bits of code advance, 2 bits of line advance; the code
        // is walked forward first while more than 31 bytes remain.
        b = *bytes < 31 ? *bytes : 31;
        // No lines are counted while code bytes remain beyond this entry, otherwise the line would
        // change too early.
        l = *bytes > 31 ? 0 : (*lines < 3 ? *lines : 3);
        if (buf != nullptr) {
            buf[0] = (uint8_t)(b | (l << 5));
        }
        n = 1;
    } else {
        // Two bytes: 4 bits of code advance, 11 bits of line advance.
        b = *bytes;
        l = *lines < 2047 ? *lines : 2047;
        if (buf != nullptr) {
            // Bits 8 to 10 of the line advance move to bits 4 to 6; the low 8 bits go in the
            // second byte.
            buf[0] = (uint8_t)(0x80 | b | ((l >> 4) & 0x70));
            buf[1] = (uint8_t)(l & 0xff);
        }
        n = 2;
    }
    *bytes -= b;
    *lines -= l;
    return n;
}

size_t kel_line_info_encode(uint8_t *buf, size_t bytes, size_t lines) {
    size_t n = 0;
    // Every entry lowers bytes or lines, so the loop ends; two zeros produce no entry.
    while (bytes > 0 || lines > 0) {
        n += kel_line_info_encode_entry(buf != nullptr ? buf + n : nullptr, &bytes, &lines);
    }
    return n;
}

void kel_line_info_decode(const uint8_t **ptr, size_t *bytes, size_t *lines) {
    const uint8_t *p = *ptr;
    if (p[0] & 0x80) {
        *bytes = p[0] & 0x0f;
        *lines = ((size_t)(p[0] & 0x70) << 4) | p[1];
        *ptr = p + 2;
    } else {
        *bytes = p[0] & 0x1f;
        *lines = (p[0] >> 5) & 3;
        *ptr = p + 1;
    }
}

size_t kel_bytecode_get_source_line(
    const uint8_t *line_info, const uint8_t *line_info_top, size_t bc_offset) {
    size_t line = 1;
    while (line_info < line_info_top) {
        size_t b, l;
        kel_line_info_decode(&line_info, &b, &l);
        if (b > bc_offset) {
            break;
        }
        bc_offset -= b;
        line += l;
    }
    return line;
}
