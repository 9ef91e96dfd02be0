// The FAT kit's disk functions over a volume's block-device binding: the
// FATFS record's drv field is the fs_user_mount_t that owns it.
#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "lib/fatfs/diskio.h"
#include "py/runtime.h"

namespace {

// Translates the FAT kit's disk calls into requests on the block device and turns the answers back
// into kit result codes. Each entry point first recovers the volume from the FATFS record and
// refuses the call when there is none, so drv must be set before the kit touches the disk. Reads
// and writes share one error mapping, initialisation and status another that also reports whether
// Python may write.
fs_user_mount_t *mount_of(FATFS *fs) {
    return fs == nullptr ? nullptr : (fs_user_mount_t *)fs->drv;
}

// Only the negated read-only errno becomes a write-protect result; a plain 1 or another negative
// errno is a general device error.
DRESULT rw_result(int err) {
    if (err == 0) {
        return RES_OK;
    }
    return err == -KEL_EROFS ? RES_WRPRT : RES_ERROR;
}

// The status after an init or status request that answered `ret`.
DSTATUS status_from(fs_user_mount_t *vfs, kel_obj_t ret) {
    kel_int_t value = 0;
    // Both None and a null object count as success, because a device may have no ioctl to answer
    // with; an integer must be exactly 0.
    bool zero_or_none =
        ret == kel_const_none || ret == KEL_OBJ_NULL || (kel_obj_get_int_maybe(ret, &value) && value == 0);
    if (!zero_or_none) {
        return STA_NOINIT;
    }
    return kel_vfs_fat_writable(vfs) ? 0 : STA_PROTECT;
}

} // namespace

extern "C" {

DSTATUS disk_initialize(FATFS *fs) {
    fs_user_mount_t *vfs = mount_of(fs);
    if (vfs == nullptr) {
        return STA_NOINIT;
    }
    return status_from(vfs, kel_vfs_blockdev_ioctl(&vfs->blockdev, KEL_BLOCKDEV_IOCTL_INIT, 0));
}

DSTATUS disk_status(FATFS *fs) {
    fs_user_mount_t *vfs = mount_of(fs);
    if (vfs == nullptr) {
        return STA_NOINIT;
    }
    // None stands in for a successful answer, so the device is not asked and only the write
    // permission decides the status.
    return status_from(vfs, kel_const_none);
}

DRESULT disk_read(FATFS *fs, BYTE *buff, LBA_t sector, UINT count) {
    fs_user_mount_t *vfs = mount_of(fs);
    if (vfs == nullptr) {
        return RES_PARERR;
    }
    return rw_result(kel_vfs_blockdev_read(&vfs->blockdev, sector, count, buff));
}

DRESULT disk_write(FATFS *fs, const BYTE *buff, LBA_t sector, UINT count) {
    fs_user_mount_t *vfs = mount_of(fs);
    if (vfs == nullptr) {
        return RES_PARERR;
    }
    return rw_result(kel_vfs_blockdev_write(&vfs->blockdev, sector, count, buff));
}

DRESULT disk_ioctl(FATFS *fs, BYTE cmd, void *buff) {
    fs_user_mount_t *vfs = mount_of(fs);
    if (vfs == nullptr) {
        return RES_PARERR;
    }
    kel_vfs_blockdev_t *bdev = &vfs->blockdev;
    switch (cmd) {
        case CTRL_SYNC:
            kel_vfs_blockdev_ioctl(bdev, KEL_BLOCKDEV_IOCTL_SYNC, 0);
            return RES_OK;
        case GET_SECTOR_COUNT: {
            kel_obj_t ret = kel_vfs_blockdev_ioctl(bdev, KEL_BLOCKDEV_IOCTL_BLOCK_COUNT, 0);
            kel_int_t n;
            if (!kel_obj_get_int_maybe(ret, &n) || n < 0) {
                return RES_ERROR;
            }
            *(LBA_t *)buff = (LBA_t)n;
            return RES_OK;
        }
        case GET_SECTOR_SIZE: {
            kel_obj_t ret = kel_vfs_blockdev_ioctl(bdev, KEL_BLOCKDEV_IOCTL_BLOCK_SIZE, 0);
            // A device that gives no size is taken to use 512-byte sectors, since n keeps this
            // value when the answer is None or null.
            kel_int_t n = 512;
            if (ret != kel_const_none && ret != KEL_OBJ_NULL && !kel_obj_get_int_maybe(ret, &n)) {
                return RES_ERROR;
            }
            *(WORD *)buff = (WORD)n;
            bdev->block_size = (uint16_t)n;
            return RES_OK;
        }
        case GET_BLOCK_SIZE:
            *(DWORD *)buff = 1;
            return RES_OK;
        case IOCTL_INIT:
            *(DSTATUS *)buff = disk_initialize(fs);
            return RES_OK;
        case IOCTL_STATUS:
            *(DSTATUS *)buff = disk_status(fs);
            return RES_OK;
        default:
            return RES_PARERR;
    }
}

} // extern "C"
