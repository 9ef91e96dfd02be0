// The internal volume: mounting (or creating, with its default files) the
// FAT volume on the flash block device, the periodic flush, and the rules
// for who may write a volume.
#include "supervisor/shared/filesystem.h"

#include <string.h>

#include <zephyr/drivers/hwinfo.h>
#include <zephyr/random/random.h>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/state.h"
#include "supervisor/shared/flash.h"
#include "supervisor/shared/tick.h"

// The 1 ms tick requests of the time base, referenced weakly: a program
// without the time base (a unit test of the core) links without it and has
// no periodic flush.
extern "C++" {
__attribute__((weak)) void supervisor_enable_tick(void);
__attribute__((weak)) void supervisor_disable_tick(void);
}

namespace {

fs_user_mount_t _orrery_usermount;
kel_vfs_mount_t _orrery_vfs;
bool present = false;

// Periodic flush state. The tick handler only counts down and requests.
volatile bool filesystem_dirty = false;
volatile uint32_t filesystem_flush_interval_ms = 1000;
volatile bool filesystem_flush_requested = false;

constexpr uint32_t FLUSH_INTERVAL_MS = 1000;

// Creates path with the given contents (create-always, write access); the
// result of writing is ignored, as for every default file.
void make_file(FATFS *fs, const char *path, const char *contents) {
    FIL fp;
    if (f_open(fs, &fp, path, FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) {
        return;
    }
    UINT written;
    (void)f_write(&fp, contents, (UINT)strlen(contents), &written);
    (void)f_close(&fp);
}

// Formats the volume and fills it with the default files; false on a fatal step.
bool create_volume(FATFS *fs) {
    uint8_t work[FF_MAX_SS];
    if (f_mkfs(fs, FM_ANY, 0, work, sizeof work) != FR_OK) {
        return false;
    }
    supervisor_flash_flush();
    if (f_setlabel(fs, "ORRERY") != FR_OK) {
        return false;
    }
    if (f_mkdir(fs, "/.fseventsd") != FR_OK) {
        return false;
    }
    make_file(fs, "/.fseventsd/no_log", "");
    make_file(fs, "/.metadata_never_index", "");
    make_file(fs, "/.Trashes", "");
    make_file(fs, "/.Trash-1000", "");
    (void)f_mkdir(fs, "/sd");
    make_file(fs, "/sd/placeholder.txt", "SD cards mounted at /sd will hide this file from Python.\n");
    make_file(fs, "/settings.toml", "");
    make_file(fs, "/code.py", "print(\"Hello World!\")\n");
    if (f_mkdir(fs, "/lib") != FR_OK) {
        return false;
    }
    supervisor_flash_flush();
    return true;
}

void set_flag(fs_user_mount_t *vfs, uint16_t flag, bool on) {
    if (on) {
        vfs->blockdev.flags |= flag;
    } else {
        vfs->blockdev.flags &= (uint16_t)~flag;
    }
}

} // namespace

bool filesystem_init(bool create_allowed, bool force_create) {
    fs_user_mount_t *vfs = &_orrery_usermount;
    memset(vfs, 0, sizeof *vfs);
    supervisor_flash_init_vfs(vfs);
    present = false;

    FRESULT res = f_mount(&vfs->fatfs);
    bool create;
    if (res == FR_NO_FILESYSTEM) {
        create = create_allowed || force_create;
        if (!create) {
            return false;
        }
    } else if (res != FR_OK) {
        if (!force_create) {
            return false;
        }
        create = true;
    } else {
        create = force_create;
    }
    if (create && !create_volume(&vfs->fatfs)) {
        return false;
    }

    _orrery_vfs.str = "/";
    _orrery_vfs.len = 1;
    _orrery_vfs.obj = KEL_OBJ_FROM_PTR(vfs);
    _orrery_vfs.next = nullptr;
    KEL_STATE_VM(vfs_mount_table) = &_orrery_vfs;
    KEL_STATE_VM(vfs_cur) = &_orrery_vfs;
    present = true;
    return true;
}

void filesystem_flush(void) {
    filesystem_flush_interval_ms = FLUSH_INTERVAL_MS;
    supervisor_flash_flush();
    supervisor_flash_release_cache();
}

void filesystem_mark_dirty(void) {
    if (!filesystem_dirty) {
        if (&supervisor_enable_tick != nullptr) {
            supervisor_enable_tick();
        }
        filesystem_dirty = true;
    }
}

void filesystem_flush_done(void) {
    if (filesystem_dirty) {
        if (&supervisor_disable_tick != nullptr) {
            supervisor_disable_tick();
        }
        filesystem_dirty = false;
    }
}

void filesystem_tick(void) {
    uint32_t left = filesystem_flush_interval_ms;
    if (left == 0) {
        return;
    }
    if (left == 1) {
        filesystem_flush_requested = true;
        filesystem_flush_interval_ms = FLUSH_INTERVAL_MS;
    } else {
        filesystem_flush_interval_ms = left - 1;
    }
}

void filesystem_background(void) {
    if (filesystem_flush_requested) {
        filesystem_flush_interval_ms = FLUSH_INTERVAL_MS;
        supervisor_flash_flush();
        filesystem_flush_requested = false;
    }
}

bool filesystem_present(void) {
    return present;
}

fs_user_mount_t *filesystem_orrery(void) {
    return present ? &_orrery_usermount : nullptr;
}

kel_vfs_mount_t *filesystem_orrery_mount(void) {
    return &_orrery_vfs;
}

fs_user_mount_t *filesystem_for_path(const char *path, const char **path_out) {
    kel_vfs_mount_t *vfs = kel_vfs_lookup_path(path, path_out);
    if (vfs == KEL_VFS_NONE) {
        return nullptr;
    }
    if (vfs == KEL_VFS_ROOT) {
        // The root itself: the "/" mount, the last entry of the table.
        vfs = KEL_STATE_VM(vfs_mount_table);
        while (vfs != nullptr && vfs->next != nullptr) {
            vfs = vfs->next;
        }
        if (vfs == nullptr || vfs->len != 1) {
            return nullptr;
        }
        *path_out = "/";
    }
    if (!kel_obj_is_type(vfs->obj, &kel_fat_vfs_type)) {
        return nullptr;
    }
    return KEL_OBJ_TO_PTR<fs_user_mount_t>(vfs->obj);
}

void filesystem_set_writable_by_usb(fs_user_mount_t *vfs, bool usb_writable) {
    set_flag(vfs, KEL_BLOCKDEV_FLAG_USB_WRITABLE, usb_writable);
}

void filesystem_set_concurrent_write_protection(fs_user_mount_t *vfs, bool protect) {
    set_flag(vfs, KEL_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED, protect);
}

void filesystem_set_ignore_write_protection(fs_user_mount_t *vfs, bool ignore) {
    set_flag(vfs, KEL_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION, ignore);
}

void filesystem_set_internal_writable_by_usb(bool usb_writable) {
    filesystem_set_writable_by_usb(&_orrery_usermount, usb_writable);
}

void filesystem_set_internal_concurrent_write_protection(bool protect) {
    filesystem_set_concurrent_write_protection(&_orrery_usermount, protect);
}

bool filesystem_is_writable_by_python(fs_user_mount_t *vfs) {
    uint16_t flags = vfs->blockdev.flags;
    return (flags & (KEL_BLOCKDEV_FLAG_USB_WRITABLE | KEL_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED)) !=
        (KEL_BLOCKDEV_FLAG_USB_WRITABLE | KEL_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED) ||
        (flags & KEL_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION) != 0;
}

bool filesystem_is_writable_by_usb(fs_user_mount_t *vfs) {
    uint16_t flags = vfs->blockdev.flags;
    return (flags & KEL_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED) == 0 ||
        (flags & (KEL_BLOCKDEV_FLAG_USB_WRITABLE | KEL_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION)) != 0;
}

// Every time stamp written: 2016-09-01 16:43:34 (the board has no clock).
extern "C" DWORD get_fattime(void) {
    return 0x49218571;
}

// The volume serial number: 4 random bytes, or the start of the unique ID.
extern "C" DWORD make_volid(void) {
    uint8_t id[4] = {0, 0, 0, 0};
    sys_rand_get(id, sizeof id);
    DWORD v = (DWORD)id[0] | (DWORD)id[1] << 8 | (DWORD)id[2] << 16 | (DWORD)id[3] << 24;
    if (v == 0 && hwinfo_get_device_id(id, sizeof id) > 0) {
        v = (DWORD)id[0] | (DWORD)id[1] << 8 | (DWORD)id[2] << 16 | (DWORD)id[3] << 24;
    }
    return v;
}
