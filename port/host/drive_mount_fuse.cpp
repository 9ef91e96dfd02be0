// `orrery --drive PATH` over libfuse3: PATH becomes a single regular file
// whose reads and writes go, on the FUSE thread, through the simulated USB
// host to the firmware's mass-storage class (port/host/usb_drive.h).
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "port/host/drive_mount.h"
#include "port/host/terminal.h"
#include "port/host/usb_drive.h"

namespace host {

namespace {

struct Mount {
    std::string path; // absolute
    bool created = false; // the file was made for the mount
    struct fuse *fuse = nullptr;
    UsbDrive drive;
    time_t mounted_at = 0;
    std::mutex mutex;
    std::condition_variable cv;
    bool loop_done = false;
};

Mount *active = nullptr;
std::mutex active_mutex;
int signal_pipe[2] = {-1, -1};

Mount &mount_of_request() {
    return *static_cast<Mount *>(fuse_get_context()->private_data);
}

void *op_init(struct fuse_conn_info *, struct fuse_config *cfg) {
    // Every read and write reaches the drive: the board changes the volume
    // behind the host's back whenever Python writes it.
    cfg->direct_io = 1;
    cfg->kernel_cache = 0;
    cfg->attr_timeout = 0;
    cfg->entry_timeout = 0;
    cfg->negative_timeout = 0;
    return fuse_get_context()->private_data;
}

int op_getattr(const char *path, struct stat *st, struct fuse_file_info *) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    Mount &m = mount_of_request();
    uint64_t bytes = 0;
    if (int err = m.drive.size(&bytes)) return err;
    bool wp = false;
    if (m.drive.write_protected(&wp) != 0) wp = false;
    std::memset(st, 0, sizeof *st);
    st->st_mode = S_IFREG | (wp ? 0444 : 0644);
    st->st_nlink = 1;
    st->st_uid = getuid();
    st->st_gid = getgid();
    st->st_size = static_cast<off_t>(bytes);
    st->st_blksize = 512;
    st->st_blocks = static_cast<blkcnt_t>(bytes / 512);
    st->st_atime = st->st_mtime = st->st_ctime = m.mounted_at;
    return 0;
}

// The drive's size is fixed: only a "truncation" to that size succeeds.
int op_truncate(const char *path, off_t size, struct fuse_file_info *) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    uint64_t bytes = 0;
    if (int err = mount_of_request().drive.size(&bytes)) return err;
    return static_cast<uint64_t>(size) == bytes ? 0 : -EINVAL;
}

int op_open(const char *path, struct fuse_file_info *fi) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    Mount &m = mount_of_request();
    uint64_t bytes = 0;
    if (int err = m.drive.size(&bytes)) return err;
    if ((fi->flags & O_ACCMODE) != O_RDONLY) {
        // As a disk driver does: a write-protected drive is not opened for writing.
        bool wp = false;
        if (int err = m.drive.write_protected(&wp)) return err;
        if (wp) return -EROFS;
    }
    fi->direct_io = 1;
    fi->keep_cache = 0;
    return 0;
}

int op_read(const char *, char *buf, size_t size, off_t offset, struct fuse_file_info *) {
    if (offset < 0) return -EINVAL;
    return mount_of_request().drive.read(
        reinterpret_cast<uint8_t *>(buf), size, static_cast<uint64_t>(offset));
}

int op_write(const char *, const char *buf, size_t size, off_t offset, struct fuse_file_info *) {
    if (offset < 0) return -EINVAL;
    return mount_of_request().drive.write(
        reinterpret_cast<const uint8_t *>(buf), size, static_cast<uint64_t>(offset));
}

// The drive synchronises its cache at the end of every write command, so
// nothing is left to flush.
int op_flush(const char *, struct fuse_file_info *) {
    return 0;
}
int op_release(const char *, struct fuse_file_info *) {
    return 0;
}
int op_fsync(const char *, int, struct fuse_file_info *) {
    return 0;
}
int op_utimens(const char *, const struct timespec *, struct fuse_file_info *) {
    return 0;
}

struct fuse_operations make_operations() {
    struct fuse_operations ops;
    std::memset(&ops, 0, sizeof ops);
    ops.getattr = op_getattr;
    ops.truncate = op_truncate;
    ops.open = op_open;
    ops.read = op_read;
    ops.write = op_write;
    ops.flush = op_flush;
    ops.release = op_release;
    ops.fsync = op_fsync;
    ops.init = op_init;
    ops.utimens = op_utimens;
    return ops;
}

