// The FAT file-system object (`VfsFat`), its block-device binding and its
// file objects.
#ifndef ORRERY_EXTMOD_VFS_FAT_H
#define ORRERY_EXTMOD_VFS_FAT_H

#include <stdint.h>

#include "lib/fatfs/ff.h"
#include "py/obj.h"

// Flag bits of kel_vfs_blockdev_t.flags.
#define KEL_BLOCKDEV_FLAG_NATIVE (0x0001) // native read/write functions
#define KEL_BLOCKDEV_FLAG_FREE_OBJ (0x0002) // created by the constructor
#define KEL_BLOCKDEV_FLAG_HAVE_IOCTL (0x0004)
#define KEL_BLOCKDEV_FLAG_NO_FILESYSTEM (0x0008) // no file system found yet
#define KEL_BLOCKDEV_FLAG_USB_WRITABLE (0x0010) // the USB host owns writing
#define KEL_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED (0x0020)
#define KEL_BLOCKDEV_FLAG_LOCKED (0x0040) // locked by the USB drive
#define KEL_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION (0x0080)

// Block-device requests (ioctl numbers).
enum {
    KEL_BLOCKDEV_IOCTL_INIT = 1,
    KEL_BLOCKDEV_IOCTL_DEINIT = 2,
    KEL_BLOCKDEV_IOCTL_SYNC = 3,
    KEL_BLOCKDEV_IOCTL_BLOCK_COUNT = 4,
    KEL_BLOCKDEV_IOCTL_BLOCK_SIZE = 5,
    KEL_BLOCKDEV_IOCTL_BLOCK_ERASE = 6,
};

// Native block functions: 0 on success, else an error (1 or a negative errno).
typedef int (*kel_vfs_native_rw_t)(void *data, uint8_t *buf, uint32_t block, uint32_t count);
// Handles a request (KEL_BLOCKDEV_IOCTL_*); true when handled, with *out set
// for the count and size requests.
typedef bool (*kel_vfs_native_ioctl_t)(void *data, size_t cmd, uint32_t *out);

// How the file system reaches its block device: Python methods bound to the
// device object, or (KEL_BLOCKDEV_FLAG_NATIVE) native functions and their data.
typedef struct _kel_vfs_blockdev_t {
    uint16_t flags;
    uint16_t block_size;
    kel_obj_t readblocks[2]; // method, self
    kel_obj_t writeblocks[2]; // method, self; null when absent (write-protected)
    kel_obj_t ioctl[2]; // ioctl, or with no ioctl: count
    kel_obj_t sync[2]; // sync when there is no ioctl (may be null)
    kel_vfs_native_rw_t native_read;
    kel_vfs_native_rw_t native_write;
    kel_vfs_native_ioctl_t native_ioctl;
    void *native_data;
} kel_vfs_blockdev_t;

// A FAT volume object (type VfsFat).
typedef struct _fs_user_mount_t {
    kel_obj_base_t base;
    kel_vfs_blockdev_t blockdev;
    FATFS fatfs;
    int8_t lock_count;
} fs_user_mount_t;

extern const kel_obj_type_t kel_fat_vfs_type;
extern const kel_obj_type_t kel_type_vfs_fat_fileio;
extern const kel_obj_type_t kel_type_vfs_fat_textio;

// Raises OSError with the error number of a FatFs result.
NORETURN void kel_raise_OSError_fresult(FRESULT res);
int kel_vfs_fat_fresult_to_errno(FRESULT res);

// Opens path (on vfs) with a mode text; the new file object.
kel_obj_t kel_vfs_fat_file_open(fs_user_mount_t *vfs, kel_obj_t path, const char *mode);

// Block-device calls (blockdev binding): 0 on success, else an error code.
void kel_vfs_blockdev_init(kel_vfs_blockdev_t *self, kel_obj_t bdev);
int kel_vfs_blockdev_read(kel_vfs_blockdev_t *self, uint32_t block, uint32_t count, uint8_t *buf);
int kel_vfs_blockdev_write(kel_vfs_blockdev_t *self, uint32_t block, uint32_t count, const uint8_t *buf);
// The request's result: a small int, None (KEL_OBJ_NULL without an ioctl), or
// for native devices the handled value (or None when not handled).
kel_obj_t kel_vfs_blockdev_ioctl(kel_vfs_blockdev_t *self, uintptr_t cmd, uintptr_t arg);

// True when Python may write to the volume.
bool kel_vfs_fat_writable(fs_user_mount_t *vfs);

#endif // ORRERY_EXTMOD_VFS_FAT_H
