// Writing precompiled module files (.kel) for the compiler tool: the format
// the loader reads (py/persistentcode.cpp), from a module just compiled.
#include <string.h>

#include "py/exception.h"
#include "py/gc.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/persistentcode.h"
#include "py/runtime.h"

namespace {

void put_uint(vstr_t *out, size_t v) {
    uint8_t buf[8];
    size_t n = kel_encode_uint(buf, v);
    vstr_add_strn(out, (const char *)buf, n);
}

// The end of a raw code's bytecode: instructions run until the first zero
// byte (no opcode is 0; the emitter clears what follows the code) or the end
// of the block.
size_t fun_data_len(const kel_raw_code_t *rc) {
    // The heap block can be longer than the code, so its size serves only as an upper bound for
    // the scan.
    size_t block = gc_nbytes(rc->fun_data);
    kel_bytecode_prelude_t prelude;
    kel_bytecode_prelude_decode(rc->fun_data, &prelude);
    const uint8_t *ip = prelude.bytecode;
    const uint8_t *end = rc->fun_data + block;
    // Steps by whole instructions, so a zero inside an argument doesn't end the scan; starting
    // after the prelude does the same for zeros there.
    while (ip < end && *ip != 0) {
        ip += kel_bc_insn_size(ip);
    }
    // Measured from the start of the block, so the prelude is included.
    return (size_t)(ip - rc->fun_data);
}

// The largest qstr and object indices that rc and its children use.
void scan_indices(const kel_raw_code_t *rc, size_t *max_qstr, long *max_obj) {
    kel_bytecode_prelude_t prelude;
    kel_bytecode_prelude_decode(rc->fun_data, &prelude);
    if (prelude.qstr_block_name_idx > *max_qstr) {
        *max_qstr = prelude.qstr_block_name_idx;
    }
    const uint8_t *p = prelude.arg_names;
    // Argument names are qstr indices in the prelude. An argument that no instruction names would
    // otherwise be left out of the saved table.
    for (size_t i = 0; i < prelude.sig.n_pos_args + prelude.sig.n_kwonly_args; i++) {
        size_t q = kel_decode_uint(&p);
        if (q > *max_qstr) {
            *max_qstr = q;
        }
    }
    size_t len = fun_data_len(rc);
    const uint8_t *ip = prelude.bytecode;
    const uint8_t *end = rc->fun_data + len;
    while (ip < end) {
        // Only these two formats carry a table index. The argument is decoded through its own
        // pointer, and ip moves by the instruction size whatever the format.
        kel_bc_fmt_t fmt = kel_bc_opcode_format(*ip);
        const uint8_t *arg = ip + 1;
        if (fmt == KEL_BC_FMT_QSTR) {
            size_t q = kel_decode_uint(&arg);
            if (q > *max_qstr) {
                *max_qstr = q;
            }
        } else if (fmt == KEL_BC_FMT_OBJ) {
            long o = (long)kel_decode_uint(&arg);
            if (o > *max_obj) {
                *max_obj = o;
            }
        }
        ip += kel_bc_insn_size(ip);
    }
    size_t n = kel_raw_code_num_children(rc);
    // Children index the same module tables, so they raise the same two maxima.
    for (size_t i = 0; i < n; i++) {
        scan_indices(rc->children[i], max_qstr, max_obj);
    }
}

// The counterpart of load_qstr: static qstr 3 is written as 7, and a 5-byte text outside the
// static pool as 10, the bytes and a zero. A static index has meaning only for a loader with the
// same static pool.
void put_qstr(vstr_t *out, qstr q) {
    if (q < kel_qstr_const_pool_static.len) {
        put_uint(out, (q << 1) | 1);
        return;
    }
    size_t len;
    const byte *data = qstr_data(q, &len);
    put_uint(out, len << 1);
    vstr_add_strn(out, (const char *)data, len);
    vstr_add_byte(out, 0);
}

// len never includes the terminator. The flag has to match what load_obj consumes: set for str and
// bytes, clear for numbers.
void put_text(vstr_t *out, uint8_t tag, const char *text, size_t len, bool terminated) {
    vstr_add_byte(out, tag);
    put_uint(out, len);
    vstr_add_strn(out, text, len);
    if (terminated) {
        vstr_add_byte(out, 0);
    }
}

// The repr text of o (numbers: the decimal forms the loader parses).
void repr_of(kel_obj_t o, vstr_t *text) {
    // Initialises text itself; the caller has to clear it.
    kel_print_t print;
    vstr_init_print(text, 16, &print);
    kel_obj_print_helper(&print, o, PRINT_REPR);
}

void put_obj(vstr_t *out, kel_obj_t o) {
    if (o == kel_const_none) {
        vstr_add_byte(out, KEL_PERSISTENT_OBJ_NONE);
    } else if (o == kel_const_false) {
        vstr_add_byte(out, KEL_PERSISTENT_OBJ_FALSE);
    } else if (o == kel_const_true) {
        vstr_add_byte(out, KEL_PERSISTENT_OBJ_TRUE);
    } else if (o == KEL_CONST_ELLIPSIS) {
        vstr_add_byte(out, KEL_PERSISTENT_OBJ_ELLIPSIS);
    } else if (kel_obj_is_str_or_bytes(o)) {
        size_t len;
        const char *data = kel_obj_str_get_data_no_check(o, &len);
        uint8_t tag = kel_obj_is_str(o) ? KEL_PERSISTENT_OBJ_STR : KEL_PERSISTENT_OBJ_BYTES;
        put_text(out, tag, data, len, true);
    } else if (kel_obj_is_type(o, &kel_type_tuple)) {
        size_t n;
        kel_obj_t *items;
        kel_obj_get_array(o, &n, &items);
        vstr_add_byte(out, KEL_PERSISTENT_OBJ_TUPLE);
        put_uint(out, n);
        // Items are complete entries with their own tags, so nested tuples need no end mark.
        for (size_t i = 0; i < n; i++) {
            put_obj(out, items[i]);
        }
    } else {
        qstr type = kel_obj_get_type_qstr(o);
        uint8_t tag;
        if (type == KEL_QSTR_int) {
            tag = KEL_PERSISTENT_OBJ_INT;
        } else if (type == KEL_QSTR_float) {
            tag = KEL_PERSISTENT_OBJ_FLOAT;
        } else if (type == KEL_QSTR_complex) {
            tag = KEL_PERSISTENT_OBJ_COMPLEX;
        } else {
            kel_raise_ValueError(KEL_ERROR_TEXT("constant can't be saved"));
        }
        vstr_t text;
        repr_of(o, &text);
        const char *t = text.buf;
        size_t len = text.len;
        // A complex with a real part prints in parentheses, as (1+2j), a form the loader doesn't
        // parse, so it is refused when saving.
        if (tag == KEL_PERSISTENT_OBJ_COMPLEX && len >= 2 && t[0] == '(') {
            kel_raise_ValueError(KEL_ERROR_TEXT("constant can't be saved"));
        }
        put_text(out, tag, t, len, false);
        vstr_clear(&text);
    }
}

void put_raw_code(vstr_t *out, const kel_raw_code_t *rc) {
    if (rc->kind != KEL_CODE_BYTECODE) {
        kel_raise_ValueError(KEL_ERROR_TEXT("only bytecode can be saved"));
    }
    size_t len = fun_data_len(rc);
    size_t n_children = kel_raw_code_num_children(rc);
    // The two low bits stay 0 for bytecode and 4 is the loader's KIND_HAS_CHILDREN. 20 bytes of
    // data give 160 without children and 164 with them; the child count is written only in the
    // second case.
    put_uint(out, (len << 3) | (n_children > 0 ? 4 : 0));
    vstr_add_strn(out, (const char *)rc->fun_data, len);
    if (n_children > 0) {
        put_uint(out, n_children);
        for (size_t i = 0; i < n_children; i++) {
            put_raw_code(out, rc->children[i]);
        }
    }
}

} // namespace

