// The virtual file system: the mount table, path look-up, absolute paths,
// calls forwarded to the mounted file systems, opening files and the import
// status query of the core.
#include "extmod/vfs.h"

#include <string.h>

#include "extmod/vfs_fat.h"
#include "py/argcheck.h"
#include "py/gc.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/state.h"

namespace {

// The rest of path under a mount entry of path length len (not "/"), or null
// when the entry does not serve the path. path has no leading "/".
const char *match_mount(const kel_vfs_mount_t *m, const char *path) {
    // The mount path's leading "/" is left out on both sides. For "/sd" len is 3 and n is 2, so
    // "sd/a.txt" gives "/a.txt", "sd" gives "/", and "sdx" gives null because path[2] is "x".
    size_t n = m->len - 1;
    // A path shorter than n already differs at its terminator, so path[n] is read only when it
    // lies inside the text.
    if (strncmp(path, m->str + 1, n) != 0) {
        return nullptr;
    }
    if (path[n] == '\0') {
        return "/";
    }
    return path[n] == '/' ? path + n : nullptr;
}

} // namespace

// A relative path goes straight to the current mount without a walk of the table. With no current
// mount it is looked up as if it started at "/".
kel_vfs_mount_t *kel_vfs_lookup_path(const char *path, const char **path_out) {
    *path_out = path; // also for the root and for unserved paths
    if (path[0] != '/' && KEL_STATE_VM(vfs_cur) != nullptr) {
        return KEL_STATE_VM(vfs_cur);
    }
    const char *p = path[0] == '/' ? path + 1 : path;
    // Both "" and "/" end here, even when a file system is mounted at "/", so callers must handle
    // KEL_VFS_ROOT separately.
    if (*p == '\0') {
        return KEL_VFS_ROOT;
    }
    for (kel_vfs_mount_t *m = KEL_STATE_VM(vfs_mount_table); m != nullptr; m = m->next) {
        // The "/" mount takes every path that gets this far, so an entry behind it could not be
        // reached.
        if (m->len == 1) {
            return m; // the whole path, with its leading "/" if it had one
        }
        const char *rest = match_mount(m, p);
        if (rest != nullptr) {
            *path_out = rest;
            return m;
        }
    }
    return KEL_VFS_NONE;
}

// The entry itself is linked in, so it must stay alive while it is in the table. The look-up
// starts at the head: "/sd/a" added after "/sd" is tried first and gets "/sd/a/x".
void kel_vfs_mount_add(kel_vfs_mount_t *entry) {
    entry->next = KEL_STATE_VM(vfs_mount_table);
    KEL_STATE_VM(vfs_mount_table) = entry;
}

void kel_vfs_vm_start(void) {
    // Null stands for "/" here; common_hal_os_path_abspath fills in the real text on first use.
    KEL_STATE_VM(cwd_path) = KEL_OBJ_NULL;
    KEL_STATE_VM(vfs_cur) = nullptr;
    kel_vfs_mount_t *root = KEL_STATE_VM(vfs_mount_table);
    while (root != nullptr && root->next != nullptr) {
        root = root->next;
    }
    // A FAT volume keeps a current directory of its own, which would otherwise carry over from the
    // run before.
    if (root != nullptr && kel_obj_is_type(root->obj, &kel_fat_vfs_type)) {
        (void)f_chdir(&KEL_OBJ_TO_PTR<fs_user_mount_t>(root->obj)->fatfs, "/");
    }
}

// Heap entries are only unlinked; their umount method is not called. After an unlink the link
// stays where it is, so that the entry which moved up is tested next.
void kel_vfs_vm_end(void) {
    kel_vfs_mount_t **link = &KEL_STATE_VM(vfs_mount_table);
    kel_vfs_mount_t *last = nullptr;
    while (*link != nullptr) {
        if (gc_ptr_on_heap(*link)) {
            *link = (*link)->next;
        } else {
            last = *link;
            link = &(*link)->next;
        }
    }
    // Null when the table is empty. Otherwise relative paths now resolve on this mount until
    // kel_vfs_vm_start clears it.
    KEL_STATE_VM(vfs_cur) = last;
    KEL_STATE_VM(cwd_path) = KEL_OBJ_NULL;
}

