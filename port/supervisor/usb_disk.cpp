// The drive behind the USB mass-storage class: the disk "ORRERY" of the
// disk-access layer, whose callbacks reach the internal volume through the
// FatFs disk bridge, with the write rules between the host and Python and
// the auto-reload after a host write.
#include <string.h>

#include <zephyr/storage/disk_access.h>
#include <zephyr/sys/printk.h>

#include "extmod/vfs_fat.h"
#include "lib/fatfs/diskio.h"
#include "port/supervisor/usb_disk.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/flash.h"
#include "supervisor/shared/reload.h"

namespace {

bool content_write = false; // a block at or beyond the first FAT was written since the last sync
bool locked = false; // the drive holds the volume's lock bit
bool lock_checked = false; // the first status call that reached the lock step has run

int disk_init(struct disk_info *) {
    printk("Initializing disk\n");
    return 0;
}

int disk_status(struct disk_info *) {
    fs_user_mount_t *vfs = filesystem_orrery();
    if (vfs == nullptr) {
        printk("Status: No media\n");
        return DISK_STATUS_NOMEDIA;
    }
    if (!filesystem_is_writable_by_usb(vfs)) {
        printk("Status: Read-only\n");
        return DISK_STATUS_WR_PROTECT;
    }
    if (!lock_checked) {
        lock_checked = true;
        if (vfs->blockdev.flags & KEL_BLOCKDEV_FLAG_LOCKED) {
            printk("Status: Locked\n");
            return DISK_STATUS_WR_PROTECT;
        }
        vfs->blockdev.flags |= KEL_BLOCKDEV_FLAG_LOCKED;
        locked = true;
    }
    return DISK_STATUS_OK;
}

uint32_t volume_blocks(fs_user_mount_t *vfs) {
    LBA_t count = 0;
    if (disk_ioctl(&vfs->fatfs, GET_SECTOR_COUNT, &count) != RES_OK) return 0;
    return static_cast<uint32_t>(count);
}

int disk_read_blocks(struct disk_info *, uint8_t *buf, uint32_t first, uint32_t count) {
    fs_user_mount_t *vfs = filesystem_orrery();
    if (vfs == nullptr) return -EIO;
    const uint32_t total = volume_blocks(vfs);
    if (first > total || count > total - first) return -EIO;
    // A block-device error reaches the host as a failed read rather than as
    // data that was never read.
    return disk_read(&vfs->fatfs, buf, first, count) == RES_OK ? 0 : -EIO;
}

// Whether a host write replaces what decides the volume's layout: the
// partition table in block 0, or the geometry in the boot sector (the host
// formatted the drive). Blocks that keep their layout bytes (a host marking
// the volume clean or dirty) do not count.
bool layout_changes(FATFS *fs, const uint8_t *buf, uint32_t first, uint32_t count) {
    if (fs->fs_type == 0) {
        return false; // nothing is cached yet
    }
    uint8_t old[FILESYSTEM_BLOCK_SIZE];
    const auto differs = [&](LBA_t block, size_t from, size_t to) {
        if (block < first || block - first >= count) {
            return false;
        }
        const uint8_t *now = buf + (block - first) * FILESYSTEM_BLOCK_SIZE;
        return disk_read(fs, old, block, 1) != RES_OK || memcmp(old + from, now + from, to - from) != 0;
    };
    // The partition entries and signature; the BIOS parameter block (and,
    // on FAT32, its FAT size, flags, version and root cluster).
    return (fs->volbase != 0 && differs(0, 446, 512)) ||
        differs(fs->volbase, 11, fs->fs_type == FS_FAT32 ? 48 : 36);
}

int disk_write_blocks(struct disk_info *, const uint8_t *buf, uint32_t first, uint32_t count) {
    fs_user_mount_t *vfs = filesystem_orrery();
    if (vfs == nullptr) return -EIO;
    // The stack checks write protection before each command through status;
    // a write that arrives while Python may write the volume is refused here
    // too, so that the host and Python never write it at the same time.
    if (!filesystem_is_writable_by_usb(vfs)) return -EACCES;
    const uint32_t total = volume_blocks(vfs);
    if (first > total || count > total - first) return -EIO;
    autoreload_suspend(AUTORELOAD_SUSPEND_USB);
    FATFS *fs = &vfs->fatfs;
    const bool relayout = layout_changes(fs, buf, first, count);
    const bool ok = disk_write(fs, buf, first, count) == RES_OK;
    if (fs->winsect != 0 && fs->winsect >= first && fs->winsect - first < count) {
        // FatFs's cached sector must match what the host wrote.
        memcpy(fs->win, buf + (fs->winsect - first) * FILESYSTEM_BLOCK_SIZE, FILESYSTEM_BLOCK_SIZE);
    }
    if (first >= fs->fatbase) content_write = true;
    if (relayout) {
        // A new layout: FatFs reads it at its next access instead of writing
        // the new volume with the old one's geometry.
        fs->fs_type = 0;
    }
    return ok ? 0 : -EIO;
}

int disk_ioctl_request(struct disk_info *, uint8_t cmd, void *buf) {
    fs_user_mount_t *vfs = filesystem_orrery();
    switch (cmd) {
        case DISK_IOCTL_GET_SECTOR_COUNT: {
            if (vfs == nullptr) return -EIO;
            *static_cast<uint32_t *>(buf) = volume_blocks(vfs);
            return 0;
        }
        case DISK_IOCTL_GET_SECTOR_SIZE: {
            WORD size = 0;
            if (vfs == nullptr || disk_ioctl(&vfs->fatfs, GET_SECTOR_SIZE, &size) != RES_OK) return -EIO;
            *static_cast<uint32_t *>(buf) = size;
            return 0;
        }
        case DISK_IOCTL_CTRL_SYNC:
            if (vfs != nullptr) (void)disk_ioctl(&vfs->fatfs, CTRL_SYNC, nullptr);
            autoreload_resume(AUTORELOAD_SUSPEND_USB);
            if (content_write) {
                content_write = false;
                autoreload_trigger();
            }
            return 0;
        default:
            printk("Unsupported disk ioctl %02x\n", cmd);
            return -ENOTSUP;
    }
}

const struct disk_operations orrery_disk_ops = {
    disk_init,
    disk_status,
    disk_read_blocks,
    disk_write_blocks,
    disk_ioctl_request,
};

struct disk_info orrery_disk = {nullptr, USB_DISK_NAME, &orrery_disk_ops, nullptr};

} // namespace

int usb_disk_register(void) {
    content_write = false;
    return disk_access_register(&orrery_disk);
}
