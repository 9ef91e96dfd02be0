// The storage module: mounting and unmounting FAT volumes, handing writing of
// a volume between Python and the USB host, and erasing the internal volume.
#include <string.h>

#include <zephyr/kernel.h>
#include <zephyr/sys/reboot.h>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/argcheck.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/safe_mode.h"

namespace {

// Gives Python code control over the table of mounted volumes. Paths arrive as strings, are made
// absolute by common_hal_os_path_abspath and are then matched against the mounts, through a lookup
// or by walking the list. Mounting checks the mount point, runs the volume's own mount method,
// sets its write flags and links the table entry last, while remounting changes the flags of a
// volume that is already in place. A failed check raises a Python exception, which skips the steps
// after it. The table at the end binds the functions to their Python names.
kel_obj_t str_of(const char *s) {
    return kel_obj_new_str(s, strlen(s));
}

kel_obj_t storage_mount(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    enum { ARG_filesystem, ARG_mount_path, ARG_readonly };
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_filesystem, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_mount_path, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_readonly, KEL_ARG_BOOL | KEL_ARG_KW_ONLY, {.u_bool = false}},
    };
    kel_arg_val_t vals[3];
    kel_arg_parse_all(n_args, args, kw_args, 3, allowed, vals);
    kel_obj_t vfs_obj =
        kel_arg_validate_type(vals[ARG_filesystem].u_obj, &kel_fat_vfs_type, KEL_QSTR_filesystem);
    kel_obj_t path_obj = vals[ARG_mount_path].u_obj;
    if (!kel_obj_is_str(path_obj)) {
        kel_arg_error_invalid(KEL_QSTR_mount_path);
    }
    const char *path = common_hal_os_path_abspath(kel_obj_str_get_str(path_obj));

    // The entry is filled in before the checks, but it joins the mount table only at
    // kel_vfs_mount_add, so an exception raised in between leaves the table as it was.
    kel_vfs_mount_t *entry = m_new(kel_vfs_mount_t, 1);
    entry->str = path;
    entry->len = strlen(path);
    entry->obj = vfs_obj;
    entry->next = nullptr;

    // The root needs no directory to sit on, so the directory check applies to other paths.
    if (strcmp(path, "/") != 0) {
        // The mount point must be an existing directory.
        bool is_dir = false;
        nlr_buf_t nlr;
        // If the lookup or stat raises, control comes back here with a non-zero result; is_dir is
        // then still false, and the caller sees the RuntimeError below instead of the original
        // exception.
        if (nlr_push(&nlr) == 0) {
            const char *rest;
            kel_vfs_mount_t *vfs = kel_vfs_lookup_path(path, &rest);
            kel_obj_t arg = str_of(rest);
            kel_obj_t st = kel_vfs_proxy_call(vfs, KEL_QSTR_stat, 1, &arg);
            size_t n;
            kel_obj_t *items;
            kel_obj_get_array(st, &n, &items);
            // The first item of a stat result is the mode, whose directory bit decides.
            is_dir = n > 0 && (kel_obj_get_int(items[0]) & KEL_S_IFDIR) != 0;
            // The handler lives in this block's stack frame, so it has to be removed before the
            // block ends normally.
            nlr_pop();
        }
        if (!is_dir) {
            kel_raise_RuntimeError(KEL_ERROR_TEXT("Mount point directory missing"));
        }
    }
    const char *rest;
    kel_vfs_mount_t *existing = kel_vfs_lookup_path(path, &rest);
    // An entry of length 1 is the root volume. Mounting at "/sd" passes when the lookup finds the
    // root, but gives EPERM when it finds a volume already at "/sd", whose length is 3. For "/"
    // itself, finding a real entry is enough to refuse.
    if (existing != KEL_VFS_ROOT && existing != KEL_VFS_NONE &&
        (strcmp(path, "/") == 0 || existing->len != 1)) {
        kel_raise_OSError(KEL_EPERM); // mounts are only placed inside the root volume
    }
    kel_obj_t dest[4];
    // The method and its self take the first two slots of dest, so the two positional arguments
    // start at dest[2].
    kel_load_method(vfs_obj, KEL_QSTR_mount, dest);
    dest[2] = KEL_OBJ_NEW_BOOL(vals[ARG_readonly].u_bool);
    dest[3] = kel_const_false;
    kel_call_method_n_kw(2, 0, dest);
    fs_user_mount_t *vfs = KEL_OBJ_TO_PTR<fs_user_mount_t>(vfs_obj);
    // The flag is seen from Python's side: readonly=True makes the volume writable by the USB
    // host, and the default False gives writing to Python.
    filesystem_set_writable_by_usb(vfs, vals[ARG_readonly].u_bool);
    filesystem_set_concurrent_write_protection(vfs, true);
    kel_vfs_mount_add(entry);
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_KW(storage_mount_obj, 2, storage_mount);