void kel_vfs_umount(kel_obj_t mnt_in) {
    const char *path = nullptr;
    size_t len = 0;
    if (kel_obj_is_str(mnt_in)) {
        path = kel_obj_str_get_data(mnt_in, &len);
    }
    for (kel_vfs_mount_t **link = &KEL_STATE_VM(vfs_mount_table); *link != nullptr; link = &(*link)->next) {
        kel_vfs_mount_t *m = *link;
        // Text must match in full length, so "/sd/" does not find the mount "/sd". An object is
        // compared by identity, and the entry nearest the head goes first if it is mounted twice.
        bool match = path != nullptr ? (m->len == len && memcmp(m->str, path, len) == 0) : m->obj == mnt_in;
        if (!match) {
            continue;
        }
        *link = m->next;
        // The current mount must not keep pointing at an entry that has left the table.
        if (KEL_STATE_VM(vfs_cur) == m) {
            KEL_STATE_VM(vfs_cur) = nullptr;
        }
        kel_obj_t dest[2];
        // Called last, so the table is already consistent if the file system's umount raises.
        kel_load_method(m->obj, KEL_QSTR_umount, dest);
        kel_call_method_n_kw(0, 0, dest);
        return;
    }
    kel_raise_OSError(KEL_EINVAL);
}

kel_obj_t kel_vfs_proxy_call(kel_vfs_mount_t *vfs, qstr method, size_t n_args, const kel_obj_t *args) {
    // The two special results are the addresses 0 and 1, so they must be sorted out before
    // vfs->obj is read.
    if (vfs == KEL_VFS_ROOT) {
        kel_raise_OSError(KEL_EPERM);
    }
    if (vfs == KEL_VFS_NONE) {
        kel_raise_OSError(KEL_ENODEV);
    }
    // Slots 0 and 1 receive the method and its self, and the arguments follow from slot 2. A path
    // in args is passed on as it is; callers put in the rest they got from kel_vfs_lookup_path.
    kel_obj_t call[2 + 4];
    kel_load_method(vfs->obj, method, call);
    for (size_t i = 0; i < n_args && i < 4; i++) {
        call[2 + i] = args[i];
    }
    return kel_call_method_n_kw(n_args, 0, call);
}

int kel_vfs_import_stat(const char *path) {
    const char *rest;
    kel_vfs_mount_t *vfs = kel_vfs_lookup_path(path, &rest);
    if (vfs == KEL_VFS_ROOT || vfs == KEL_VFS_NONE) {
        return KEL_IMPORT_STAT_NO_EXIST;
    }
    // FatFs is asked directly here, which needs no Python objects and raises nothing.
    if (kel_obj_is_type(vfs->obj, &kel_fat_vfs_type)) {
        FILINFO fno;
        FRESULT res = f_stat(&KEL_OBJ_TO_PTR<fs_user_mount_t>(vfs->obj)->fatfs, rest, &fno);
        if (res != FR_OK) {
            return KEL_IMPORT_STAT_NO_EXIST;
        }
        return (fno.fattrib & AM_DIR) ? KEL_IMPORT_STAT_DIR : KEL_IMPORT_STAT_FILE;
    }
    // Another file system: its stat() under a guard; any exception means none.
    kel_int_t mode = -1;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kel_obj_t arg = kel_obj_new_str(rest, strlen(rest));
        kel_obj_t st = kel_vfs_proxy_call(vfs, KEL_QSTR_stat, 1, &arg);
        size_t n;
        kel_obj_t *items;
        kel_obj_get_array(st, &n, &items);
        // The mode is the first item of a stat result. An empty result, or an exception before
        // this assignment, leaves the -1 that means no such entry.
        mode = n > 0 ? kel_obj_get_int(items[0]) : -1;
        nlr_pop();
    }
    if (mode < 0) {
        return KEL_IMPORT_STAT_NO_EXIST;
    }
    return (mode & KEL_S_IFDIR) ? KEL_IMPORT_STAT_DIR : KEL_IMPORT_STAT_FILE;
}

