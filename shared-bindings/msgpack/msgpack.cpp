// The msgpack module: pack and unpack over streams, and ExtType.
#include "py/argcheck.h"
#include "py/exception.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-module/msgpack/msgpack.h"

namespace {

// default and ext_hook: None, a function, a bound method or a class (so
// that default=list turns a set into an array).
kel_obj_t checked_hook(kel_obj_t hook, qstr arg_name) {
    // None stands for no hook and is passed on as it is.
    if (hook == kel_const_none) {
        return hook;
    }
    // The test goes by the name of the object's type, so an instance of some other type is refused
    // even if it can be called.
    qstr type_name = kel_obj_get_type_qstr(hook);
    if (type_name != KEL_QSTR_function && type_name != KEL_QSTR_bound_method && type_name != KEL_QSTR_type) {
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("%q must be a function or a bound method"), arg_name);
    }
    return hook;
}

// MessagePack keeps negative extension codes for itself, which leaves 0 to 127 for applications.
// The constructor uses this check; the attribute store has its own, because it raises
// AttributeError instead.
kel_int_t checked_code(kel_obj_t code) {
    return kel_arg_validate_int_range(kel_obj_get_int(code), 0, 127, KEL_QSTR_code);
}

kel_obj_t ext_type_make_new(
    const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *all_args) {
    enum { ARG_code, ARG_data };
    // The enum above indexes args, so its order must match the rows here.
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_code, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_data, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_obj = KEL_OBJ_NULL}},
    };
    kel_arg_val_t args[2];
    kel_arg_parse_all_kw_array(n_args, n_kw, all_args, 2, allowed, args);
    // Checked before the allocation, so a bad code raises without an object having been made.
    kel_int_t code = checked_code(args[ARG_code].u_obj);
    msgpack_ext_type_obj_t *self = kel_obj_malloc(msgpack_ext_type_obj_t, type);
    self->code = code;
    self->data = args[ARG_data].u_obj;
    return KEL_OBJ_FROM_PTR(self);
}

// `code` (checked on store) and `data` read and write.
void ext_type_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    msgpack_ext_type_obj_t *self = KEL_OBJ_TO_PTR<msgpack_ext_type_obj_t>(self_in);
    // For a name it does not handle, the sentinel in dest[1] asks the runtime to carry on with its
    // ordinary look-up.
    if (attr != KEL_QSTR_code && attr != KEL_QSTR_data) {
        dest[1] = KEL_OBJ_SENTINEL;
        return;
    }
    // dest encodes the operation: a null dest[0] is a load; otherwise a null dest[1] is a delete,
    // and any other dest[1] is the value to store.
    if (dest[0] == KEL_OBJ_NULL) {
        dest[0] = attr == KEL_QSTR_code ? KEL_OBJ_NEW_SMALL_INT(self->code) : self->data;
        return;
    }
    if (dest[1] == KEL_OBJ_NULL) {
        return; // no deletes
    }
    if (attr == KEL_QSTR_code) {
        kel_int_t code = kel_obj_get_int(dest[1]);
        // Tested before the assignment, so a refused value leaves the old code in place: 127 is
        // stored, 128 raises.
        if (code < 0 || code > 127) {
            kel_raise_AttributeError_varg(KEL_ERROR_TEXT("%q must be 0-127"), KEL_QSTR_code);
        }
        self->code = code;
    } else {
        self->data = dest[1];
    }
    // Clearing dest[0] reports the store as done; left set, it would count as a failed store, as
    // it does for a delete.
    dest[0] = KEL_OBJ_NULL;
}

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(msgpack_ext_type_type, KEL_QSTR_ExtType, KEL_TYPE_FLAG_NONE, make_new,
    ext_type_make_new, attr, ext_type_attr);

namespace {

kel_obj_t msgpack_pack(size_t n_args, const kel_obj_t *pos, kel_map_t *kw_args) {
    enum { ARG_obj, ARG_stream, ARG_default };
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_obj, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_stream, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_default, KEL_ARG_OBJ | KEL_ARG_KW_ONLY, {.u_obj = kel_const_none}},
    };
    kel_arg_val_t args[3];
    kel_arg_parse_all(n_args, pos, kw_args, 3, allowed, args);
    // The hook is checked before the packer is called, so a bad default raises with nothing
    // written to the stream.
    kel_obj_t handler = checked_hook(args[ARG_default].u_obj, KEL_QSTR_default);
    common_hal_msgpack_pack(args[ARG_obj].u_obj, args[ARG_stream].u_obj, handler);
    return kel_const_none;
}
// The minimum of 0 positional arguments leaves the check for missing ones to kel_arg_parse_all, so
// obj and stream can also be given by keyword.
KEL_DEFINE_CONST_FUN_OBJ_KW(msgpack_pack_obj, 0, msgpack_pack);

// Both options are keyword-only. A plain unpack(stream) runs with no hook and use_list true.
kel_obj_t msgpack_unpack(size_t n_args, const kel_obj_t *pos, kel_map_t *kw_args) {
    enum { ARG_stream, ARG_ext_hook, ARG_use_list };
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_stream, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_ext_hook, KEL_ARG_OBJ | KEL_ARG_KW_ONLY, {.u_obj = kel_const_none}},
        {KEL_QSTR_use_list, KEL_ARG_BOOL | KEL_ARG_KW_ONLY, {.u_bool = true}},
    };
    kel_arg_val_t args[3];
    kel_arg_parse_all(n_args, pos, kw_args, 3, allowed, args);
    kel_obj_t hook = checked_hook(args[ARG_ext_hook].u_obj, KEL_QSTR_ext_hook);
    return common_hal_msgpack_unpack(args[ARG_stream].u_obj, hook, args[ARG_use_list].u_bool);
}
KEL_DEFINE_CONST_FUN_OBJ_KW(msgpack_unpack_obj, 0, msgpack_unpack);

constexpr kel_rom_map_elem_t msgpack_module_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_msgpack)},
    {KEL_ROM_QSTR(KEL_QSTR_ExtType), KEL_ROM_PTR(&msgpack_ext_type_type)},
    {KEL_ROM_QSTR(KEL_QSTR_pack), KEL_ROM_PTR(&msgpack_pack_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_unpack), KEL_ROM_PTR(&msgpack_unpack_obj)},
};

} // namespace

KEL_DEFINE_CONST_DICT(kel_module_msgpack_globals, msgpack_module_globals_table);
KEL_DEFINE_CONST_MODULE(kel_module_msgpack, kel_module_msgpack_globals);
KEL_REGISTER_MODULE(KEL_QSTR_msgpack, kel_module_msgpack, KEL_MODULE_NON_EXTENSIBLE);
