// The virtual file system: the mount table, path look-up, the current
// directory, and the calls the core and the os module make on mounted file
// systems.
#ifndef ORRERY_EXTMOD_VFS_H
#define ORRERY_EXTMOD_VFS_H

#include <stddef.h>

#include "py/obj.h"
#include "py/objmodule.h"
#include "py/stream.h"

// Mount-table entry. User mounts live on the collected heap; the built-in
// volume's entry is static. New entries go to the head, so "/" is last.
typedef struct kel_vfs_mount_t {
    const char *str; // absolute mount path
    size_t len;
    kel_obj_t obj;
    struct kel_vfs_mount_t *next;
} kel_vfs_mount_t;

// Look-up results besides a mount entry: the root "/" itself, and no mount.
#define KEL_VFS_ROOT ((kel_vfs_mount_t *)0)
#define KEL_VFS_NONE ((kel_vfs_mount_t *)1)

// Error numbers the file system layer reports (EINVAL is in py/stream.h).
enum {
    KEL_EPERM = 1,
    KEL_ENOENT = 2,
    KEL_EIO = 5,
    KEL_ENOMEM = 12,
    KEL_EACCES = 13,
    KEL_EBUSY = 16,
    KEL_EEXIST = 17,
    KEL_ENODEV = 19,
    KEL_ENOTDIR = 20,
    KEL_EISDIR = 21,
    KEL_EMFILE = 24,
    KEL_ENOSPC = 28,
    KEL_EROFS = 30,
    KEL_ETIMEDOUT = 116,
};

// Stat mode bits.
#define KEL_S_IFDIR (0x4000)
#define KEL_S_IFREG (0x8000)

// The mount serving path and, in *path_out, the rest of the path under it
// (the whole path for relative paths on the current mount, and for the root
// and unserved paths).
kel_vfs_mount_t *kel_vfs_lookup_path(const char *path, const char **path_out);

// Removes a mount by path text or file-system object; OSError(EINVAL) when
// none matches.
void kel_vfs_umount(kel_obj_t mnt_in);
// Calls method of the file system serving path_in (args[0] is the path and is
// replaced by the rest under the mount). Root: EPERM; no mount: ENODEV.
kel_obj_t kel_vfs_proxy_call(kel_vfs_mount_t *vfs, qstr method, size_t n_args, const kel_obj_t *args);

// KEL_IMPORT_STAT_NO_EXIST / _DIR / _FILE for path.
int kel_vfs_import_stat(const char *path);

// open(file, mode="r", buffering=-1, encoding=None).
kel_obj_t kel_vfs_open(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args);

// A new absolute path text for path (collected heap, no collection).
const char *common_hal_os_path_abspath(const char *path);

// At the start of a VM run: the current directory is "/" again.
void kel_vfs_vm_start(void);
// At the end of a VM run: mounts whose entry lies on the collected heap are
// dropped; the current mount becomes the last remaining entry.
void kel_vfs_vm_end(void);

// Adds a mount entry for obj at the absolute path (static text), at the head.
void kel_vfs_mount_add(kel_vfs_mount_t *entry);

#endif // ORRERY_EXTMOD_VFS_H
