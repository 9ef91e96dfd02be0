// File objects of FAT volumes: FileIO (binary) and TextIOWrapper (text) over
// a FatFs file record, with the mode parsing of open().
#include <string.h>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/argcheck.h"
#include "py/gc.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"

namespace {

// Connects the interpreter's stream layer to FatFs files. Opening parses the mode, checks write
// permission, then allocates one object around a FatFs record and opens it; later reads, writes,
// seeks, flushes and closes arrive through a protocol table. A null volume pointer in the record
// means closed, and the stream operations and the finaliser test that mark. FatFs results become
// errno values, returned through errcode by stream calls and raised as OSError while opening.
struct file_obj_t {
    kel_obj_base_t base;
    FIL fp;
};

file_obj_t *file_of(kel_obj_t self) {
    return KEL_OBJ_TO_PTR<file_obj_t>(self);
}

bool is_open(file_obj_t *f) {
    return f->fp.fs != nullptr;
}

// The stream layer reports a closed file like any failed operation.
bool check_open(file_obj_t *f, int *errcode) {
    if (!is_open(f)) {
        *errcode = KEL_EINVAL;
        return false;
    }
    return true;
}

uintptr_t file_read(kel_obj_t self, void *buf, uintptr_t size, int *errcode) {
    file_obj_t *f = file_of(self);
    if (!check_open(f, errcode)) {
        return KEL_STREAM_ERROR;
    }
    UINT n = 0;
    FRESULT res = f_read(&f->fp, buf, (UINT)size, &n);
    if (res != FR_OK) {
        *errcode = kel_vfs_fat_fresult_to_errno(res);
        return KEL_STREAM_ERROR;
    }
    return n;
}

uintptr_t file_write(kel_obj_t self, const void *buf, uintptr_t size, int *errcode) {
    file_obj_t *f = file_of(self);
    if (!check_open(f, errcode)) {
        return KEL_STREAM_ERROR;
    }
    UINT n = 0;
    FRESULT res = f_write(&f->fp, buf, (UINT)size, &n);
    if (res != FR_OK) {
        *errcode = kel_vfs_fat_fresult_to_errno(res);
        return KEL_STREAM_ERROR;
    }
    // FatFs answers FR_OK when the volume fills up and shows the shortfall only in the count, so
    // storing 60 of 100 bytes is an error here although those 60 were written.
    if (n != size) {
        *errcode = KEL_ENOSPC; // the volume is full
        return KEL_STREAM_ERROR;
    }
    return n;
}

uintptr_t file_ioctl(kel_obj_t self, uintptr_t request, uintptr_t arg, int *errcode) {
    file_obj_t *f = file_of(self);
    if (request == KEL_STREAM_CLOSE) {
        // Close is handled before the open test below, so closing a file twice succeeds quietly
        // instead of giving EINVAL.
        if (is_open(f)) {
            FRESULT res = f_close(&f->fp);
            if (res != FR_OK) {
                f->fp.fs = nullptr; // closed either way; report the failure once
                *errcode = kel_vfs_fat_fresult_to_errno(res);
                return KEL_STREAM_ERROR;
            }
        }
        return 0;
    }
    if (!check_open(f, errcode)) {
        return KEL_STREAM_ERROR;
    }
    switch (request) {
        case KEL_STREAM_SEEK: {
            kel_stream_seek_t *s = (kel_stream_seek_t *)arg;
            // Whence 0, 1 and 2 count from the start, the current position and the end. The 64-bit
            // sum lets a backward seek go below zero without wrapping: position 10 with offset -25
            // gives -15, which then becomes 0.
            int64_t base = s->whence == 1 ? (int64_t)f_tell(&f->fp)
                : s->whence == 2          ? (int64_t)f_size(&f->fp)
                                          : 0;
            if (s->whence < 0 || s->whence > 2) {
                *errcode = KEL_EINVAL;
                return KEL_STREAM_ERROR;
            }
            int64_t pos = base + s->offset;
            if (pos < 0) {
                pos = 0;
            }
            if (pos > 0xffffffffLL) {
                *errcode = KEL_EINVAL;
                return KEL_STREAM_ERROR;
            }
            FRESULT res = f_lseek(&f->fp, (FSIZE_t)pos);
            if (res != FR_OK) {
                *errcode = kel_vfs_fat_fresult_to_errno(res);
                return KEL_STREAM_ERROR;
            }
            s->offset = (int32_t)f_tell(&f->fp);
            return 0;
        }
        case KEL_STREAM_FLUSH: {
            FRESULT res = f_sync(&f->fp);
            if (res != FR_OK) {
                *errcode = kel_vfs_fat_fresult_to_errno(res);
                return KEL_STREAM_ERROR;
            }
            return 0;
        }
        default:
            *errcode = KEL_EINVAL;
            return KEL_STREAM_ERROR;
    }
}

void file_print(const kel_print_t *print, kel_obj_t self, kel_print_kind_t kind) {
    kel_printf(print, "<io.%q %p>", (qstr)kel_obj_get_type(self)->name, (void *)file_of(self));
}

kel_obj_t file_enter(kel_obj_t self) {
    return self;
}
KEL_DEFINE_CONST_FUN_OBJ_1(file_enter_obj, file_enter);

// __del__: the finaliser closes the file; errors are ignored here.
kel_obj_t file_del(kel_obj_t self) {
    file_obj_t *f = file_of(self);
    if (is_open(f)) {
        (void)f_close(&f->fp);
        // Clearing the mark even after a failed close keeps a later call from closing the same
        // record again.
        f->fp.fs = nullptr;
    }
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_1(file_del_obj, file_del);

// Both file types share this method table. Apart from __del__ and __enter__, its entries are
// generic stream functions that reach the FatFs calls above through the type's protocol table.
const kel_rom_map_elem_t file_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_read), KEL_ROM_PTR(&kel_stream_read_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_readinto), KEL_ROM_PTR(&kel_stream_readinto_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_readline), KEL_ROM_PTR(&kel_stream_unbuffered_readline_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_readlines), KEL_ROM_PTR(&kel_stream_unbuffered_readlines_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_write), KEL_ROM_PTR(&kel_stream_write_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_flush), KEL_ROM_PTR(&kel_stream_flush_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_close), KEL_ROM_PTR(&kel_stream_close_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_seek), KEL_ROM_PTR(&kel_stream_seek_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_tell), KEL_ROM_PTR(&kel_stream_tell_obj)},
    {KEL_ROM_QSTR(KEL_QSTR___del__), KEL_ROM_PTR(&file_del_obj)},
    {KEL_ROM_QSTR(KEL_QSTR___enter__), KEL_ROM_PTR(&file_enter_obj)},
    {KEL_ROM_QSTR(KEL_QSTR___exit__), KEL_ROM_PTR(&kel_stream___exit___obj)},
};
KEL_DEFINE_CONST_DICT(file_locals_dict, file_locals_table);

