// In-memory block device for the FAT kit's tests, and helpers for external tools.
#include "tests/unit/fatfs/ramdisk.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

// The drv field holds the RamDisk that attach stored there. A null file system gives a null disk,
// which the functions below answer with an error code.
static RamDisk *disk_of(FATFS *fs) {
    return fs ? static_cast<RamDisk *>(fs->drv) : nullptr;
}

extern "C" DSTATUS disk_initialize(FATFS *fs) {
    return disk_status(fs);
}

// A missing disk counts as not initialised, and no_init outranks write_protect.
extern "C" DSTATUS disk_status(FATFS *fs) {
    RamDisk *d = disk_of(fs);
    if (!d || d->no_init) return STA_NOINIT;
    return d->write_protect ? STA_PROTECT : 0;
}

extern "C" DRESULT disk_read(FATFS *fs, BYTE *buff, LBA_t sector, UINT count) {
    RamDisk *d = disk_of(fs);
    if (!d) return RES_PARERR;
    // The sum is formed in 64 bits so that a large sector number cannot wrap and pass the check. A
    // request rejected here does not use up the read allowance.
    if ((uint64_t)sector + count > d->sectors()) return RES_ERROR;
    if (d->reads_left == 0) return RES_ERROR;
    // The allowance counts calls, not sectors: with 2 left, two reads succeed whatever their
    // length and the third fails. A negative value means no limit.
    if (d->reads_left > 0) d->reads_left--;
    memcpy(buff, d->sector(sector), count * 512);
    d->reads++;
    return RES_OK;
}

extern "C" DRESULT disk_write(FATFS *fs, const BYTE *buff, LBA_t sector, UINT count) {
    RamDisk *d = disk_of(fs);
    if (!d) return RES_PARERR;
    if (d->write_protect) return RES_WRPRT;
    if ((uint64_t)sector + count > d->sectors()) return RES_ERROR;
    if (d->writes_left == 0) return RES_ERROR;
    if (d->writes_left > 0) d->writes_left--;
    memcpy(d->sector(sector), buff, count * 512);
    d->writes++;
    return RES_OK;
}

extern "C" DRESULT disk_ioctl(FATFS *fs, BYTE cmd, void *buff) {
    RamDisk *d = disk_of(fs);
    if (!d) return RES_PARERR;
    switch (cmd) {
        case CTRL_SYNC:
            d->syncs++;
            return RES_OK;
        case GET_SECTOR_COUNT:
            *static_cast<LBA_t *>(buff) = (LBA_t)d->sectors();
            return RES_OK;
        case GET_SECTOR_SIZE:
            *static_cast<WORD *>(buff) = 512;
            return RES_OK;
        // The erase block size is given in sectors, so 1 asks for no alignment.
        case GET_BLOCK_SIZE:
            *static_cast<DWORD *>(buff) = 1;
            return RES_OK;
        default:
            return RES_PARERR;
    }
}

extern "C" DWORD get_fattime(void) {
    return 0x49218571;
} // 2016-09-01 16:43:34
extern "C" DWORD make_volid(void) {
    return 0x1234ABCD;
}

bool RamDisk::save(const std::string &path) const {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(data.data()), (std::streamsize)data.size());
    return bool(f);
}

bool RamDisk::load(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    // Stream buffer iterators copy raw bytes without skipping whitespace. The old contents and
    // size are replaced.
    data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

TempDir::TempDir() {
    char tmpl[] = "/tmp/orrery-fatfs-XXXXXX";
    const char *base = getenv("TEST_TMPDIR");
    std::string t = base ? std::string(base) + "/orrery-fatfs-XXXXXX" : tmpl;
    // mkdtemp writes the final name into its argument, so it needs a writable buffer with a
    // terminating zero.
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    path = mkdtemp(buf.data()) ? buf.data() : "/tmp";
}

TempDir::~TempDir() {
    // When mkdtemp fails, path is the shared /tmp, which must not be deleted.
    if (path != "/tmp") run_tool("rm -rf '" + path + "'");
}

int run_tool(const std::string &cmd, std::string *out) {
    // The sbin directories are added because fsck.fat and mkfs.fat often live there, and the UTF-8
    // locale lets non-ASCII file names pass through the tools.
    std::string full =
        "export PATH=\"$PATH:/usr/sbin:/sbin\" MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8; " + cmd + " 2>&1";
    FILE *p = popen(full.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int st = pclose(p);
    if (out) *out = text;
    // Death by a signal gives -1, so it cannot be taken for an exit status.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool have_tool(const char *name) {
    return run_tool(std::string("command -v ") + name + " >/dev/null") == 0;
}