// Takes a path or a volume object. A path is made absolute first, because the table stores
// absolute paths; an object is passed on unchanged.
kel_obj_t storage_umount(kel_obj_t mount) {
    if (kel_obj_is_str(mount)) {
        mount = str_of(common_hal_os_path_abspath(kel_obj_str_get_str(mount)));
    }
    kel_vfs_umount(mount);
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_1(storage_umount_obj, storage_umount);

kel_obj_t storage_remount(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    enum { ARG_mount_path, ARG_readonly, ARG_disable_cwp };
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_mount_path, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_readonly, KEL_ARG_BOOL, {.u_bool = false}},
        {KEL_QSTR_disable_concurrent_write_protection, KEL_ARG_BOOL | KEL_ARG_KW_ONLY, {.u_bool = false}},
    };
    kel_arg_val_t vals[3];
    kel_arg_parse_all(n_args, args, kw_args, 3, allowed, vals);
    if (!kel_obj_is_str(vals[ARG_mount_path].u_obj)) {
        kel_arg_error_invalid(KEL_QSTR_mount_path);
    }
    const char *path = common_hal_os_path_abspath(kel_obj_str_get_str(vals[ARG_mount_path].u_obj));
    const char *rest;
    fs_user_mount_t *vfs = filesystem_for_path(path, &rest);
    // The path has to name a mount point: with "/" as the whole remainder it passes, while a path
    // that continues inside the volume gives EINVAL. The root path is accepted whatever the
    // remainder is.
    if (vfs == nullptr || (strcmp(rest, "/") != 0 && strcmp(path, "/") != 0)) {
        kel_raise_OSError(KEL_EINVAL);
    }
    filesystem_set_writable_by_usb(vfs, vals[ARG_readonly].u_bool);
    // The keyword switches protection off while the setter switches it on, hence the negation;
    // leaving the keyword out turns protection on again.
    filesystem_set_concurrent_write_protection(vfs, !vals[ARG_disable_cwp].u_bool);
    vfs->blockdev.flags &= (uint16_t)~KEL_BLOCKDEV_FLAG_LOCKED;
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_KW(storage_remount_obj, 1, storage_remount);

// Compares length and bytes, so a match is exact: "/sd" does not find a volume at "/sdcard", and a
// path inside a volume raises EINVAL rather than finding the volume around it.
kel_obj_t storage_getmount(kel_obj_t path_in) {
    if (!kel_obj_is_str(path_in)) {
        kel_arg_error_invalid(KEL_QSTR_mount_path);
    }
    const char *path = common_hal_os_path_abspath(kel_obj_str_get_str(path_in));
    size_t len = strlen(path);
    for (kel_vfs_mount_t *m = KEL_STATE_VM(vfs_mount_table); m != nullptr; m = m->next) {
        if (m->len == len && memcmp(m->str, path, len) == 0) {
            return m->obj;
        }
    }
    kel_raise_OSError(KEL_EINVAL);
}
KEL_DEFINE_CONST_FUN_OBJ_1(storage_getmount_obj, storage_getmount);

kel_obj_t storage_erase_filesystem(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_extended, KEL_ARG_OBJ, {.u_obj = kel_const_none}},
    };
    kel_arg_val_t vals[1];
    kel_arg_parse_all(n_args, args, kw_args, 1, allowed, vals);
    // The argument is accepted for its name alone: None or another false value passes, and a true
    // value raises before anything is erased.
    if (kel_obj_is_true(vals[0].u_obj)) {
        kel_raise_NotImplementedError_varg(KEL_ERROR_TEXT("%q"), KEL_QSTR_extended);
    }
    if (!filesystem_present()) {
        kel_raise_OSError(KEL_ENODEV); // no built-in volume (a run over a host folder)
    }
    k_msleep(1000);
    filesystem_init(false, true);
    // This has to come before the reboot, because sys_reboot does not return; that is also why the
    // function ends without a value.
    safe_mode_on_next_reset(SAFE_MODE_NONE);
    sys_reboot(SYS_REBOOT_WARM);
}
KEL_DEFINE_CONST_FUN_OBJ_KW(storage_erase_filesystem_obj, 0, storage_erase_filesystem);

// Shared by the three USB drive functions below, so enabling and disabling fail with the same
// RuntimeError.
kel_obj_t storage_usb_drive_fixed(void) {
    kel_raise_RuntimeError(KEL_ERROR_TEXT("Cannot change USB drive now"));
}
KEL_DEFINE_CONST_FUN_OBJ_0(storage_disable_usb_drive_obj, storage_usb_drive_fixed);
KEL_DEFINE_CONST_FUN_OBJ_0(storage_enable_usb_drive_obj, storage_usb_drive_fixed);
KEL_DEFINE_CONST_FUN_OBJ_0(storage_unsafe_disable_usb_drive_obj, storage_usb_drive_fixed);

constexpr kel_rom_map_elem_t storage_module_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_storage)},
    {KEL_ROM_QSTR(KEL_QSTR_mount), KEL_ROM_PTR(&storage_mount_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_umount), KEL_ROM_PTR(&storage_umount_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_remount), KEL_ROM_PTR(&storage_remount_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_getmount), KEL_ROM_PTR(&storage_getmount_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_erase_filesystem), KEL_ROM_PTR(&storage_erase_filesystem_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_disable_usb_drive), KEL_ROM_PTR(&storage_disable_usb_drive_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_enable_usb_drive), KEL_ROM_PTR(&storage_enable_usb_drive_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_unsafe_disable_usb_drive), KEL_ROM_PTR(&storage_unsafe_disable_usb_drive_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_VfsFat), KEL_ROM_PTR(&kel_fat_vfs_type)},
};

} // namespace

KEL_DEFINE_CONST_DICT(storage_module_globals, storage_module_globals_table);
// A const object at namespace scope has internal linkage in C++; this declaration gives the
// definition below external linkage.
extern const kel_obj_module_t kel_module_storage;
const kel_obj_module_t kel_module_storage = {{&kel_type_module}, (kel_obj_dict_t *)&storage_module_globals};
KEL_REGISTER_MODULE(KEL_QSTR_storage, kel_module_storage, KEL_MODULE_NON_EXTENSIBLE);
