// The nvm module and its ByteArray type: indexing and slicing over the
// board's non-volatile bytes, with the argument checks.
#include "shared-bindings/nvm/ByteArray.h"

#include "py/exception.h"
#include "py/objarray.h"
#include "py/objmodule.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/runtime.h"

namespace {

// Gives scripts length, index and slice access to the board's non-volatile bytes. The object holds
// no data of its own, so the length is asked for at each operation and reads and writes go to the
// board layer. nvm_subscr tells delete, load and store apart by value, then takes either the slice
// path, where slice_source checks what is to be stored, or the single-byte path. Values are
// checked before the write call, so a rejected one changes nothing.
kel_obj_t nvm_unary_op(kel_unary_op_t op, kel_obj_t self_in) {
    const nvm_bytearray_obj_t *self = KEL_OBJ_TO_PTR<const nvm_bytearray_obj_t>(self_in);
    size_t len = common_hal_nvm_bytearray_get_length(self);
    switch (op) {
        case KEL_UNARY_OP_BOOL:
            return KEL_OBJ_NEW_BOOL(len != 0);
        case KEL_UNARY_OP_LEN:
            return KEL_OBJ_NEW_SMALL_INT(len);
        default:
            return KEL_OBJ_NULL;
    }
}

// The bytes of a slice assignment's source: exactly an array, bytearray,
// memoryview or bytes, of byte-sized items.
kel_buffer_info_t slice_source(kel_obj_t value, size_t want) {
    if (!kel_obj_is_type(value, &kel_type_array) && !kel_obj_is_type(value, &kel_type_bytearray) &&
        !kel_obj_is_type(value, &kel_type_memoryview) && !kel_obj_is_type(value, &kel_type_bytes)) {
        kel_raise_NotImplementedError(KEL_ERROR_TEXT("array/bytes required on right side"));
    }
    kel_buffer_info_t buf;
    kel_get_buffer_raise(value, &buf, KEL_BUFFER_READ);
    // The region cannot grow or shrink, so the lengths must match exactly: nvm[0:4] takes four
    // bytes, no more and no fewer.
    if (buf.len != want) {
        kel_raise_ValueError(KEL_ERROR_TEXT("slice and value have different lengths"));
    }
    size_t align;
    // A bytearray typecode passes without a size look-up. Others need one-byte items, so an array
    // of 'B' is accepted and one of 'h', with two-byte items, is refused.
    if (buf.typecode != KEL_BINARY_BYTEARRAY && kel_binary_get_size('@', (char)buf.typecode, &align) != 1) {
        kel_raise_ValueError(KEL_ERROR_TEXT("array items must be bytes"));
    }
    return buf;
}

kel_obj_t nvm_subscr(kel_obj_t self_in, kel_obj_t index, kel_obj_t value) {
    if (value == KEL_OBJ_NULL) {
        return KEL_OBJ_NULL; // no deletion
    }
    const nvm_bytearray_obj_t *self = KEL_OBJ_TO_PTR<const nvm_bytearray_obj_t>(self_in);
    size_t len = common_hal_nvm_bytearray_get_length(self);
    if (kel_obj_is_slice(index)) {
        kel_bound_slice_t slice;
        if (!kel_seq_get_fast_slice_indexes(len, index, &slice)) {
            kel_raise_NotImplementedError(KEL_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        size_t start = (size_t)slice.start;
        // A stop before the start counts as an empty slice. Without the test, 3 - 8 would give -5
        // and become a huge size_t.
        size_t count = slice.stop > slice.start ? (size_t)(slice.stop - slice.start) : 0;
        if (value == KEL_OBJ_SENTINEL) {
            // The bytes are read into a fresh buffer, so later changes to the result do not reach
            // the flash. An empty slice still allocates one byte, which avoids a zero-sized
            // allocation.
            uint8_t *data = m_new(uint8_t, count ? count : 1);
            common_hal_nvm_bytearray_get_bytes(self, start, count, data);
            return kel_obj_new_bytearray_by_ref(count, data);
        }
        kel_buffer_info_t src = slice_source(value, count);
        if (!common_hal_nvm_bytearray_set_bytes(self, start, static_cast<const uint8_t *>(src.buf), count)) {
            kel_raise_msg(&kel_type_RuntimeError, KEL_ERROR_TEXT("flash write failed"));
        }
        return kel_const_none;
    }
    size_t i = kel_get_index(self->base.type, len, index, false);
    if (value == KEL_OBJ_SENTINEL) {
        uint8_t b;
        common_hal_nvm_bytearray_get_bytes(self, i, 1, &b);
        return KEL_OBJ_NEW_SMALL_INT(b);
    }
    kel_int_t v = kel_obj_get_int(value);
    // Tested at full width before the cast to uint8_t, which would turn 256 into 0 and -1 into
    // 255.
    if (v < 0 || v > 255) {
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("%q must be in range(0, 256)"), KEL_QSTR_bytes);
    }
    uint8_t b = (uint8_t)v;
    // Even one byte costs an erase and rewrite of its page, so storing neighbouring bytes as one
    // slice wears the flash less than a loop of single stores.
    if (!common_hal_nvm_bytearray_set_bytes(self, i, &b, 1)) {
        kel_raise_msg(&kel_type_RuntimeError, KEL_ERROR_TEXT("flash write failed"));
    }
    return kel_const_none;
}

constexpr kel_rom_map_elem_t nvm_bytearray_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_ByteArray)},
};
KEL_DEFINE_CONST_DICT(nvm_bytearray_locals_dict, nvm_bytearray_locals_table);

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(nvm_bytearray_type, KEL_QSTR_ByteArray, KEL_TYPE_FLAG_NONE, unary_op, nvm_unary_op,
    subscr, nvm_subscr, locals_dict, &nvm_bytearray_locals_dict);

const nvm_bytearray_obj_t common_hal_nvm_bytearray_obj = {{&nvm_bytearray_type}};

namespace {

constexpr kel_rom_map_elem_t nvm_module_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_nvm)},
    {KEL_ROM_QSTR(KEL_QSTR_ByteArray), KEL_ROM_PTR(&nvm_bytearray_type)},
};

} // namespace

KEL_DEFINE_CONST_DICT(kel_module_nvm_globals, nvm_module_globals_table);
KEL_DEFINE_CONST_MODULE(kel_module_nvm, kel_module_nvm_globals);
KEL_REGISTER_MODULE(KEL_QSTR_nvm, kel_module_nvm, KEL_MODULE_NON_EXTENSIBLE);
