// The os module's file functions: each makes its path absolute, finds the
// mount that serves it and calls that file system's method with the rest.
#include "shared-module/os/__init__.h"

#include <string.h>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/state.h"

namespace {

kel_obj_t str_of(const char *s) {
    return kel_obj_new_str(s, strlen(s));
}

// The "/" mount: the last entry of the table, when it is at "/".
kel_vfs_mount_t *root_mount() {
    kel_vfs_mount_t *m = KEL_STATE_VM(vfs_mount_table);
    while (m != nullptr && m->next != nullptr) {
        m = m->next;
    }
    // A length of 1 means the mount path is just "/". An empty table also ends here, as null.
    return m != nullptr && m->len == 1 ? m : nullptr;
}

// Keeps a heap block alive up to this point. The collector honours only
// pointers to the start of a block, and the rest of a path under a mount
// points into the middle of its absolute path.
inline void keep_alive(const void *p) {
    // An empty instruction that takes p as input: it does no work, but the compiler must keep p
    // available until this point.
    __asm__ volatile("" : : "g"(p) : "memory");
}

// The absolute form of a path, the mount serving it and the rest under it.
struct resolved_t {
    // rest points into abs, so a caller must hold abs with keep_alive until rest has been turned
    // into a string object. vfs may also be KEL_VFS_NONE or KEL_VFS_ROOT, markers that must not be
    // dereferenced as mounts.
    const char *abs;
    const char *rest;
    kel_vfs_mount_t *vfs;
};

resolved_t resolve(const char *path) {
    resolved_t r;
    r.abs = common_hal_os_path_abspath(path);
    r.vfs = kel_vfs_lookup_path(r.abs, &r.rest);
    return r;
}

// Hands vfs on unchecked, markers included; callers that treat a marker specially do so before
// calling.
kel_obj_t call1(kel_vfs_mount_t *vfs, qstr method, const char *rest) {
    kel_obj_t arg = str_of(rest);
    return kel_vfs_proxy_call(vfs, method, 1, &arg);
}

} // namespace

void common_hal_os_chdir(const char *path) {
    const char *abs = common_hal_os_path_abspath(path);
    KEL_STATE_VM(cwd_path) = str_of(abs);
    const char *rest;
    kel_vfs_mount_t *vfs = kel_vfs_lookup_path(abs, &rest);
    KEL_STATE_VM(vfs_cur) = vfs == KEL_VFS_NONE ? nullptr : vfs;
    if (vfs == KEL_VFS_NONE) {
        kel_raise_OSError(KEL_ENODEV);
    }
    if (vfs == KEL_VFS_ROOT) {
        // A file system mounted at "/" is told to go to its own top directory too. With none
        // mounted there, nobody needs telling.
        kel_vfs_mount_t *root = root_mount();
        if (root != nullptr) {
            call1(root, KEL_QSTR_chdir, "/");
        }
        return;
    }
    // Trailing slashes off the rest ("/" stays).
    size_t len = strlen(rest);
    // A rest of "/lib//" is cut to "/lib", while the len > 1 test keeps a lone "/" from becoming
    // empty.
    while (len > 1 && rest[len - 1] == '/') {
        len--;
    }
    kel_obj_t arg = kel_obj_new_str(rest, len);
    keep_alive(abs);
    kel_vfs_proxy_call(vfs, KEL_QSTR_chdir, 1, &arg);
}

kel_obj_t common_hal_os_getcwd(void) {
    // The path is unset until the first chdir, and "/" stands in for it.
    if (KEL_STATE_VM(cwd_path) == KEL_OBJ_NULL) {
        return KEL_OBJ_NEW_QSTR(KEL_QSTR__slash_);
    }
    return KEL_STATE_VM(cwd_path);
}

kel_obj_t common_hal_os_listdir(const char *path) {
    resolved_t r = resolve(path);
    kel_vfs_mount_t *vfs = r.vfs;
    const char *rest = r.rest;
    if (vfs == KEL_VFS_ROOT) {
        // The root marker is replaced by the real mount at "/", if there is one; otherwise the
        // listing is empty.
        vfs = root_mount();
        rest = "/";
        if (vfs == nullptr) {
            return kel_obj_new_list(0, nullptr);
        }
    }
    kel_obj_t iter = call1(vfs, KEL_QSTR_ilistdir, rest);
    keep_alive(r.abs);
    kel_obj_t names = kel_obj_new_list(0, nullptr);
    kel_obj_t item;
    while ((item = kel_iternext(iter)) != KEL_OBJ_STOP_ITERATION) {
        size_t n;
        kel_obj_t *fields;
        kel_obj_get_array(item, &n, &fields);
        // The first field of each entry is its name; the others are dropped.
        kel_obj_list_append(names, fields[0]);
        // Lets pending background work run between entries, so a long directory does not hold it
        // up.
        background_callback_run_all();
    }
    return names;
}