// The two tables differ only in the fifth field, 1 for text files; the same functions serve both
// and do no conversion of the bytes.
const kel_stream_p_t fileio_stream_p = {0, file_read, file_write, file_ioctl, 0, 0, 0, 0};
const kel_stream_p_t textio_stream_p = {0, file_read, file_write, file_ioctl, 1, 0, 0, 0};

// Parsed open() mode: FatFs access bits and the file type.
struct open_mode_t {
    BYTE access;
    // FatFs opens a file at its start, so appending needs a separate seek, which
    // kel_vfs_fat_file_open makes when this is set.
    bool append;
    const kel_obj_type_t *type;
};

// Exactly one of r/w/x/a; at most one '+' or at most one of b/t; nothing else.
open_mode_t parse_mode(const char *mode) {
    open_mode_t m = {0, false, &kel_type_vfs_fat_textio};
    int access_letters = 0, plus = 0, bt = 0;
    for (const char *c = mode; *c != '\0'; c++) {
        switch (*c) {
            case 'r':
                m.access |= FA_READ;
                access_letters++;
                break;
            case 'w':
                m.access |= FA_WRITE | FA_CREATE_ALWAYS;
                access_letters++;
                break;
            case 'x':
                m.access |= FA_WRITE | FA_CREATE_NEW;
                access_letters++;
                break;
            case 'a':
                m.access |= FA_WRITE | FA_OPEN_ALWAYS;
                m.append = true;
                access_letters++;
                break;
            case '+':
                // Both bits are added whatever the letter was, and the letter's create flags stay:
                // r+ yields 0x03 and w+ yields 0x0B.
                m.access |= FA_READ | FA_WRITE;
                plus++;
                break;
            case 'b':
                m.type = &kel_type_vfs_fat_fileio;
                bt++;
                break;
            case 't':
                m.type = &kel_type_vfs_fat_textio;
                bt++;
                break;
            default:
                kel_arg_error_invalid(KEL_QSTR_mode);
        }
    }
    // The bitwise or of the two counts exceeds 1 exactly when either count does, so rb+ (1 and 1)
    // passes while rbt (2 and 0) fails. An empty mode has no access letter and is rejected too.
    if (access_letters != 1 || (bt | plus) > 1) {
        kel_arg_error_invalid(KEL_QSTR_mode);
    }
    return m;
}

