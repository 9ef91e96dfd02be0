// A file system over a folder of this machine, mounted at "/" by
// `orrery run` in place of the flash volume, so that a program's imports and
// relative file names work from its own folder. Paths are resolved within
// the folder: ".." never leads above it.
#include "port/host/vfs_host.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>
#include <utime.h>

#include "extmod/vfs.h"
#include "py/argcheck.h"
#include "py/gc.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/state.h"
#include "py/stream.h"

namespace {

// Serves the interpreter's file operations with POSIX calls on a host folder. Mounting builds a
// vfs_host_t, which holds the folder and the current directory; a path argument is reduced by
// normalise and joined to the folder by host_path before a host call sees it. host_open hands out
// a host_file_t whose stream callbacks work on its own descriptor and no longer need the file
// system object. The methods save errno, free the path buffer and then raise OSError, while the
// stream callbacks return an error code. The current directory is only a string here: the
// process's own is left alone.
constexpr size_t HOST_PATH_MAX = 4096;

// State of one mounted folder. A host path is the first root_len bytes of root followed by a
// normalised path, which brings its own leading "/".
struct vfs_host_t {
    kel_obj_base_t base;
    const char *root; // the folder, without a trailing "/"
    // 0 when the host's "/" is mounted, although root then still holds "/". Use this length, not
    // strlen(root), or joined paths would begin with "//".
    size_t root_len;
    // Kept in the form normalise produces, since it is the starting point for relative paths;
    // host_chdir replaces it.
    char *cwd; // current directory within the folder, "/..."
};

// An open file, in text or binary mode alike; the object's type tells the two apart. fd is -1 once
// the file is closed, and the callbacks test for that before they touch the descriptor.
struct host_file_t {
    kel_obj_base_t base;
    int fd;
};

// Declared ahead because the functions below need the addresses of types whose definitions, at the
// end, need those functions in turn. A const object without an initialiser has to be marked extern
// in C++.
extern const kel_obj_type_t vfs_host_type;
extern const kel_obj_type_t host_fileio_type;
extern const kel_obj_type_t host_textio_type;

vfs_host_t *self_of(kel_obj_t o) {
    return KEL_OBJ_TO_PTR<vfs_host_t>(o);
}

// The error number reported for a host error: the FAT volume's for the
// same situation where they differ.
int errno_of(int err) {
    // ENOTEMPTY comes up when rmdir meets a folder that still has entries; the program then sees
    // EACCES.
    return err == ENOTEMPTY ? EACCES : err;
}

[[noreturn]] void raise_errno(int err) {
    kel_raise_OSError(errno_of(err));
}

// Normalises path (absolute within the folder, or relative to cwd) into
// "/a/b" form in out; ".." stops at the folder's top.
void normalise(const vfs_host_t *vfs, const char *path, char *out, size_t cap) {
    // n is the length of out so far. out starts with "/" and is terminated after each step, so a
    // path with no components of its own gives cwd, or "/" when it is absolute.
    size_t n = 0;
    out[n++] = '/';
    out[n] = '\0';
    // Pass 0 lays down cwd and pass 1 applies path on top of it; an absolute path makes pass 0 run
    // over an empty string. With cwd "/lib", "../a//b" goes "/lib", "/", "/a", "/a/b".
    for (int pass = 0; pass < 2; pass++) {
        const char *p = pass == 0 ? (path[0] == '/' ? "" : vfs->cwd) : path;
        while (*p != '\0') {
            while (*p == '/') {
                p++;
            }
            const char *start = p;
            while (*p != '\0' && *p != '/') {
                p++;
            }
            size_t len = (size_t)(p - start);
            // Empty components, from doubled or trailing slashes, and "." add nothing.
            if (len == 0 || (len == 1 && start[0] == '.')) {
                continue;
            }
            // Drops the last component and then the slash before it: "/a/b" shrinks to "/a/" and
            // then "/a". At "/" n is already 1, neither step runs, and ".." has no effect. This
            // works on the text alone, without asking the host.
            if (len == 2 && start[0] == '.' && start[1] == '.') {
                while (n > 1 && out[n - 1] != '/') {
                    n--;
                }
                if (n > 1) {
                    n--;
                }
                out[n] = '\0';
                continue;
            }
            // Room for a separator, the component and the final NUL. The separator is counted even
            // where none is written, so the test is one byte strict directly after the leading
            // "/".
            if (n + len + 2 > cap) {
                kel_raise_OSError(ENAMETOOLONG);
            }
            // The leading "/" already separates the first component; only later ones need their
            // own.
            if (n > 1) {
                out[n++] = '/';
            }
            memcpy(out + n, start, len);
            n += len;
            out[n] = '\0';
        }
    }
}

// The host path of path_in under the folder, in a heap buffer.
char *host_path(kel_obj_t self, kel_obj_t path_in) {
    vfs_host_t *vfs = self_of(self);
    char rel[HOST_PATH_MAX];
    normalise(vfs, kel_obj_str_get_str(path_in), rel, sizeof rel);
    size_t rel_len = strlen(rel);
    // The result is m_malloc memory that the caller releases with m_free. With the folder
    // "/home/proj" and cwd "/lib", "a.py" gives "/home/proj/lib/a.py".
    char *full = (char *)m_malloc(vfs->root_len + rel_len + 1);
    memcpy(full, vfs->root, vfs->root_len);
    // The extra byte copies rel's NUL, which ends the joined path.
    memcpy(full + vfs->root_len, rel, rel_len + 1);
    return full;
}

// ---- files ----

host_file_t *file_of(kel_obj_t self) {
    return KEL_OBJ_TO_PTR<host_file_t>(self);
}

// Reads straight from the descriptor with no buffer in between. The count may be less than size,
// and 0 means end of file; errors go back through errcode rather than being raised here.
uintptr_t file_read(kel_obj_t self, void *buf, uintptr_t size, int *errcode) {
    host_file_t *f = file_of(self);
    if (f->fd < 0) {
        *errcode = KEL_EINVAL;
        return KEL_STREAM_ERROR;
    }
    ssize_t n;
    // A signal that arrives before any data makes read fail with EINTR; that is no error of the
    // file, so the call is repeated.
    do {
        n = read(f->fd, buf, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        *errcode = errno_of(errno);
        return KEL_STREAM_ERROR;
    }
    return (uintptr_t)n;
}

uintptr_t file_write(kel_obj_t self, const void *buf, uintptr_t size, int *errcode) {
    host_file_t *f = file_of(self);
    if (f->fd < 0) {
        *errcode = KEL_EINVAL;
        return KEL_STREAM_ERROR;
    }
    ssize_t n;
    do {
        n = write(f->fd, buf, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        *errcode = errno_of(errno);
        return KEL_STREAM_ERROR;
    }
    // A short write is reported as a full volume, not as a partial count. The n bytes that did fit
    // are in the file by then, and the file position has moved past them.
    if ((uintptr_t)n != size) {
        *errcode = ENOSPC;
        return KEL_STREAM_ERROR;
    }
    return (uintptr_t)n;
}

uintptr_t file_ioctl(kel_obj_t self, uintptr_t request, uintptr_t arg, int *errcode) {
    host_file_t *f = file_of(self);
    // Handled before the closed-file test below, so closing a file twice succeeds. Setting fd to
    // -1 matters because the host may give the same number to the next file opened.
    if (request == KEL_STREAM_CLOSE) {
        if (f->fd >= 0) {
            close(f->fd);
            f->fd = -1;
        }
        return 0;
    }
    if (f->fd < 0) {
        *errcode = KEL_EINVAL;
        return KEL_STREAM_ERROR;
    }
    // s carries the request in and the answer out: offset and whence go to lseek, and the
    // resulting position from the start of the file replaces offset.
    if (request == KEL_STREAM_SEEK) {
        kel_stream_seek_t *s = (kel_stream_seek_t *)arg;
        off_t pos = lseek(f->fd, s->offset, s->whence);
        if (pos < 0) {
            *errcode = errno_of(errno);
            return KEL_STREAM_ERROR;
        }
        s->offset = (int32_t)pos;
        return 0;
    }
    // Writes have already gone to the host through write(), so nothing is held back here. This
    // does not force the data to disk.
    if (request == KEL_STREAM_FLUSH) {
        return 0;
    }
    *errcode = KEL_EINVAL;
    return KEL_STREAM_ERROR;
}

void file_print(const kel_print_t *print, kel_obj_t self, kel_print_kind_t kind) {
    kel_printf(print, "<io.%q %p>", (qstr)kel_obj_get_type(self)->name, (void *)file_of(self));
}

// Returning the file itself is what lets `with open(...) as f` bind f to it.
kel_obj_t file_enter(kel_obj_t self) {
    return self;
}
KEL_DEFINE_CONST_FUN_OBJ_1(file_enter_obj, file_enter);

// The finaliser, for files dropped without a close. After an explicit close fd is -1 and it does
// nothing, so it cannot close a descriptor that has since been reused.
kel_obj_t file_del(kel_obj_t self) {
    host_file_t *f = file_of(self);
    if (f->fd >= 0) {
        close(f->fd);
        f->fd = -1;
    }
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_1(file_del_obj, file_del);

// Shared by both file types. The line readers are the unbuffered ones, in keeping with file_read,
// which keeps no data between calls.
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

// The two protocols differ only in the fifth value, 0 for the binary type and 1 for the text type.
// The callbacks are the same, so this layer passes bytes through without translating line ends.
const kel_stream_p_t fileio_stream_p = {0, file_read, file_write, file_ioctl, 0, 0, 0, 0};
const kel_stream_p_t textio_stream_p = {0, file_read, file_write, file_ioctl, 1, 0, 0, 0};

// open() modes as the FAT volume takes them: one of r/w/x/a, at most one '+'
// or one of b/t.
int parse_mode(const char *mode, const kel_obj_type_t **type) {
    // letters counts the r/w/x/a characters, plus the "+" and bt the b/t ones. They are checked
    // after the loop, so the characters may come in any order.
    int access = 0, flags = 0, letters = 0, plus = 0, bt = 0;
    bool read_access = false, write_access = false;
    *type = &host_textio_type;
    for (const char *c = mode; *c != '\0'; c++) {
        switch (*c) {
            case 'r':
                read_access = true;
                letters++;
                break;
            case 'w':
                write_access = true;
                flags |= O_CREAT | O_TRUNC;
                letters++;
                break;
            case 'x':
                write_access = true;
                flags |= O_CREAT | O_EXCL;
                letters++;
                break;
            case 'a':
                write_access = true;
                flags |= O_CREAT | O_APPEND;
                letters++;
                break;
            case '+':
                // "+" only widens the access and leaves the creation flags to the letter: "r+"
                // opens an existing file for both directions, while "w+" also creates or empties
                // it.
                read_access = write_access = true;
                plus++;
                break;
            case 'b':
                *type = &host_fileio_type;
                bt++;
                break;
            case 't':
                *type = &host_textio_type;
                bt++;
                break;
            default:
                kel_arg_error_invalid(KEL_QSTR_mode);
        }
    }
    // The bitwise or refuses a repeat of either kind but allows one of each: "rb+" gives 1|1 = 1
    // and passes, "rbt" gives 2|0 = 2 and fails. A lone "+" fails because letters is 0.
    if (letters != 1 || (bt | plus) > 1) {
        kel_arg_error_invalid(KEL_QSTR_mode);
    }
    access = read_access && write_access ? O_RDWR : write_access ? O_WRONLY : O_RDONLY;
    // O_CLOEXEC keeps the program's files from being inherited by a process that the host program
    // executes.
    return access | flags | O_CLOEXEC;
}

// ---- the file system's methods ----

kel_obj_t host_open(kel_obj_t self, kel_obj_t path, kel_obj_t mode) {
    const kel_obj_type_t *type;
    int flags = parse_mode(kel_obj_str_get_str(mode), &type);
    char *full = host_path(self, path);
    struct stat st;
    // The host lets a folder be opened read-only, so without this test mode "r" on a folder would
    // yield a file object whose reads fail. A failed stat is passed over, as the file may be about
    // to be created.
    if (stat(full, &st) == 0 && S_ISDIR(st.st_mode)) {
        kel_raise_OSError_errno_str(EISDIR, path);
    }
    // Allocated before the open, so that running out of memory here cannot leave a descriptor with
    // no owner. If the open fails, fd is -1 and the finaliser has nothing to close.
    host_file_t *f = kel_obj_malloc_with_finaliser(host_file_t, type);
    f->fd = open(full, flags, 0666);
    // Saved at once, since m_free or any later call may change errno.
    int err = errno;
    m_free(full);
    if (f->fd < 0) {
        kel_raise_OSError_errno_str(errno_of(err), path);
    }
    return KEL_OBJ_FROM_PTR(f);
}
KEL_DEFINE_CONST_FUN_OBJ_3(host_open_obj, host_open);

kel_obj_t host_ilistdir(size_t n_args, const kel_obj_t *args) {
    kel_obj_t path = n_args > 1 ? args[1] : KEL_OBJ_NEW_QSTR(KEL_QSTR_);
    // A bytes path asks for bytes names in the result. The path itself is turned into a str first,
    // and as_bytes remembers the choice for the entries.
    bool as_bytes = kel_obj_get_type(path) == &kel_type_bytes;
    if (as_bytes) {
        size_t len;
        const char *data = kel_obj_str_get_data(path, &len);
        path = kel_obj_new_str(data, len);
    }
    char *full = host_path(args[0], path);
    DIR *dir = opendir(full);
    if (dir == nullptr) {
        int err = errno;
        m_free(full);
        raise_errno(err);
    }
    // Entries in name order, so listings do not depend on the host's order.
    kel_obj_t entries = kel_obj_new_list(0, nullptr);
    size_t full_len = strlen(full);
    struct dirent *e;
    while ((e = readdir(dir)) != nullptr) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) {
            continue;
        }
        size_t name_len = strlen(e->d_name);
        char *entry_path = (char *)m_malloc(full_len + name_len + 2);
        memcpy(entry_path, full, full_len);
        entry_path[full_len] = '/';
        memcpy(entry_path + full_len + 1, e->d_name, name_len + 1);
        struct stat st;
        // A failed stat, as for a symbolic link whose target is gone, does not end the listing:
        // the entry appears as a file of size 0.
        bool ok = stat(entry_path, &st) == 0;
        m_free(entry_path);
        // Name, type, a constant 0 and size. A 12-byte a.txt becomes ("a.txt", KEL_S_IFREG, 0,
        // 12).
        kel_obj_t items[4] = {
            as_bytes ? kel_obj_new_bytes((const byte *)e->d_name, name_len)
                     : kel_obj_new_str(e->d_name, name_len),
            KEL_OBJ_NEW_SMALL_INT(ok && S_ISDIR(st.st_mode) ? KEL_S_IFDIR : KEL_S_IFREG),
            KEL_OBJ_NEW_SMALL_INT(0),
            kel_obj_new_int_from_uint(ok ? (kel_uint_t)st.st_size : 0),
        };
        kel_obj_list_append(entries, kel_obj_new_tuple(4, items));
    }
    closedir(dir);
    m_free(full);
    kel_obj_list_sort(1, &entries, nullptr);
    // The iterator runs over the finished list, with the directory already closed, so a program
    // may create or remove files while it loops over the result.
    return kel_getiter(entries, nullptr);
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(host_ilistdir_obj, 1, 2, host_ilistdir);

// Runs a one-path host call; raises its errno on failure.
kel_obj_t path_call(kel_obj_t self, kel_obj_t path, int (*op)(const char *)) {
    char *full = host_path(self, path);
    int rc = op(full);
    int err = errno;
    m_free(full);
    if (rc != 0) {
        raise_errno(err);
    }
    return kel_const_none;
}

int op_mkdir(const char *p) {
    return mkdir(p, 0777);
}

int op_remove(const char *p) {
    struct stat st;
    // unlink on a folder fails with different error numbers on different hosts; this fixes it as
    // EISDIR. stat follows symbolic links, so a link to a folder is refused as well.
    if (stat(p, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    return unlink(p);
}

int op_rmdir(const char *p) {
    return rmdir(p);
}

kel_obj_t host_mkdir(kel_obj_t self, kel_obj_t path) {
    return path_call(self, path, op_mkdir);
}
KEL_DEFINE_CONST_FUN_OBJ_2(host_mkdir_obj, host_mkdir);

kel_obj_t host_remove(kel_obj_t self, kel_obj_t path) {
    return path_call(self, path, op_remove);
}
KEL_DEFINE_CONST_FUN_OBJ_2(host_remove_obj, host_remove);

kel_obj_t host_rmdir(kel_obj_t self, kel_obj_t path) {
    return path_call(self, path, op_rmdir);
}
KEL_DEFINE_CONST_FUN_OBJ_2(host_rmdir_obj, host_rmdir);

kel_obj_t host_rename(kel_obj_t self, kel_obj_t old_path, kel_obj_t new_path) {
    char *from = host_path(self, old_path);
    char *to = host_path(self, new_path);
    struct stat st;
    int rc;
    // The host's rename would replace an empty folder when the source is a folder too. Setting rc
    // and errno by hand lets this refusal share the clean-up and raise below.
    if (stat(to, &st) == 0 && S_ISDIR(st.st_mode)) {
        rc = -1; // only a file is replaced, as on the FAT volume
        errno = EEXIST;
    } else {
        rc = rename(from, to);
    }
    int err = errno;
    m_free(from);
    m_free(to);
    if (rc != 0) {
        raise_errno(err);
    }
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_3(host_rename_obj, host_rename);

kel_obj_t host_chdir(kel_obj_t self, kel_obj_t path) {
    vfs_host_t *vfs = self_of(self);
    char rel[HOST_PATH_MAX];
    // rel, the path within the folder, is what gets stored; full, the same place on the host,
    // serves only to check that it exists and is a folder.
    normalise(vfs, kel_obj_str_get_str(path), rel, sizeof rel);
    char *full = host_path(self, path);
    struct stat st;
    int rc = stat(full, &st);
    int err = errno;
    m_free(full);
    if (rc != 0) {
        raise_errno(err);
    }
    if (!S_ISDIR(st.st_mode)) {
        raise_errno(ENOTDIR);
    }
    size_t len = strlen(rel);
    // cwd changes only after the checks and the allocation have succeeded, so a failed chdir
    // leaves the old directory in force.
    char *cwd = (char *)m_malloc(len + 1);
    memcpy(cwd, rel, len + 1);
    vfs->cwd = cwd;
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_2(host_chdir_obj, host_chdir);

kel_obj_t host_getcwd(kel_obj_t self) {
    const char *cwd = self_of(self)->cwd;
    return kel_obj_new_str(cwd, strlen(cwd));
}
KEL_DEFINE_CONST_FUN_OBJ_1(host_getcwd_obj, host_getcwd);

kel_obj_t host_stat(kel_obj_t self, kel_obj_t path) {
    char *full = host_path(self, path);
    struct stat st;
    int rc = stat(full, &st);
    int err = errno;
    m_free(full);
    if (rc != 0) {
        raise_errno(err);
    }
    kel_obj_t t = kel_obj_new_int((kel_int_t)st.st_mtime);
    // Only the file type is given in the first item, without permission bits. The last three items
    // all carry the modification time, so access and change times cannot be told apart from it.
    kel_obj_t items[10] = {KEL_OBJ_NEW_SMALL_INT(S_ISDIR(st.st_mode) ? KEL_S_IFDIR : KEL_S_IFREG),
        KEL_OBJ_NEW_SMALL_INT(0), KEL_OBJ_NEW_SMALL_INT(0), KEL_OBJ_NEW_SMALL_INT(0),
        KEL_OBJ_NEW_SMALL_INT(0), KEL_OBJ_NEW_SMALL_INT(0), kel_obj_new_int_from_uint((kel_uint_t)st.st_size),
        t, t, t};
    return kel_obj_new_tuple(10, items);
}
KEL_DEFINE_CONST_FUN_OBJ_2(host_stat_obj, host_stat);

kel_obj_t host_statvfs(kel_obj_t self, kel_obj_t path) {
    char *full = host_path(self, path);
    struct statvfs sv;
    int rc = statvfs(full, &sv);
    int err = errno;
    m_free(full);
    if (rc != 0) {
        raise_errno(err);
    }
    // The first five items describe the host volume that holds the folder, so free space is this
    // machine's and not that of a flash chip. The other five are constants.
    kel_obj_t items[10] = {kel_obj_new_int_from_uint(sv.f_bsize), kel_obj_new_int_from_uint(sv.f_frsize),
        kel_obj_new_int_from_uint(sv.f_blocks), kel_obj_new_int_from_uint(sv.f_bfree),
        kel_obj_new_int_from_uint(sv.f_bavail), KEL_OBJ_NEW_SMALL_INT(0), KEL_OBJ_NEW_SMALL_INT(0),
        KEL_OBJ_NEW_SMALL_INT(0), KEL_OBJ_NEW_SMALL_INT(0), KEL_OBJ_NEW_SMALL_INT(255)};
    return kel_obj_new_tuple(10, items);
}
KEL_DEFINE_CONST_FUN_OBJ_2(host_statvfs_obj, host_statvfs);

kel_obj_t host_utime(kel_obj_t self, kel_obj_t path, kel_obj_t times) {
    size_t n;
    kel_obj_t *items;
    // Only a tuple is accepted, not a list. All checks on times come before host_path, so a bad
    // argument raises with no path buffer allocated.
    if (!kel_obj_is_type(times, &kel_type_tuple)) {
        kel_raise_TypeError(KEL_ERROR_TEXT("utime times must be a tuple of 2 ints"));
    }
    kel_obj_get_array(times, &n, &items);
    if (n != 2) {
        kel_raise_TypeError(KEL_ERROR_TEXT("utime times must be a tuple of 2 ints"));
    }
    struct utimbuf tb;
    // Access time first, then modification time, in seconds since 1970: (0, 86400) sets the
    // modification time to one day after the epoch.
    tb.actime = (time_t)kel_arg_validate_type_int(items[0], KEL_QSTR_times);
    tb.modtime = (time_t)kel_arg_validate_type_int(items[1], KEL_QSTR_times);
    char *full = host_path(self, path);
    int rc = utime(full, &tb);
    int err = errno;
    m_free(full);
    if (rc != 0) {
        raise_errno(err);
    }
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_3(host_utime_obj, host_utime);

// Both arguments are ignored: readonly does not make this file system refuse writes, and mkfs
// formats nothing.
kel_obj_t host_mount(kel_obj_t self, kel_obj_t readonly, kel_obj_t mkfs) {
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_3(host_mount_obj, host_mount);

// Nothing to release: open files own their descriptors and stay usable.
kel_obj_t host_umount(kel_obj_t self) {
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_1(host_umount_obj, host_umount);

const kel_rom_map_elem_t vfs_host_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_open), KEL_ROM_PTR(&host_open_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_ilistdir), KEL_ROM_PTR(&host_ilistdir_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_mkdir), KEL_ROM_PTR(&host_mkdir_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_rmdir), KEL_ROM_PTR(&host_rmdir_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_remove), KEL_ROM_PTR(&host_remove_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_rename), KEL_ROM_PTR(&host_rename_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_chdir), KEL_ROM_PTR(&host_chdir_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_getcwd), KEL_ROM_PTR(&host_getcwd_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_stat), KEL_ROM_PTR(&host_stat_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_statvfs), KEL_ROM_PTR(&host_statvfs_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_utime), KEL_ROM_PTR(&host_utime_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_mount), KEL_ROM_PTR(&host_mount_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_umount), KEL_ROM_PTR(&host_umount_obj)},
};
KEL_DEFINE_CONST_DICT(vfs_host_locals_dict, vfs_host_locals_table);

KEL_DEFINE_CONST_OBJ_TYPE(
    vfs_host_type, KEL_QSTR_VfsHost, KEL_TYPE_FLAG_NONE, locals_dict, &vfs_host_locals_dict);

// Iterating over a file reads it line by line through the unbuffered reader. Apart from its name,
// this type differs from the text one in its stream protocol.
KEL_DEFINE_CONST_OBJ_TYPE(host_fileio_type, KEL_QSTR_FileIO, KEL_TYPE_FLAG_ITER_IS_STREAM, print, file_print,
    iternext, kel_stream_unbuffered_iter, protocol, &fileio_stream_p, locals_dict, &file_locals_dict);

KEL_DEFINE_CONST_OBJ_TYPE(host_textio_type, KEL_QSTR_TextIOWrapper, KEL_TYPE_FLAG_ITER_IS_STREAM, print,
    file_print, iternext, kel_stream_unbuffered_iter, protocol, &textio_stream_p, locals_dict,
    &file_locals_dict);

} // namespace

// Everything here is allocated on the interpreter's heap, so that heap has to be running before
// the call.
void orrery_vfs_host_mount_root(const char *folder) {
    size_t len = strlen(folder);
    // "/home/proj/" becomes "/home/proj"; the limit of 1 keeps a bare "/" from shrinking to
    // nothing.
    while (len > 1 && folder[len - 1] == '/') {
        len--;
    }
    vfs_host_t *vfs = kel_obj_malloc(vfs_host_t, &vfs_host_type);
    char *root = (char *)m_malloc(len + 1);
    memcpy(root, folder, len);
    root[len] = '\0';
    vfs->root = root;
    vfs->root_len = len == 1 ? 0 : len; // "/" itself: paths are used as they are
    vfs->cwd = (char *)m_malloc(2);
    vfs->cwd[0] = '/';
    vfs->cwd[1] = '\0';
    kel_vfs_mount_t *entry = m_new(kel_vfs_mount_t, 1);
    entry->str = "/";
    entry->len = 1;
    entry->obj = KEL_OBJ_FROM_PTR(vfs);
    entry->next = nullptr;
    kel_vfs_mount_add(entry);
    KEL_STATE_VM(vfs_cur) = nullptr;
}