kel_obj_t kel_vfs_open(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    // The order must match that of the allowed table, since these constants index the parsed
    // values.
    enum { ARG_file, ARG_mode, ARG_buffering, ARG_encoding };
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_file, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_mode, KEL_ARG_OBJ, {.u_obj = KEL_OBJ_NEW_QSTR(KEL_QSTR_r)}},
        {KEL_QSTR_buffering, KEL_ARG_INT, {.u_int = -1}},
        {KEL_QSTR_encoding, KEL_ARG_OBJ, {.u_obj = kel_const_none}},
    };
    kel_arg_val_t vals[4];
    kel_arg_parse_all(n_args, args, kw_args, 4, allowed, vals);
    kel_obj_t file = vals[ARG_file].u_obj;
    if (!kel_obj_is_str(file)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("expected a path, not '%q'"), kel_obj_get_type_qstr(file));
    }
    if (!kel_obj_is_str(vals[ARG_mode].u_obj)) {
        kel_arg_error_invalid(KEL_QSTR_mode);
    }
    const char *rest;
    kel_vfs_mount_t *vfs = kel_vfs_lookup_path(kel_obj_str_get_str(file), &rest);
    // Tested here so that opening "/" reports EISDIR and not the EPERM of kel_vfs_proxy_call,
    // which still raises ENODEV for an unserved path.
    if (vfs == KEL_VFS_ROOT) {
        kel_raise_OSError(KEL_EISDIR);
    }
    kel_obj_t call_args[2] = {kel_obj_new_str(rest, strlen(rest)), vals[ARG_mode].u_obj};
    return kel_vfs_proxy_call(vfs, KEL_QSTR_open, 2, call_args);
}

const char *common_hal_os_path_abspath(const char *path) {
    if (KEL_STATE_VM(cwd_path) == KEL_OBJ_NULL) {
        KEL_STATE_VM(cwd_path) = KEL_OBJ_NEW_QSTR(KEL_QSTR__slash_);
    }
    size_t cwd_len;
    const char *cwd = kel_obj_str_get_data(KEL_STATE_VM(cwd_path), &cwd_len);
    size_t path_len = strlen(path);
    bool relative = path[0] != '/';
    // The extra byte is for a joining "/": "/lib" and "a.py" need 4 + 1 + 4. It stays unused when
    // the directory already ends in "/".
    size_t len = relative ? cwd_len + 1 + path_len : path_len;
    char *buf = (char *)m_malloc_without_collect(len + 1);
    if (buf == nullptr) {
        kel_raise_OSError(KEL_ENOMEM);
    }
    size_t n = 0;
    if (relative) {
        memcpy(buf, cwd, cwd_len);
        n = cwd_len;
        if (n == 0 || buf[n - 1] != '/') {
            buf[n++] = '/';
        }
    }
    memcpy(buf + n, path, path_len);
    n += path_len;
    buf[n] = '\0';

    // Normalise only when a ".." component is present.
    bool has_dotdot = false;
    // The bound keeps buf[i + 3] at or before the terminator. Without a ".." the text is returned
    // as joined, so "/a/./b" stays as it is.
    for (size_t i = 0; i + 2 < n; i++) {
        if (buf[i] == '/' && buf[i + 1] == '.' && buf[i + 2] == '.' &&
            (buf[i + 3] == '/' || buf[i + 3] == '\0')) {
            has_dotdot = true;
            break;
        }
    }
    if (!has_dotdot) {
        return buf;
    }
    // The path is rewritten in place, with i reading and out writing. out never passes the start
    // of the component being read, so no unread text is overwritten. "/a/bc/../d" grows to
    // "/a/bc", shrinks to "/a/" and ends as "/a/d".
    size_t out = 1; // keeps the leading "/"
    size_t i = 1;
    while (i <= n) {
        size_t start = i;
        while (i < n && buf[i] != '/') {
            i++;
        }
        size_t clen = i - start;
        i++; // past the "/" (or the end)
        if (clen == 0 || (clen == 1 && buf[start] == '.')) {
            continue;
        }
        if (clen == 2 && buf[start] == '.' && buf[start + 1] == '.') {
            // At the root there is nothing to drop, so "/../a" becomes "/a".
            if (out > 1) {
                out--; // the "/" before the previous component
                while (out > 1 && buf[out - 1] != '/') {
                    out--;
                }
            }
            continue;
        }
        if (out > 1 && buf[out - 1] != '/') {
            buf[out++] = '/';
        }
        memmove(buf + out, buf + start, clen);
        out += clen;
    }
    // A final ".." leaves the separator behind: "/a/b/.." stands at "/a/" here and becomes "/a".
    if (out > 1 && buf[out - 1] == '/') {
        out--;
    }
    buf[out] = '\0';
    return buf;
}