// Builds the fast-seek cluster map of a file opened for reading; without
// memory for it the file simply has none.
void build_cluster_map(file_obj_t *f) {
    // The first pass offers a two-entry table on the stack; when that is too small, f_lseek leaves
    // the size needed in its first entry.
    DWORD probe[2] = {2, 0};
    f->fp.cltbl = probe;
    FRESULT res = f_lseek(&f->fp, CREATE_LINKMAP);
    // The record must not keep a pointer to the stack table after this function returns.
    f->fp.cltbl = nullptr;
    if (res != FR_NOT_ENOUGH_CORE && res != FR_OK) {
        return;
    }
    if (res == FR_OK) {
        return; // contiguous or empty: no map is needed
    }
    DWORD needed = probe[0];
    DWORD *map = (DWORD *)m_malloc_maybe((size_t)(needed + 1) * 8);
    if (map == nullptr) {
        return;
    }
    // The first entry must state the table's capacity before the second pass, which reads it to
    // know how far it may write.
    map[0] = needed + 1;
    f->fp.cltbl = map;
    if (f_lseek(&f->fp, CREATE_LINKMAP) != FR_OK) {
        // An unfinished map must not steer later seeks, so it is detached before its memory is
        // freed and the file goes on without one.
        f->fp.cltbl = nullptr;
        m_free(map);
    }
}

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_vfs_fat_fileio, KEL_QSTR_FileIO, KEL_TYPE_FLAG_ITER_IS_STREAM, print,
    file_print, iternext, kel_stream_unbuffered_iter, protocol, &fileio_stream_p, locals_dict,
    &file_locals_dict);

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_vfs_fat_textio, KEL_QSTR_TextIOWrapper, KEL_TYPE_FLAG_ITER_IS_STREAM,
    print, file_print, iternext, kel_stream_unbuffered_iter, protocol, &textio_stream_p, locals_dict,
    &file_locals_dict);

// Checks the mode and the write permission before opening, because f_open itself creates or
// empties files for the writing modes. FatFs failures are raised, so an object that is returned is
// open.
kel_obj_t kel_vfs_fat_file_open(fs_user_mount_t *vfs, kel_obj_t path_in, const char *mode) {
    open_mode_t m = parse_mode(mode);
    if ((m.access & FA_WRITE) && !kel_vfs_fat_writable(vfs)) {
        kel_raise_OSError(KEL_EROFS);
    }
    const char *path = kel_obj_str_get_str(path_in);
    file_obj_t *f = kel_obj_malloc_with_finaliser(file_obj_t, m.type);
    FRESULT res = f_open(&vfs->fatfs, &f->fp, path, m.access);
    if (res != FR_OK) {
        // The object already has a finaliser, which must find it closed rather than try to close a
        // record that never opened.
        f->fp.fs = nullptr;
        f->base.type = &kel_type_vfs_fat_fileio;
        kel_raise_OSError_errno_str(kel_vfs_fat_fresult_to_errno(res), path_in);
    }
    if (strcmp(mode, "r") == 0) {
        build_cluster_map(f);
    }
    if (m.append) {
        res = f_lseek(&f->fp, f_size(&f->fp));
        // The caller never receives this object, so the file is closed here before the error is
        // raised.
        if (res != FR_OK) {
            (void)f_close(&f->fp);
            f->fp.fs = nullptr;
            kel_raise_OSError_fresult(res);
        }
    }
    return KEL_OBJ_FROM_PTR(f);
}