// A new FUSE instance mounted on the path; null when it cannot be mounted.
struct fuse *mount_fuse(Mount *m, bool auto_unmount) {
    static const struct fuse_operations ops = make_operations();
    // auto_unmount: the mount helper removes the mount should this process
    // die without unmounting.
    const char *opts =
        auto_unmount ? "fsname=orrery,subtype=orrery,auto_unmount" : "fsname=orrery,subtype=orrery";
    char *argv[] = {
        const_cast<char *>("orrery"), const_cast<char *>("-o"), const_cast<char *>(opts), nullptr};
    struct fuse_args args = FUSE_ARGS_INIT(3, argv);
    struct fuse *f = fuse_new(&args, &ops, sizeof ops, m);
    fuse_opt_free_args(&args);
    if (f == nullptr) return nullptr;
    if (fuse_mount(f, m->path.c_str()) != 0) {
        fuse_destroy(f);
        return nullptr;
    }
    return f;
}

void on_signal(int sig) {
    const char c = static_cast<char>(sig);
    ssize_t r = write(signal_pipe[1], &c, 1);
    (void)r;
}

} // namespace

bool drive_supported() {
    return true;
}

bool drive_mount(const std::string &path, std::string &error) {
    std::lock_guard<std::mutex> lock(active_mutex);
    if (active != nullptr) {
        error = "the drive is already mounted";
        return false;
    }
    auto *m = new Mount;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            error = "'" + path + "' is not a regular file (the drive is shown as a file)";
            delete m;
            return false;
        }
    } else if (errno == ENOENT) {
        int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) {
            error = "cannot create '" + path + "': " + std::strerror(errno);
            delete m;
            return false;
        }
        close(fd);
        m->created = true;
    } else {
        error = "'" + path + "': " + std::strerror(errno);
        delete m;
        return false;
    }
    char abs[PATH_MAX];
    m->path = realpath(path.c_str(), abs) != nullptr ? std::string(abs) : path;
    m->mounted_at = std::time(nullptr);
    m->fuse = mount_fuse(m, true);
    if (m->fuse == nullptr) m->fuse = mount_fuse(m, false);
    if (m->fuse == nullptr) {
        error = "cannot mount the drive on '" + path + "' (FUSE could not mount it; see the message above)";
        if (m->created) unlink(m->path.c_str());
        delete m;
        return false;
    }
    std::thread([m] {
        fuse_loop(m->fuse);
        std::lock_guard<std::mutex> done(m->mutex);
        m->loop_done = true;
        m->cv.notify_all();
    }).detach();
    active = m;
    return true;
}

void drive_unmount() {
    Mount *m;
    {
        std::lock_guard<std::mutex> lock(active_mutex);
        m = active;
        active = nullptr;
    }
    if (m == nullptr) return;
    fuse_exit(m->fuse);
    // A lazy unmount ends the FUSE connection once no program holds the file
    // open, and with it the loop; without the right to unmount, FUSE's own
    // helper does it.
    if (umount2(m->path.c_str(), MNT_DETACH) != 0) fuse_unmount(m->fuse);
    bool done;
    {
        std::unique_lock<std::mutex> lock(m->mutex);
        done = m->cv.wait_for(lock, std::chrono::seconds(2), [m] { return m->loop_done; });
    }
    if (m->created) unlink(m->path.c_str());
    if (!done) return; // a program still has the file open: the loop keeps its state
    fuse_unmount(m->fuse);
    fuse_destroy(m->fuse);
    delete m;
}

void drive_unmount_on_signals() {
    if (signal_pipe[0] >= 0 || pipe(signal_pipe) != 0) return;
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        struct sigaction old;
        // SIGINT stays with whoever already handles it (the console's Ctrl-C).
        if (sig == SIGINT && sigaction(SIGINT, nullptr, &old) == 0 && old.sa_handler != SIG_DFL) continue;
        sigaction(sig, &sa, nullptr);
    }
    std::thread([] {
        char c;
        ssize_t n;
        while ((n = read(signal_pipe[0], &c, 1)) < 0 && errno == EINTR) {
        }
        if (n <= 0) return;
        drive_unmount();
        terminal_restore();
        std::signal(c, SIG_DFL);
        std::raise(c);
    }).detach();
}

} // namespace host
