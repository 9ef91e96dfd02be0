// The FAT file-system object VfsFat: a FatFs volume over a block device, with
// the methods the virtual file system calls, and the mapping of FatFs results
// to error numbers (done once, here, for every file-system error).
#include <string.h>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/argcheck.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "supervisor/shared/filesystem.h"

namespace {

// FatFs result -> errno, indexed by FRESULT.
constexpr uint8_t fresult_to_errno_table[] = {
    0, // FR_OK
    KEL_EIO, // FR_DISK_ERR
    KEL_EIO, // FR_INT_ERR
    KEL_EBUSY, // FR_NOT_READY
    KEL_ENOENT, // FR_NO_FILE
    KEL_ENOENT, // FR_NO_PATH
    KEL_EINVAL, // FR_INVALID_NAME
    KEL_EACCES, // FR_DENIED
    KEL_EEXIST, // FR_EXIST
    KEL_EINVAL, // FR_INVALID_OBJECT
    KEL_EROFS, // FR_WRITE_PROTECTED
    KEL_ENODEV, // FR_INVALID_DRIVE
    KEL_ENODEV, // FR_NOT_ENABLED
    KEL_ENODEV, // FR_NO_FILESYSTEM
    KEL_EIO, // FR_MKFS_ABORTED
    KEL_EIO, // FR_TIMEOUT
    KEL_EIO, // FR_LOCKED
    KEL_ENOMEM, // FR_NOT_ENOUGH_CORE
    KEL_EMFILE, // FR_TOO_MANY_OPEN_FILES
    KEL_EINVAL, // FR_INVALID_PARAMETER
};
// Ties the table to the last FatFs result code, so a code added at the end of the enumeration
// stops the build until it gets an entry.
static_assert(sizeof(fresult_to_errno_table) == FR_INVALID_PARAMETER + 1);

fs_user_mount_t *vfs_of(kel_obj_t self) {
    return KEL_OBJ_TO_PTR<fs_user_mount_t>(self);
}

FATFS *fatfs_of(kel_obj_t self) {
    return &vfs_of(self)->fatfs;
}

// Returns only on FR_OK, so the code after a call may rely on the FatFs operation having
// succeeded.
void check_result(FRESULT res) {
    if (res != FR_OK) {
        kel_raise_OSError_fresult(res);
    }
}

// Methods that change the volume call this before their first FatFs write call, so a refused
// change leaves the volume untouched.
void check_writable(fs_user_mount_t *vfs) {
    if (!kel_vfs_fat_writable(vfs)) {
        kel_raise_OSError(KEL_EROFS);
    }
}

// ---- calendar (FAT dates are local times from 1980; no time zones) ----

constexpr int64_t SECONDS_2000 = 946684800; // 2000-01-01 00:00:00

// Days from 1970-01-01 to the given civil date.
int64_t days_from_civil(int y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the end. January and February
    // therefore belong to the year before. For 2000-01-01 y becomes 1999, era 4, yoe 399, doy 306
    // and doe 146037, and the result is 10957 days, which times 86400 is SECONDS_2000.
    y -= m <= 2;
    // An era is 400 years or 146097 days, after which the calendar repeats. The 399 makes the
    // division round down for negative years.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = (unsigned)(y - era * 400);
    // Five months from March on span 153 days, which gives the start of each month without a
    // table. For March the unsigned sum wraps round to 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01.
    return (int64_t)era * 146097 + (int64_t)doe - 719468;
}

// The reverse of days_from_civil. 10957 becomes 730425, which gives era 4, doe 146037, yoe 399,
// doy 306 and mp 10, and so 2000-01-01.
void civil_from_days(int64_t z, int *y, unsigned *m, unsigned *d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = (unsigned)(z - era * 146097);
    // Takes out the leap days passed so far, so that the division by 365 does not run ahead at the
    // end of a year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, so 10 and 11 are January and February, for which the year is
    // raised by one again.
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = (int)(yoe + era * 400) + (*m <= 2);
}

int64_t fat_time_to_seconds(WORD fdate, WORD ftime) {
    // The date holds 7 bits of year from 1980, 4 of month and 5 of day; the time holds 5 bits of
    // hours, 6 of minutes and 5 of two-second steps. 0x5821 with 0x6000 is 2024-01-01 12:00:00,
    // which gives 1704110400.
    int year = 1980 + (fdate >> 9);
    unsigned month = (fdate >> 5) & 15, day = fdate & 31;
    // An entry without a date has zeros here; they are raised to 1 so that the calendar code gets
    // a valid month and day.
    if (month < 1) month = 1;
    if (day < 1) day = 1;
    int64_t days = days_from_civil(year, month, day);
    return days * 86400 + (ftime >> 11) * 3600 + ((ftime >> 5) & 63) * 60 + (ftime & 31) * 2;
}

// The items follow the order of os.stat: mode, five fields FAT has no data for, size, then access,
// modification and change time, which all get the same value.
kel_obj_t stat_tuple(kel_int_t mode, uint32_t size, int64_t seconds) {
    kel_obj_t t = kel_obj_new_int((kel_int_t)seconds);
    kel_obj_t items[10] = {KEL_OBJ_NEW_SMALL_INT(mode), KEL_OBJ_NEW_SMALL_INT(0), KEL_OBJ_NEW_SMALL_INT(0),
        KEL_OBJ_NEW_SMALL_INT(0), KEL_OBJ_NEW_SMALL_INT(0), KEL_OBJ_NEW_SMALL_INT(0),
        kel_obj_new_int_from_uint(size), t, t, t};
    return kel_obj_new_tuple(10, items);
}

// ---- the object ----

fs_user_mount_t *new_vfs(kel_obj_t bdev) {
    fs_user_mount_t *vfs = kel_obj_malloc(fs_user_mount_t, &kel_fat_vfs_type);
    // Must come before kel_vfs_blockdev_init, which adds to the flags and does not clear them.
    vfs->blockdev.flags = KEL_BLOCKDEV_FLAG_FREE_OBJ;
    vfs->blockdev.block_size = 512;
    kel_vfs_blockdev_init(&vfs->blockdev, bdev);
    // Points back to the whole mount object, so the block device can be reached from the FatFs
    // volume.
    vfs->fatfs.drv = vfs;
    vfs->fatfs.part = 0;
    return vfs;
}

kel_obj_t vfs_fat_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    kel_arg_check_num_sig(n_args, n_kw, kel_obj_fun_make_sig(1, 1, false));
    fs_user_mount_t *vfs = new_vfs(args[0]);
    FRESULT res = f_mount(&vfs->fatfs);
    // A blank device still gives an object. The flag makes vfs_fat_mount either format it or
    // refuse it; any other failure raises here.
    if (res == FR_NO_FILESYSTEM) {
        vfs->blockdev.flags |= KEL_BLOCKDEV_FLAG_NO_FILESYSTEM;
    } else {
        check_result(res);
    }
    return KEL_OBJ_FROM_PTR(vfs);
}

