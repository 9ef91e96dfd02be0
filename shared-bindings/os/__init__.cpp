// The os module: file and directory functions over the mounted file systems,
// and os.getenv over the settings file.
#include "shared-module/os/__init__.h"

#include "py/argcheck.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/os/system.h"

// The settings look-up of os.getenv (key, default); supplied by the settings
// file support. Without it every key is missing.
KEL_WEAK kel_obj_t common_hal_os_getenv(const char *key, kel_obj_t default_val);

namespace {

// The path functions below pass their arguments through here, so a wrong type raises a TypeError
// naming that type before the file system is touched.
const char *path_arg(kel_obj_t path) {
    if (!kel_obj_is_str(path)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("expected a path, not '%q'"), kel_obj_get_type_qstr(path));
    }
    return kel_obj_str_get_str(path);
}

kel_obj_t os_chdir(kel_obj_t path) {
    common_hal_os_chdir(path_arg(path));
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_1(os_chdir_obj, os_chdir);

kel_obj_t os_getcwd(void) {
    return common_hal_os_getcwd();
}
KEL_DEFINE_CONST_FUN_OBJ_0(os_getcwd_obj, os_getcwd);

kel_obj_t os_listdir(size_t n_args, const kel_obj_t *args) {
    // Without an argument the current directory is listed. It arrives as an object, so both cases
    // can go through path_arg.
    kel_obj_t path = n_args == 1 ? args[0] : common_hal_os_getcwd();
    return common_hal_os_listdir(path_arg(path));
}
// The bounds 0 and 1 limit n_args to those two counts, so the function need only test for 1.
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(os_listdir_obj, 0, 1, os_listdir);

kel_obj_t os_mkdir(kel_obj_t path) {
    common_hal_os_mkdir(path_arg(path));
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_1(os_mkdir_obj, os_mkdir);

// Serves os.unlink too: both names in the module table point at os_remove_obj.
kel_obj_t os_remove(kel_obj_t path) {
    common_hal_os_remove(path_arg(path));
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_1(os_remove_obj, os_remove);

kel_obj_t os_rename(kel_obj_t old_path, kel_obj_t new_path) {
    // Both paths are checked before the rename starts, so a bad one leaves the files alone. C++
    // does not fix the order in which the two arguments are evaluated, so when both are wrong the
    // error may name either type.
    common_hal_os_rename(path_arg(old_path), path_arg(new_path));
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_2(os_rename_obj, os_rename);

kel_obj_t os_rmdir(kel_obj_t path) {
    common_hal_os_rmdir(path_arg(path));
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_1(os_rmdir_obj, os_rmdir);

kel_obj_t os_stat(kel_obj_t path) {
    return common_hal_os_stat(path_arg(path));
}
KEL_DEFINE_CONST_FUN_OBJ_1(os_stat_obj, os_stat);

kel_obj_t os_statvfs(kel_obj_t path) {
    return common_hal_os_statvfs(path_arg(path));
}
KEL_DEFINE_CONST_FUN_OBJ_1(os_statvfs_obj, os_statvfs);

kel_obj_t os_utime(kel_obj_t path, kel_obj_t times) {
    // Only the path is checked here; times goes on to the shared layer as the script gave it.
    common_hal_os_utime(path_arg(path), times);
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_2(os_utime_obj, os_utime);

kel_obj_t os_sync(void) {
    common_hal_os_sync();
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_0(os_sync_obj, os_sync);

kel_obj_t os_getenv(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    // vals follows the order of these rows: vals[0] is the key and vals[1] the default, which is
    // None when left out. Either may be given by position or by keyword.
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_key, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_default, KEL_ARG_OBJ, {.u_obj = kel_const_none}},
    };
    kel_arg_val_t vals[2];
    kel_arg_parse_all(n_args, args, kw_args, 2, allowed, vals);
    // Done before the test for settings support, so a key of the wrong type raises whether or not
    // that support is linked in.
    if (!kel_obj_is_str(vals[0].u_obj)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("%q must be of type %q, not %q"), KEL_QSTR_key, KEL_QSTR_str,
            kel_obj_get_type_qstr(vals[0].u_obj));
    }
    // The look-up is declared weak, so its address is null when nothing defines it, and calling it
    // would then jump to address zero. In that case the caller's default is the answer.
    if (common_hal_os_getenv == nullptr) {
        return vals[1].u_obj;
    }
    return common_hal_os_getenv(kel_obj_str_get_str(vals[0].u_obj), vals[1].u_obj);
}
KEL_DEFINE_CONST_FUN_OBJ_KW(os_getenv_obj, 0, os_getenv); // key may be given by keyword

// uname and urandom come from system.cpp, the other functions from above. sep is a string constant
// rather than a function.
constexpr kel_rom_map_elem_t os_module_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_os)},
    {KEL_ROM_QSTR(KEL_QSTR_chdir), KEL_ROM_PTR(&os_chdir_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_getcwd), KEL_ROM_PTR(&os_getcwd_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_getenv), KEL_ROM_PTR(&os_getenv_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_listdir), KEL_ROM_PTR(&os_listdir_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_mkdir), KEL_ROM_PTR(&os_mkdir_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_remove), KEL_ROM_PTR(&os_remove_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_rename), KEL_ROM_PTR(&os_rename_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_rmdir), KEL_ROM_PTR(&os_rmdir_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_stat), KEL_ROM_PTR(&os_stat_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_statvfs), KEL_ROM_PTR(&os_statvfs_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_sync), KEL_ROM_PTR(&os_sync_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_uname), KEL_ROM_PTR(&os_uname_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_unlink), KEL_ROM_PTR(&os_remove_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_urandom), KEL_ROM_PTR(&os_urandom_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_utime), KEL_ROM_PTR(&os_utime_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_sep), KEL_ROM_QSTR(KEL_QSTR__slash_)},
};

} // namespace

KEL_DEFINE_CONST_DICT(os_module_globals, os_module_globals_table);
// A const object at namespace scope has internal linkage in C++; declaring it extern first makes
// kel_module_os visible to other files.
extern const kel_obj_module_t kel_module_os;
// The cast drops const only to fit the field's type. The dictionary is still constant data and
// must not be written through this pointer.
const kel_obj_module_t kel_module_os = {{&kel_type_module}, (kel_obj_dict_t *)&os_module_globals};
KEL_REGISTER_MODULE(KEL_QSTR_os, kel_module_os, KEL_MODULE_NON_EXTENSIBLE);
