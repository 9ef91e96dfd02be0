// The internal volume: creating and mounting it, the periodic flush, and the
// rules that decide whether Python or the USB host may write a volume.
#ifndef ORRERY_SUPERVISOR_SHARED_FILESYSTEM_H
#define ORRERY_SUPERVISOR_SHARED_FILESYSTEM_H

#include <stdbool.h>
#include <stdint.h>

struct _fs_user_mount_t;
struct kel_vfs_mount_t;

// Mounts the internal volume, formatting a new one (with its default files)
// when none is found and create_allowed, or always with force_create. Makes
// it the whole mount table. False when no volume could be had.
bool filesystem_init(bool create_allowed, bool force_create);
// A complete flush: the cached page is written back and the cache freed.
void filesystem_flush(void);
// The periodic flush: the 1 ms tick (interrupt context) counts down and
// requests a flush, which the main thread's background work carries out.
void filesystem_tick(void);
void filesystem_background(void);
// Blocks were written: starts the flush countdown's tick (once per dirty spell).
void filesystem_mark_dirty(void);
// The cached page has been written back: ends the tick request if dirty.
void filesystem_flush_done(void);

bool filesystem_present(void);
// The internal volume's mount record, or null when it is not mounted.
struct _fs_user_mount_t *filesystem_orrery(void);
// The internal volume's static mount-table entry.
struct kel_vfs_mount_t *filesystem_orrery_mount(void);
// The FAT volume serving path and, in *path_out, the rest under it; null
// when the path is not on a FAT volume.
struct _fs_user_mount_t *filesystem_for_path(const char *path, const char **path_out);

void filesystem_set_writable_by_usb(struct _fs_user_mount_t *vfs, bool usb_writable);
void filesystem_set_concurrent_write_protection(struct _fs_user_mount_t *vfs, bool protect);
void filesystem_set_ignore_write_protection(struct _fs_user_mount_t *vfs, bool ignore);
void filesystem_set_internal_writable_by_usb(bool usb_writable);
void filesystem_set_internal_concurrent_write_protection(bool protect);
bool filesystem_is_writable_by_python(struct _fs_user_mount_t *vfs);
bool filesystem_is_writable_by_usb(struct _fs_user_mount_t *vfs);

#endif // ORRERY_SUPERVISOR_SHARED_FILESYSTEM_H
