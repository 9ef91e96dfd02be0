// Loading precompiled module files (.kel): one forward pass over a byte
// reader that rebuilds the module's qstr and object tables and its tree of
// bytecode raw codes. The bytecode is used as it is, without rewriting.
#include "py/persistentcode.h"

#include <string.h>

#include "py/emit.h"
#include "py/exception.h"
#include "py/gc.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/runtime.h"

namespace {

// Raw code kinds relative to bytecode, in the low bits of kind_len.
constexpr size_t KIND_BYTECODE = 0;
// Bit 2 of kind_len; the bits above it hold the length of the function data. 44 = (5 << 3) | 4
// announces 5 bytes of data followed by a child count and the children.
constexpr size_t KIND_HAS_CHILDREN = 4;

// Bytes of zeros after each function-data block, so that a truncated block
// still decodes its prelude inside the allocation.
constexpr size_t FUN_DATA_PAD = 16;

[[noreturn]] void raise_incompatible() {
    kel_raise_ValueError(KEL_ERROR_TEXT("incompatible .kel file"));
}

// The reader's result is compared with the end mark at full width, before it is narrowed to a
// byte.
uint8_t read_byte(kel_reader_t *reader) {
    uintptr_t b = reader->readbyte(reader->data);
    if (b == KEL_READER_EOF) {
        raise_incompatible(); // the file ends inside an entry
    }
    return (uint8_t)b;
}

void read_bytes(kel_reader_t *reader, uint8_t *buf, size_t len) {
    for (size_t i = 0; i < len; i++) {
        buf[i] = read_byte(reader);
    }
}

// Seven bits per byte, most significant group first; a set top bit means more bytes follow. The
// bytes 0x81 0x00 give 1, then (1 << 7) | 0 = 128.
size_t read_uint(kel_reader_t *reader) {
    size_t value = 0;
    for (;;) {
        uint8_t b = read_byte(reader);
        // Checked before the shift, which would otherwise push set bits out of the top of value.
        if (value > (SIZE_MAX >> 7)) {
            raise_incompatible();
        }
        value = (value << 7) | (b & 0x7f);
        if ((b & 0x80) == 0) {
            return value;
        }
    }
}

// The low bit of the first number selects the form. 7 is odd and means entry 3 of the static pool,
// with nothing after it; 10 is even and means 5 bytes of text and a terminator.
qstr load_qstr(kel_reader_t *reader) {
    size_t v = read_uint(reader);
    if (v & 1) {
        size_t n = v >> 1;
        if (n >= kel_qstr_const_pool_static.len) {
            raise_incompatible();
        }
        return (qstr)n;
    }
    size_t len = v >> 1;
    if (len > QSTR_MAX_LEN) {
        raise_incompatible();
    }
    char *buf = (char *)m_malloc(len + 1);
    read_bytes(reader, (uint8_t *)buf, len);
    // The terminator isn't counted in len, so it has to be consumed here or the next entry would
    // start one byte early.
    read_byte(reader); // terminator
    qstr q = qstr_from_strn(buf, len);
    m_free(buf);
    return q;
}

// One tag byte, then for the constants without a payload nothing more. A tuple has an item count
// and nested entries; the others have a byte length and their bytes, numbers being stored as
// decimal text.
kel_obj_t load_obj(kel_reader_t *reader, int depth) {
    uint8_t tag = read_byte(reader);
    switch (tag) {
        case KEL_PERSISTENT_OBJ_NONE:
            return kel_const_none;
        case KEL_PERSISTENT_OBJ_FALSE:
            return kel_const_false;
        case KEL_PERSISTENT_OBJ_TRUE:
            return kel_const_true;
        case KEL_PERSISTENT_OBJ_ELLIPSIS:
            return KEL_CONST_ELLIPSIS;
        case KEL_PERSISTENT_OBJ_STR:
        case KEL_PERSISTENT_OBJ_BYTES:
        case KEL_PERSISTENT_OBJ_INT:
        case KEL_PERSISTENT_OBJ_FLOAT:
        case KEL_PERSISTENT_OBJ_COMPLEX:
        case KEL_PERSISTENT_OBJ_TUPLE:
            break;
        default:
            raise_incompatible();
    }
    size_t len = read_uint(reader);
    if (tag == KEL_PERSISTENT_OBJ_TUPLE) {
        // Bounds the recursion on the C stack: table entries start at depth 0, so a tuple at depth
        // 32 still loads and one at 33 raises.
        if (depth > 32) {
            raise_incompatible();
        }
        kel_obj_t tuple = kel_obj_new_tuple(len, nullptr);
        kel_obj_t *items = KEL_OBJ_TO_PTR<kel_obj_tuple_t>(tuple)->items;
        for (size_t i = 0; i < len; i++) {
            items[i] = load_obj(reader, depth + 1);
        }
        return tuple;
    }
    // The empty bytes object is shared rather than built, but its terminator is still in the
    // stream and must be read.
    if (tag == KEL_PERSISTENT_OBJ_BYTES && len == 0) {
        read_byte(reader);
        return KEL_OBJ_FROM_PTR(&kel_const_empty_bytes_obj);
    }
    char *buf = (char *)m_malloc(len + 1);
    read_bytes(reader, (uint8_t *)buf, len);
    kel_obj_t o;
    switch (tag) {
        case KEL_PERSISTENT_OBJ_STR:
            read_byte(reader);
            o = kel_obj_new_str(buf, len);
            break;
        case KEL_PERSISTENT_OBJ_BYTES:
            read_byte(reader);
            o = kel_obj_new_bytes((const byte *)buf, len);
            break;
        case KEL_PERSISTENT_OBJ_INT:
            // Without a lexer, malformed text raises ValueError, not SyntaxError.
            o = kel_parse_num_integer(buf, len, 10, nullptr);
            break;
        default:
            // The imaginary suffix is accepted only under the complex tag. As force_complex is
            // false, "2j" parses but "1+2j" raises; put_obj refuses to write the latter kind.
            o = kel_parse_num_decimal(buf, len, tag == KEL_PERSISTENT_OBJ_COMPLEX, false, nullptr);
            break;
    }
    m_free(buf);
    return o;
}

// Reads depth first, in the order put_raw_code writes: kind and length, function data, then the
// child count and children if the flag is set.
kel_raw_code_t *load_raw_code(kel_reader_t *reader, int depth) {
    size_t kind_len = read_uint(reader);
    if ((kind_len & 3) != KIND_BYTECODE || depth > 64) {
        raise_incompatible();
    }
    size_t fun_data_len = kind_len >> 3;
    if (fun_data_len == 0) {
        raise_incompatible();
    }
    uint8_t *fun_data = (uint8_t *)m_malloc(fun_data_len + FUN_DATA_PAD);
    read_bytes(reader, fun_data, fun_data_len);
    kel_raw_code_t **children = nullptr;
    if (kind_len & KIND_HAS_CHILDREN) {
        size_t n_children = read_uint(reader);
        // The extra slot stays zero, so the array ends with a null pointer after the last child.
        children = m_new0(kel_raw_code_t *, n_children + 1);
        for (size_t i = 0; i < n_children; i++) {
            children[i] = load_raw_code(reader, depth + 1);
        }
    }
    // Decoding moves p and leaves fun_data at the start of the block, which the raw code takes
    // over. Only the scope flags of the signature are used here.
    const uint8_t *p = fun_data;
    kel_bytecode_sig_t sig;
    kel_bytecode_sig_decode(&p, &sig);
    kel_raw_code_t *rc = kel_emit_glue_new_raw_code();
    kel_emit_glue_assign_bytecode(rc, fun_data, children, (uint16_t)sig.scope_flags);
    return rc;
}

void load_header(kel_reader_t *reader) {
    uint8_t header[4];
    read_bytes(reader, header, 4);
    // Tested before the general check so that this kind of file gets its own message.
    if (header[0] == KEL_PERSISTENT_OTHER_MAGIC) {
        kel_raise_ValueError(KEL_ERROR_TEXT("file was made for another interpreter's format"));
    }
    uint8_t feature = header[2];
    // The architecture code is split: bits 2 to 5 of the feature byte are its low four bits and
    // bit 7 is its fifth. Feature 0x0b gives architecture 2 and sub-version 3.
    unsigned arch = ((feature >> 2) & 0x0f) | ((feature >> 3) & 0x10);
    unsigned sub_version = feature & 3;
    // The sub-version counts only when an architecture is named, so a pure bytecode file loads
    // with any. A file made for narrower small integers is accepted, one for wider is not.
    if (header[0] != KEL_PERSISTENT_MAGIC || header[1] != KEL_PERSISTENT_VERSION ||
        (arch != KEL_NATIVE_ARCH_NONE && sub_version != KEL_PERSISTENT_SUB_VERSION) ||
        header[3] > KEL_PERSISTENT_SMALL_INT_BITS) {
        raise_incompatible();
    }
    if (arch != KEL_NATIVE_ARCH_NONE) {
        kel_raise_ValueError(KEL_ERROR_TEXT("native code in .kel file not supported"));
    }
    if (feature & 0x40) {
        raise_incompatible();
    }
}

// Closes the reader when the load raises.
struct reader_closer_t {
    // Must stay the first member, since close_reader casts the node pointer back to the whole
    // struct.
    nlr_jump_callback_node_t node;
    kel_reader_t *reader;
};

void close_reader(void *node_in) {
    reader_closer_t *c = (reader_closer_t *)node_in;
    c->reader->close(c->reader->data);
}

} // namespace

