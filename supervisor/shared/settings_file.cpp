// The board's settings reader: "/settings.toml" opened read-only directly
// through FatFs on the internal volume's file-system record (not through the
// mount table), read one byte at a time.
#include "supervisor/shared/settings.h"

#include "extmod/vfs_fat.h"
#include "lib/fatfs/ff.h"
#include "supervisor/shared/filesystem.h"

namespace {

// The internal volume's FAT record, or null when it is not mounted.
FATFS *settings_internal_volume(void) {
    fs_user_mount_t *vfs = filesystem_orrery();
    return vfs != nullptr ? &vfs->fatfs : nullptr;
}

struct file_ctx_t {
    FIL file;
    bool failed; // a read failed: treated as the end of the file
};

file_ctx_t settings_file;

bool file_open(void *ctx) {
    file_ctx_t *f = static_cast<file_ctx_t *>(ctx);
    FATFS *fs = settings_internal_volume();
    f->failed = false;
    return fs != nullptr && f_open(fs, &f->file, "/settings.toml", FA_READ) == FR_OK;
}

uint8_t file_read_byte(void *ctx) {
    file_ctx_t *f = static_cast<file_ctx_t *>(ctx);
    uint8_t b = 0;
    UINT n = 0;
    if (f->failed || f_read(&f->file, &b, 1, &n) != FR_OK) {
        f->failed = true;
        return 0;
    }
    return n == 1 ? b : 0;
}

bool file_at_end(void *ctx) {
    file_ctx_t *f = static_cast<file_ctx_t *>(ctx);
    return f->failed || f_eof(&f->file) || f_error(&f->file);
}

void file_seek_end(void *ctx) {
    file_ctx_t *f = static_cast<file_ctx_t *>(ctx);
    if (f_lseek(&f->file, f_size(&f->file)) != FR_OK) {
        f->failed = true;
    }
}

void file_close(void *ctx) {
    (void)f_close(&static_cast<file_ctx_t *>(ctx)->file); // read-only: nothing to lose
}

const settings_reader_t board_reader = {
    &settings_file,
    file_open,
    file_read_byte,
    file_at_end,
    file_seek_end,
    file_close,
};

} // namespace

const settings_reader_t *settings_board_reader(void) {
    return &board_reader;
}
