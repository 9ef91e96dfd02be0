// The run cycle's file-system access over the internal volume and the
// virtual file system.
#include "port/run_files.h"

#include <string.h>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "lib/fatfs/ff.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/objmodule.h"
#include "py/state.h"
#include "shared-module/os/__init__.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/flash.h"

namespace {

// Gives the run cycle its access to the volume, partly through the virtual file system and partly
// through FatFs directly. Lookups and directory changes take the first way and follow the current
// directory. The boot output file takes the second, straight to the internal volume, so it needs
// no VM path lookup. run_files_init has to mount the volume first; without one, the boot output
// functions do nothing.
const char kBootOutPath[] = "/boot_out.txt";

FATFS *internal_fatfs() {
    fs_user_mount_t *vfs = filesystem_orrery();
    return vfs == nullptr ? nullptr : &vfs->fatfs;
}

} // namespace

bool run_files_init(bool create_allowed, bool force_create) {
    // Whatever a previous start left in the block cache is gone, as on a reset.
    supervisor_flash_reset();
    return filesystem_init(create_allowed, force_create);
}

bool run_files_present(void) {
    return filesystem_present() && KEL_STATE_VM(vfs_mount_table) != nullptr;
}

bool run_files_is_file(const char *name) {
    return kel_vfs_import_stat(name) == KEL_IMPORT_STAT_FILE;
}

void run_files_chdir(const char *path) {
    nlr_buf_t nlr;
    // Catches an exception raised by the directory change, so it does not escape into the
    // supervisor, which has no handler around this call.
    if (nlr_push(&nlr) == 0) {
        common_hal_os_chdir(path);
        nlr_pop();
    }
    // A directory that cannot be entered leaves the current one as it was.
}

void run_files_flush(void) {
    filesystem_flush();
}

void run_files_release_heap_mounts(void) {
    kel_vfs_vm_end();
}

void run_files_start_workflow(void) {
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(true);
}

void run_files_ignore_write_protection(bool ignore) {
    fs_user_mount_t *vfs = filesystem_orrery();
    if (vfs != nullptr) {
        filesystem_set_ignore_write_protection(vfs, ignore);
    }
}

bool run_files_boot_out_matches(const char *text, size_t len) {
    FATFS *fs = internal_fatfs();
    if (fs == nullptr) {
        return true; // nowhere to write it anyway
    }
    FIL fil;
    if (f_open(fs, &fil, kBootOutPath, FA_READ) != FR_OK) {
        return false;
    }
    bool same = false;
    // Asking for one byte more than expected exposes a longer file: with len 200, a 201-byte file
    // gives got = 201 and does not match. If the buffer cannot be allocated, the answer is
    // "different".
    char *buf = (char *)m_malloc_maybe(len + 1);
    if (buf != nullptr) {
        UINT got = 0;
        same = f_read(&fil, buf, (UINT)(len + 1), &got) == FR_OK && got == len && memcmp(buf, text, len) == 0;
        m_free(buf);
    }
    (void)f_close(&fil);
    return same;
}

void run_files_boot_out_write(const char *text, size_t len) {
    FATFS *fs = internal_fatfs();
    if (fs == nullptr) {
        return;
    }
    FIL fil;
    // FA_CREATE_ALWAYS empties an existing file, so no tail of a longer old text remains.
    if (f_open(fs, &fil, kBootOutPath, FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) {
        return;
    }
    UINT written = 0;
    (void)f_write(&fil, text, (UINT)len, &written);
    (void)f_close(&fil);
    filesystem_flush();
}