void kel_raw_code_load(kel_reader_t *reader, kel_compiled_module_t *cm) {
    reader_closer_t closer;
    closer.reader = reader;
    // Registered before the first read, so that a raise anywhere in the load closes the reader.
    nlr_push_jump_callback(&closer.node, close_reader);

    load_header(reader);
    size_t n_qstr = read_uint(reader);
    size_t n_obj = read_uint(reader);
    // The writer stores at least one qstr, even for a module that uses no other.
    if (n_qstr == 0 || n_qstr > 0xffff || n_obj > 0xffff) {
        raise_incompatible();
    }
    // The object table follows the qstr table in one block, so the qstr part is rounded up to keep
    // the objects aligned. With 2-byte qstrs and 4-byte objects, 3 qstrs take 8 bytes instead of
    // 6.
    size_t qstr_bytes = KEL_ALIGN_UP(n_qstr * sizeof(qstr_short_t), sizeof(kel_obj_t));
    uint8_t *block = (uint8_t *)m_malloc(qstr_bytes + n_obj * sizeof(kel_obj_t));
    qstr_short_t *qstr_table = (qstr_short_t *)block;
    kel_obj_t *obj_table = (kel_obj_t *)(block + qstr_bytes);
    cm->context->constants.qstr_table = qstr_table;
    cm->context->constants.obj_table = obj_table;
    for (size_t i = 0; i < n_qstr; i++) {
        qstr_table[i] = (qstr_short_t)load_qstr(reader);
    }
    for (size_t i = 0; i < n_obj; i++) {
        obj_table[i] = load_obj(reader, 0);
    }
    cm->rc = load_raw_code(reader, 0);

    // Passing true runs the callback while removing it, which closes the reader on success too.
    nlr_pop_jump_callback(true);
}

void kel_raw_code_load_file(qstr filename, kel_compiled_module_t *cm) {
    kel_reader_t reader;
    kel_reader_new_file(&reader, filename);
    // This call also closes the reader, so the wrapper must not close it again.
    kel_raw_code_load(&reader, cm);
}

void kel_raw_code_load_mem(const uint8_t *buf, size_t len, kel_compiled_module_t *cm) {
    kel_reader_t reader;
    kel_reader_new_mem(&reader, buf, len, 0);
    kel_raw_code_load(&reader, cm);
}