void common_hal_os_mkdir(const char *path) {
    resolved_t r = resolve(path);
    kel_vfs_mount_t *vfs = r.vfs;
    const char *rest = r.rest;
    // KEL_VFS_NONE is ruled out before vfs->len is read, since it is no real mount. With a mount
    // at "/sd", making "/sd" leaves the rest "/" and raises EEXIST, while "/sd/a" goes on to the
    // file system.
    if (vfs == KEL_VFS_ROOT || (vfs != KEL_VFS_NONE && vfs->len > 1 && strcmp(rest, "/") == 0)) {
        kel_raise_OSError(KEL_EEXIST); // "/" or another mount's mount point
    }
    call1(vfs, KEL_QSTR_mkdir, rest);
    keep_alive(r.abs);
}

void common_hal_os_remove(const char *path) {
    resolved_t r = resolve(path);
    kel_vfs_mount_t *vfs = r.vfs;
    const char *rest = r.rest;
    call1(vfs, KEL_QSTR_remove, rest);
    keep_alive(r.abs);
}

void common_hal_os_rename(const char *old_path, const char *new_path) {
    resolved_t from = resolve(old_path);
    resolved_t to = resolve(new_path);
    // One file system's rename cannot move data to another, so "/a" to "/sd/a" raises EPERM when
    // "/sd" is its own mount.
    if (from.vfs != to.vfs) {
        kel_raise_OSError(KEL_EPERM);
    }
    kel_obj_t args[2] = {str_of(from.rest), str_of(to.rest)};
    // Both rests are string objects by now, so the absolute paths may be released before the call.
    keep_alive(from.abs);
    keep_alive(to.abs);
    kel_vfs_proxy_call(from.vfs, KEL_QSTR_rename, 2, args);
}

void common_hal_os_rmdir(const char *path) {
    resolved_t r = resolve(path);
    kel_vfs_mount_t *vfs = r.vfs;
    const char *rest = r.rest;
    call1(vfs, KEL_QSTR_rmdir, rest);
    keep_alive(r.abs);
}

kel_obj_t common_hal_os_stat(const char *path) {
    resolved_t r = resolve(path);
    kel_vfs_mount_t *vfs = r.vfs;
    if (vfs == KEL_VFS_ROOT) {
        // The root directory has a result even with nothing mounted at "/": a 10-item tuple whose
        // first item marks a directory and whose others are 0.
        kel_obj_t items[10];
        for (kel_obj_t &item : items) {
            item = KEL_OBJ_NEW_SMALL_INT(0);
        }
        items[0] = KEL_OBJ_NEW_SMALL_INT(KEL_S_IFDIR);
        return kel_obj_new_tuple(10, items);
    }
    kel_obj_t result = call1(vfs, KEL_QSTR_stat, r.rest);
    keep_alive(r.abs);
    return result;
}

kel_obj_t common_hal_os_statvfs(const char *path) {
    resolved_t r = resolve(path);
    kel_vfs_mount_t *vfs = r.vfs;
    const char *rest = r.rest;
    if (vfs == KEL_VFS_ROOT) {
        // Asks the mount at "/" for its figures. Without one the answer is ten items, all 0 but
        // the last.
        vfs = root_mount();
        if (vfs == nullptr) {
            kel_obj_t items[10];
            for (kel_obj_t &item : items) {
                item = KEL_OBJ_NEW_SMALL_INT(0);
            }
            items[9] = KEL_OBJ_NEW_SMALL_INT(96);
            return kel_obj_new_tuple(10, items);
        }
        rest = "/";
    }
    kel_obj_t result = call1(vfs, KEL_QSTR_statvfs, rest);
    keep_alive(r.abs);
    return result;
}

void common_hal_os_utime(const char *path, kel_obj_t times) {
    resolved_t r = resolve(path);
    // times is passed through untouched, so its form is for the file system's utime to judge.
    kel_obj_t args[2] = {str_of(r.rest), times};
    keep_alive(r.abs);
    kel_vfs_proxy_call(r.vfs, KEL_QSTR_utime, 2, args);
}

void common_hal_os_sync(void) {
    for (kel_vfs_mount_t *m = KEL_STATE_VM(vfs_mount_table); m != nullptr; m = m->next) {
        // The type test must come before the cast, because just a FAT mount's object is read as
        // fs_user_mount_t here. Other kinds of mount are passed over.
        if (kel_obj_is_type(m->obj, &kel_fat_vfs_type)) {
            kel_vfs_blockdev_ioctl(
                &KEL_OBJ_TO_PTR<fs_user_mount_t>(m->obj)->blockdev, KEL_BLOCKDEV_IOCTL_SYNC, 0);
        }
    }
}