// Formats without a partition table, falling back to FAT32 when FAT12/16 cannot fit.
void format_vfs(fs_user_mount_t *vfs) {
    // The work area for one sector of the largest configured size lies on the C stack.
    uint8_t work[FF_MAX_SS];
    FRESULT res = f_mkfs(&vfs->fatfs, FM_FAT | FM_SFD, 0, work, sizeof work);
    // Only this result leads to a second attempt; a disk error, for example, is raised at once.
    if (res == FR_MKFS_ABORTED) {
        res = f_mkfs(&vfs->fatfs, FM_FAT32, 0, work, sizeof work);
    }
    check_result(res);
}

// The object made here only serves the formatting and is not mounted, so the caller needs a new
// VfsFat to use the volume.
kel_obj_t vfs_fat_mkfs(kel_obj_t bdev) {
    format_vfs(new_vfs(bdev));
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_1(vfs_fat_mkfs_fun_obj, vfs_fat_mkfs);
// Wrapped as a static method, so mkfs takes the block device and needs no existing VfsFat.
const kel_obj_static_class_method_t vfs_fat_mkfs_obj = {
    {&kel_type_staticmethod}, KEL_OBJ_FROM_PTR(&vfs_fat_mkfs_fun_obj)};

kel_obj_t vfs_fat_open(kel_obj_t self, kel_obj_t path, kel_obj_t mode) {
    return kel_vfs_fat_file_open(vfs_of(self), path, kel_obj_str_get_str(mode));
}
KEL_DEFINE_CONST_FUN_OBJ_3(vfs_fat_open_obj, vfs_fat_open);

// ---- directory listing ----

struct ilistdir_it_t {
    // Must stay the first member, since the iterator is handled through pointers to its object
    // header.
    kel_obj_base_t base;
    bool is_str;
    // True only while dir is an open FatFs directory. It keeps ilistdir_next and ilistdir_del from
    // closing it twice.
    bool open;
    DIR dir;
};

kel_obj_t ilistdir_next(kel_obj_t self_in) {
    ilistdir_it_t *it = KEL_OBJ_TO_PTR<ilistdir_it_t>(self_in);
    while (it->open) {
        FILINFO fno;
        FRESULT res = f_readdir(&it->dir, &fno);
        // FatFs marks the end with an empty name. The directory is closed before an error is
        // raised, and with open cleared any later call just stops the iteration.
        if (res != FR_OK || fno.fname[0] == '\0') {
            (void)f_closedir(&it->dir);
            it->open = false;
            check_result(res);
            break;
        }
        const char *name = fno.fname;
        // The entries "." and ".." are skipped, while names such as ".a" are kept.
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
            continue;
        }
        size_t len = strlen(name);
        // Each item is name, type, inode and size. FAT has no inode numbers, hence the 0.
        kel_obj_t items[4] = {
            it->is_str ? kel_obj_new_str(name, len) : kel_obj_new_bytes((const byte *)name, len),
            KEL_OBJ_NEW_SMALL_INT((fno.fattrib & AM_DIR) ? KEL_S_IFDIR : KEL_S_IFREG),
            KEL_OBJ_NEW_SMALL_INT(0),
            kel_obj_new_int_from_uint(fno.fsize),
        };
        return kel_obj_new_tuple(4, items);
    }
    return KEL_OBJ_STOP_ITERATION;
}