// Works in two passes, because the table sizes come before the tables and the code in the file.
// context must hold the tables that rc was compiled against.
void kel_raw_code_save(const kel_raw_code_t *rc, const kel_module_context_t *context, vstr_t *out) {
    size_t max_qstr = 0;
    // -1 stands for no object used and makes n_obj 0, while max_qstr starts at 0, so n_qstr is at
    // least 1.
    long max_obj = -1;
    scan_indices(rc, &max_qstr, &max_obj);
    size_t n_qstr = max_qstr + 1;
    size_t n_obj = (size_t)(max_obj + 1);
    vstr_add_byte(out, KEL_PERSISTENT_MAGIC);
    vstr_add_byte(out, KEL_PERSISTENT_VERSION);
    // This is the feature byte: with only the sub-version bits set, the loader reads its
    // architecture as KEL_NATIVE_ARCH_NONE.
    vstr_add_byte(out, KEL_PERSISTENT_SUB_VERSION);
    vstr_add_byte(out, KEL_PERSISTENT_SMALL_INT_BITS);
    put_uint(out, n_qstr);
    put_uint(out, n_obj);
    // Every entry up to the largest index is written, used or not, so the indices inside the
    // bytecode stay valid without rewriting.
    for (size_t i = 0; i < n_qstr; i++) {
        put_qstr(out, context->constants.qstr_table[i]);
    }
    for (size_t i = 0; i < n_obj; i++) {
        put_obj(out, context->constants.obj_table[i]);
    }
    put_raw_code(out, rc);
}
