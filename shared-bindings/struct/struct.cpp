// The struct module: argument checks over the layouts of shared-module/struct.
#include "py/argcheck.h"
#include "py/exception.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-module/struct/struct.h"

namespace {

// Turns Python arguments into a format, a byte range and a list of values, and leaves the layout
// work to the functions of shared-module/struct. Buffers are requested with the access the call
// needs, writable for packing into and readable for unpacking. Byte ranges travel as a start and
// an end pointer, and a caller's offset passes through checked_offset before it is added to a
// pointer. Unpacking from an offset shares its worker with plain unpacking, and the two differ in
// the final flag.
kel_obj_t struct_calcsize(kel_obj_t format) {
    return KEL_OBJ_NEW_SMALL_INT(shared_modules_struct_calcsize(format));
}
KEL_DEFINE_CONST_FUN_OBJ_1(struct_calcsize_obj, struct_calcsize);

// The function object demands at least one argument, so args[0] exists and n_args - 1 cannot wrap;
// a format without values passes a count of 0.
kel_obj_t struct_pack(size_t n_args, const kel_obj_t *args) {
    return shared_modules_struct_pack(args[0], n_args - 1, args + 1);
}
KEL_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_obj, 1, struct_pack);

// The position of offset in a buffer of len bytes: a negative offset counts
// from the end; one that stays negative is an error.
size_t checked_offset(kel_int_t offset, size_t len) {
    // In a 10-byte buffer, offset -3 becomes 7, while -11 becomes -1 and raises.
    if (offset < 0) {
        offset += (kel_int_t)len;
        if (offset < 0) {
            kel_raise_msg(&kel_type_RuntimeError, KEL_ERROR_TEXT("buffer too small"));
        }
    }
    // An offset equal to len is allowed and gives an empty range: 10 passes in a 10-byte buffer,
    // 11 raises. The cast is sound because negative values are gone by now.
    if ((size_t)offset > len) {
        kel_raise_msg(&kel_type_RuntimeError, KEL_ERROR_TEXT("buffer too small"));
    }
    return (size_t)offset;
}

// The arguments are format, buffer, offset and then the values. The minimum of 3 set on the
// function object keeps n_args - 3 from wrapping.
kel_obj_t struct_pack_into(size_t n_args, const kel_obj_t *args) {
    kel_buffer_info_t buf;
    kel_get_buffer_raise(args[1], &buf, KEL_BUFFER_WRITE);
    size_t offset = checked_offset(kel_obj_get_int(args[2]), buf.len);
    byte *start = (byte *)buf.buf;
    shared_modules_struct_pack_into(args[0], start + offset, start + buf.len, n_args - 3, args + 3);
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_into_obj, 3, struct_pack_into);

kel_obj_t struct_unpack(size_t n_args, const kel_obj_t *args) {
    kel_buffer_info_t buf;
    kel_get_buffer_raise(args[1], &buf, KEL_BUFFER_READ);
    const byte *start = (const byte *)buf.buf;
    return shared_modules_struct_unpack_from(args[0], start, start + buf.len, true);
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(struct_unpack_obj, 2, 3, struct_unpack);

kel_obj_t struct_unpack_from(size_t n_args, const kel_obj_t *pos, kel_map_t *kw_args) {
    enum { ARG_format, ARG_buffer, ARG_offset };
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_format, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_buffer, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_offset, KEL_ARG_INT, {.u_int = 0}},
    };
    kel_arg_val_t args[3];
    // An offset that is not a small integer fails this test and goes through the full parser,
    // which does the conversion or raises.
    if ((kw_args == nullptr || kw_args->used == 0) &&
        (n_args == 2 || (n_args == 3 && KEL_OBJ_IS_SMALL_INT(pos[2])))) {
        // The usual positional call needs no argument matching.
        args[ARG_format].u_obj = pos[0];
        args[ARG_buffer].u_obj = pos[1];
        // The value is unpacked here because the code below reads u_int, as it does after the
        // parser has run.
        args[ARG_offset].u_int = n_args == 3 ? KEL_OBJ_SMALL_INT_VALUE(pos[2]) : 0;
    } else {
        kel_arg_parse_all(n_args, pos, kw_args, 3, allowed, args);
    }
    kel_buffer_info_t buf;
    kel_get_buffer_raise(args[ARG_buffer].u_obj, &buf, KEL_BUFFER_READ);
    size_t offset = checked_offset(args[ARG_offset].u_int, buf.len);
    const byte *start = (const byte *)buf.buf;
    return shared_modules_struct_unpack_from(args[ARG_format].u_obj, start + offset, start + buf.len, false);
}
KEL_DEFINE_CONST_FUN_OBJ_KW(struct_unpack_from_obj, 2, struct_unpack_from);

constexpr kel_rom_map_elem_t struct_module_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_struct)},
    {KEL_ROM_QSTR(KEL_QSTR_calcsize), KEL_ROM_PTR(&struct_calcsize_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_pack), KEL_ROM_PTR(&struct_pack_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_pack_into), KEL_ROM_PTR(&struct_pack_into_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_unpack), KEL_ROM_PTR(&struct_unpack_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_unpack_from), KEL_ROM_PTR(&struct_unpack_from_obj)},
};

} // namespace

KEL_DEFINE_CONST_DICT(kel_module_struct_globals, struct_module_globals_table);
KEL_DEFINE_CONST_MODULE(kel_module_struct, kel_module_struct_globals);
KEL_REGISTER_MODULE(KEL_QSTR_struct, kel_module_struct, KEL_MODULE_NON_EXTENSIBLE);