// The finaliser closes the directory when a listing is dropped before its end; after a complete
// listing it does nothing.
kel_obj_t ilistdir_del(kel_obj_t self_in) {
    ilistdir_it_t *it = KEL_OBJ_TO_PTR<ilistdir_it_t>(self_in);
    if (it->open) {
        (void)f_closedir(&it->dir);
        it->open = false;
    }
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_1(ilistdir_del_obj, ilistdir_del);

const kel_rom_map_elem_t ilistdir_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___del__), KEL_ROM_PTR(&ilistdir_del_obj)},
};
KEL_DEFINE_CONST_DICT(ilistdir_locals_dict, ilistdir_locals_table);

KEL_DEFINE_CONST_OBJ_TYPE(ilistdir_type, KEL_QSTR_iterator, KEL_TYPE_FLAG_ITER_IS_ITERNEXT, iternext,
    ilistdir_next, locals_dict, &ilistdir_locals_dict);

kel_obj_t vfs_fat_ilistdir(size_t n_args, const kel_obj_t *args) {
    bool is_str = true;
    const char *path = "";
    if (n_args == 2) {
        // The names have the type of the argument: only a bytes path gives bytes names.
        is_str = kel_obj_get_type(args[1]) != &kel_type_bytes;
        size_t len;
        path = kel_obj_str_get_data(args[1], &len);
    }
    ilistdir_it_t *it = kel_obj_malloc_with_finaliser(ilistdir_it_t, &ilistdir_type);
    it->is_str = is_str;
    // Stays false until f_opendir has succeeded. If that raises, the finaliser later finds nothing
    // to close.
    it->open = false;
    check_result(f_opendir(fatfs_of(args[0]), &it->dir, path));
    it->open = true;
    return KEL_OBJ_FROM_PTR(it);
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vfs_fat_ilistdir_obj, 1, 2, vfs_fat_ilistdir);

// ---- removing, renaming, creating ----

// Removes a file (want_dir false) or an empty directory (want_dir true).
void remove_entry(kel_obj_t self, kel_obj_t path_in, bool want_dir) {
    fs_user_mount_t *vfs = vfs_of(self);
    check_writable(vfs);
    const char *path = kel_obj_str_get_str(path_in);
    FILINFO fno;
    check_result(f_stat(&vfs->fatfs, path, &fno));
    bool is_dir = (fno.fattrib & AM_DIR) != 0;
    if (is_dir && !want_dir) {
        kel_raise_OSError(KEL_EISDIR);
    }
    if (!is_dir && want_dir) {
        kel_raise_OSError(KEL_ENOTDIR);
    }
    check_result(f_unlink(&vfs->fatfs, path));
}

kel_obj_t vfs_fat_remove(kel_obj_t self, kel_obj_t path) {
    remove_entry(self, path, false);
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_2(vfs_fat_remove_obj, vfs_fat_remove);

kel_obj_t vfs_fat_rmdir(kel_obj_t self, kel_obj_t path) {
    remove_entry(self, path, true);
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_2(vfs_fat_rmdir_obj, vfs_fat_rmdir);

kel_obj_t vfs_fat_rename(kel_obj_t self, kel_obj_t old_in, kel_obj_t new_in) {
    fs_user_mount_t *vfs = vfs_of(self);
    check_writable(vfs);
    const char *old_path = kel_obj_str_get_str(old_in);
    const char *new_path = kel_obj_str_get_str(new_in);
    FRESULT res = f_rename(&vfs->fatfs, old_path, new_path);
    // FatFs does not overwrite, so the target is removed and the rename repeated. If the target is
    // a directory, remove_entry raises EISDIR and both entries stay.
    if (res == FR_EXIST) {
        // Replace an existing file (never a directory).
        remove_entry(self, new_in, false);
        res = f_rename(&vfs->fatfs, old_path, new_path);
    }
    check_result(res);
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_3(vfs_fat_rename_obj, vfs_fat_rename);

kel_obj_t vfs_fat_mkdir(kel_obj_t self, kel_obj_t path) {
    fs_user_mount_t *vfs = vfs_of(self);
    check_writable(vfs);
    check_result(f_mkdir(&vfs->fatfs, kel_obj_str_get_str(path)));
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_2(vfs_fat_mkdir_obj, vfs_fat_mkdir);

// Moves the current directory inside this volume only; cwd_path in the VM state is not touched
// here.
kel_obj_t vfs_fat_chdir(kel_obj_t self, kel_obj_t path) {
    check_result(f_chdir(fatfs_of(self), kel_obj_str_get_str(path)));
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_2(vfs_fat_chdir_obj, vfs_fat_chdir);

kel_obj_t vfs_fat_getcwd(kel_obj_t self) {
    // The path and its terminator must fit; FatFs reports a longer one as FR_NOT_ENOUGH_CORE,
    // which becomes ENOMEM.
    char buf[96];
    check_result(f_getcwd(fatfs_of(self), buf, sizeof buf));
    return kel_obj_new_str(buf, strlen(buf));
}
KEL_DEFINE_CONST_FUN_OBJ_1(vfs_fat_getcwd_obj, vfs_fat_getcwd);

kel_obj_t vfs_fat_stat(kel_obj_t self, kel_obj_t path_in) {
    const char *path = kel_obj_str_get_str(path_in);
    // The root has no directory entry of its own that f_stat could read, so a fixed answer is
    // given. kel_vfs_lookup_path yields "/" for the mount point itself, so a stat of "/sd" comes
    // here too.
    if (path[0] == '\0' || (path[0] == '/' && path[1] == '\0')) {
        return stat_tuple(KEL_S_IFDIR, 0, SECONDS_2000);
    }
    FILINFO fno;
    check_result(f_stat(fatfs_of(self), path, &fno));
    kel_int_t mode = (fno.fattrib & AM_DIR) ? KEL_S_IFDIR : KEL_S_IFREG;
    return stat_tuple(mode, fno.fsize, fat_time_to_seconds(fno.fdate, fno.ftime));
}
KEL_DEFINE_CONST_FUN_OBJ_2(vfs_fat_stat_obj, vfs_fat_stat);

kel_obj_t vfs_fat_statvfs(kel_obj_t self, kel_obj_t path) {
    FATFS *fs = fatfs_of(self);
    DWORD nclst;
    check_result(f_getfree(fs, &nclst));
    // csize counts sectors of 512 bytes in a cluster, so 8 sectors give a block size of 4096.
    kel_obj_t bsize = kel_obj_new_int_from_uint((kel_uint_t)fs->csize * 512);
    // The order is that of os.statvfs. The first two FAT entries are reserved, so the number of
    // clusters is n_fatent - 2. Free and available blocks are equal, file counts are 0, and 255 is
    // the longest name.
    kel_obj_t items[10] = {bsize, bsize, kel_obj_new_int_from_uint(fs->n_fatent - 2),
        kel_obj_new_int_from_uint(nclst), kel_obj_new_int_from_uint(nclst), KEL_OBJ_NEW_SMALL_INT(0),
        KEL_OBJ_NEW_SMALL_INT(0), KEL_OBJ_NEW_SMALL_INT(0), KEL_OBJ_NEW_SMALL_INT(0),
        KEL_OBJ_NEW_SMALL_INT(255)};
    return kel_obj_new_tuple(10, items);
}
KEL_DEFINE_CONST_FUN_OBJ_2(vfs_fat_statvfs_obj, vfs_fat_statvfs);

kel_obj_t vfs_fat_mount(kel_obj_t self, kel_obj_t readonly, kel_obj_t mkfs) {
    fs_user_mount_t *vfs = vfs_of(self);
    // The argument is seen from Python: read-only for Python means that the USB host may write.
    filesystem_set_writable_by_usb(vfs, kel_obj_is_true(readonly));
    if (vfs->blockdev.flags & KEL_BLOCKDEV_FLAG_NO_FILESYSTEM) {
        if (!kel_obj_is_true(mkfs)) {
            kel_raise_OSError(KEL_ENODEV);
        }
        // Format, mount, then clear the flag: if one of the first two raises, the flag remains and
        // a later mount tries again.
        format_vfs(vfs);
        check_result(f_mount(&vfs->fatfs));
        vfs->blockdev.flags &= (uint16_t)~KEL_BLOCKDEV_FLAG_NO_FILESYSTEM;
    }
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_3(vfs_fat_mount_obj, vfs_fat_mount);

// Has nothing to do, but must exist because kel_vfs_umount looks the method up and calls it on
// every file system it removes.
kel_obj_t vfs_fat_umount(kel_obj_t self) {
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_1(vfs_fat_umount_obj, vfs_fat_umount);

kel_obj_t vfs_fat_utime(kel_obj_t self, kel_obj_t path_in, kel_obj_t times) {
    if (!kel_obj_is_type(times, &kel_type_tuple) || KEL_OBJ_TO_PTR<kel_obj_tuple_t>(times)->len != 2) {
        kel_raise_TypeError(KEL_ERROR_TEXT("utime times must be a tuple of 2 ints"));
    }
    kel_obj_t *items = KEL_OBJ_TO_PTR<kel_obj_tuple_t>(times)->items;
    kel_int_t atime = kel_arg_validate_type_int(items[0], KEL_QSTR_times);
    kel_arg_validate_type_int(items[1], KEL_QSTR_times);
    fs_user_mount_t *vfs = vfs_of(self);
    check_writable(vfs);
    // Rounds down for times before 1970 as well: -1 gives day -1 and second 86399, not day 0 and a
    // negative second.
    int64_t days = atime >= 0 ? atime / 86400 : (atime - 86399) / 86400;
    int64_t secs = atime - days * 86400;
    int year;
    unsigned month, day;
    civil_from_days(days, &year, &month, &day);
    // The 7 bits of the year reach from 1980 to 1980 + 127. The test must precede the packing,
    // where a year outside would spoil the date.
    if (year < 1980 || year > 2107) {
        kel_raise_OSError(KEL_EINVAL);
    }
    FILINFO fno;
    fno.fdate = (WORD)(((year - 1980) << 9) | (month << 5) | day);
    // Seconds are stored in steps of two, so an odd one is rounded down: 59 is stored as 29 and
    // read back as 58.
    fno.ftime = (WORD)(((secs / 3600) << 11) | (((secs / 60) % 60) << 5) | ((secs % 60) / 2));
    check_result(f_utime(&vfs->fatfs, kel_obj_str_get_str(path_in), &fno));
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_3(vfs_fat_utime_obj, vfs_fat_utime);

kel_obj_t vfs_fat_get_readonly(kel_obj_t self) {
    return KEL_OBJ_NEW_BOOL(!kel_vfs_fat_writable(vfs_of(self)));
}
KEL_DEFINE_CONST_FUN_OBJ_1(vfs_fat_get_readonly_obj, vfs_fat_get_readonly);

kel_obj_t vfs_fat_get_label(kel_obj_t self) {
    char label[FF_LABEL_BUF];
    check_result(f_getlabel(fatfs_of(self), label, nullptr));
    return kel_obj_new_str(label, strlen(label));
}
KEL_DEFINE_CONST_FUN_OBJ_1(vfs_fat_get_label_obj, vfs_fat_get_label);

kel_obj_t vfs_fat_set_label(kel_obj_t self, kel_obj_t label) {
    fs_user_mount_t *vfs = vfs_of(self);
    check_writable(vfs);
    FRESULT res = f_setlabel(&vfs->fatfs, kel_obj_str_get_str(label));
    // Reached when FatFs itself reports write protection although check_writable let the call
    // through; it gets a message in place of the bare EROFS.
    if (res == FR_WRITE_PROTECTED) {
        kel_raise_OSError_msg(KEL_ERROR_TEXT("Read-only filesystem"));
    }
    check_result(res);
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_2(vfs_fat_set_label_obj, vfs_fat_set_label);

// The three slots are getter, setter and deleter. None in a slot means no such operation, so
// readonly cannot be assigned and neither property can be deleted.
const kel_obj_property_t vfs_fat_readonly_obj = {
    {&kel_type_property}, {KEL_OBJ_FROM_PTR(&vfs_fat_get_readonly_obj), kel_const_none, kel_const_none}};
const kel_obj_property_t vfs_fat_label_obj = {{&kel_type_property},
    {KEL_OBJ_FROM_PTR(&vfs_fat_get_label_obj), KEL_OBJ_FROM_PTR(&vfs_fat_set_label_obj), kel_const_none}};

// The virtual file system finds these methods by name: open, stat and umount must keep their names
// and argument counts for the calls in extmod/vfs.cpp.
const kel_rom_map_elem_t vfs_fat_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_mkfs), KEL_ROM_PTR(&vfs_fat_mkfs_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_open), KEL_ROM_PTR(&vfs_fat_open_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_ilistdir), KEL_ROM_PTR(&vfs_fat_ilistdir_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_mkdir), KEL_ROM_PTR(&vfs_fat_mkdir_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_rmdir), KEL_ROM_PTR(&vfs_fat_rmdir_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_chdir), KEL_ROM_PTR(&vfs_fat_chdir_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_getcwd), KEL_ROM_PTR(&vfs_fat_getcwd_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_remove), KEL_ROM_PTR(&vfs_fat_remove_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_rename), KEL_ROM_PTR(&vfs_fat_rename_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_stat), KEL_ROM_PTR(&vfs_fat_stat_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_statvfs), KEL_ROM_PTR(&vfs_fat_statvfs_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_mount), KEL_ROM_PTR(&vfs_fat_mount_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_umount), KEL_ROM_PTR(&vfs_fat_umount_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_utime), KEL_ROM_PTR(&vfs_fat_utime_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_readonly), KEL_ROM_PTR(&vfs_fat_readonly_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_label), KEL_ROM_PTR(&vfs_fat_label_obj)},
};
KEL_DEFINE_CONST_DICT(vfs_fat_locals_dict, vfs_fat_locals_table);

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(kel_fat_vfs_type, KEL_QSTR_VfsFat, KEL_TYPE_FLAG_HAS_SPECIAL_ACCESSORS, make_new,
    vfs_fat_make_new, locals_dict, &vfs_fat_locals_dict);

int kel_vfs_fat_fresult_to_errno(FRESULT res) {
    // The unsigned cast lets one comparison catch negative values as well as codes past the table;
    // both become EIO.
    if ((unsigned)res >= sizeof fresult_to_errno_table) {
        return KEL_EIO;
    }
    return fresult_to_errno_table[res];
}

// Not meant for FR_OK, which would raise an OSError with number 0; check_result filters it out.
[[noreturn]] void kel_raise_OSError_fresult(FRESULT res) {
    kel_raise_OSError(kel_vfs_fat_fresult_to_errno(res));
}

// Nothing is cached here, so check_writable and the readonly property ask for the present state on
// each call.
bool kel_vfs_fat_writable(fs_user_mount_t *vfs) {
    return filesystem_is_writable_by_python(vfs);
}
