// Fuzz target for the FAT kit: mutates the metadata of small FAT12, FAT16
// (partitioned) and FAT32 images, then mounts, lists, reads and writes them.
// Every call must return a code (any code will do, so the results are discarded
// on purpose); crashes, sanitizer reports and hangs are bugs.
//
// Input: byte 0 picks the base image; then records of
//   [sector: 2 bytes][offset: 2 bytes][length: 1 byte][length bytes]
// patch the image's first sectors (boot sector, FATs, root and first clusters).
//
// `make fuzz` runs it under libFuzzer; `make test` replays the seeds in corpus/.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/fatfs/diskio.h"
#include "lib/fatfs/ff.h"

namespace {

// A device over an immutable base image with a copy-on-write overlay, so each run
// starts from the base without copying megabytes.
struct OverlayDisk {
    // Not owned, so the image must outlive the disk. Nothing writes through this pointer, which
    // lets every run share one image.
    const std::vector<uint8_t> *base = nullptr;
    // Keyed by sector number, each value holding 512 bytes. A sector missing here still reads from
    // base.
    std::unordered_map<uint32_t, std::vector<uint8_t>> dirty;
    bool writable = true;

    size_t sectors() const { return base->size() / 512; }
    // The first write to a sector copies all 512 bytes from base, so a patch of a few bytes keeps
    // the rest. There is no range check here: callers must pass n below sectors().
    uint8_t *sector_for_write(uint32_t n) {
        auto it = dirty.find(n);
        if (it == dirty.end()) {
            it =
                dirty.emplace(n, std::vector<uint8_t>(base->begin() + n * 512, base->begin() + (n + 1) * 512))
                    .first;
        }
        return it->second.data();
    }
    const uint8_t *sector(uint32_t n) const {
        auto it = dirty.find(n);
        return it == dirty.end() ? base->data() + n * 512 : it->second.data();
    }
};

OverlayDisk *disk_of(FATFS *fs) {
    return static_cast<OverlayDisk *>(fs->drv);
}

} // namespace

extern "C" DSTATUS disk_initialize(FATFS *fs) {
    return disk_status(fs);
}
extern "C" DSTATUS disk_status(FATFS *fs) {
    return disk_of(fs) ? 0 : STA_NOINIT;
}
extern "C" DRESULT disk_read(FATFS *fs, BYTE *buff, LBA_t sector, UINT count) {
    OverlayDisk *d = disk_of(fs);
    // Widened to 64 bits so that a sector number near the top of the range cannot wrap to a small
    // sum and pass. A request that runs past the end is refused whole, before any byte is copied.
    if ((uint64_t)sector + count > d->sectors()) return RES_ERROR;
    for (UINT i = 0; i < count; i++) memcpy(buff + i * 512, d->sector(sector + i), 512);
    return RES_OK;
}
extern "C" DRESULT disk_write(FATFS *fs, const BYTE *buff, LBA_t sector, UINT count) {
    OverlayDisk *d = disk_of(fs);
    if ((uint64_t)sector + count > d->sectors()) return RES_ERROR;
    for (UINT i = 0; i < count; i++) memcpy(d->sector_for_write(sector + i), buff + i * 512, 512);
    return RES_OK;
}
extern "C" DRESULT disk_ioctl(FATFS *fs, BYTE cmd, void *buff) {
    OverlayDisk *d = disk_of(fs);
    switch (cmd) {
        // Nothing to flush, since disk_write has already stored its data in the overlay.
        case CTRL_SYNC:
            return RES_OK;
        case GET_SECTOR_COUNT:
            *static_cast<LBA_t *>(buff) = (LBA_t)d->sectors();
            return RES_OK;
        case GET_SECTOR_SIZE:
            *static_cast<WORD *>(buff) = 512;
            return RES_OK;
        case GET_BLOCK_SIZE:
            *static_cast<DWORD *>(buff) = 1;
            return RES_OK;
        default:
            return RES_PARERR;
    }
}
extern "C" DWORD get_fattime(void) {
    // Constant, not a clock, so the same input writes the same bytes on every replay.
    return 0x49218571;
}
extern "C" DWORD make_volid(void) {
    return 0x12345678;
}

namespace {

struct Base {
    std::vector<uint8_t> image;
    uint32_t patch_span; // sectors open to patching
};

// Byte i is the low eight bits of i * 7 + n, so a 10-byte file starts 10, 17, 24. A file that
// cannot be opened is skipped silently.
void put(FATFS *fs, const char *path, size_t n) {
    FIL f;
    if (f_open(fs, &f, path, FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) return;
    std::string data(n, 'x');
    for (size_t i = 0; i < n; i++) data[i] = (char)(i * 7 + n);
    UINT bw;
    (void)f_write(&f, data.data(), (UINT)data.size(), &bw);
    (void)f_close(&f);
}

Base make_base(size_t sectors, BYTE opt) {
    Base b;
    b.image.assign(sectors * 512, 0);
    OverlayDisk d;
    // Formatting and the file writes below land in d's overlay; the zeroed image itself changes
    // only when the overlay is copied back.
    d.base = &b.image;
    FATFS fs{};
    fs.drv = &d;
    BYTE work[4096];
    (void)f_mkfs(&fs, opt, 0, work, sizeof work);
    (void)f_setlabel(&fs, "FUZZ");
    (void)f_mkdir(&fs, "dir");
    (void)f_mkdir(&fs, "dir/A Long Directory Name");
    put(&fs, "small.txt", 10);
    put(&fs, "A long file name.bin", 3000);
    put(&fs, "dir/inner file.txt", 700);
    put(&fs, "dir/A Long Directory Name/deep.bin", 1500);
    for (int i = 0; i < 12; i++) put(&fs, ("many " + std::to_string(i)).c_str(), 100);
    (void)f_unlink(&fs, "many 3");
    (void)f_umount(&fs);
    // Only written sectors need copying, as the others are still zero. This comes after the
    // unmount so that the volume's last writes are included.
    for (auto &[n, s] : d.dirty) memcpy(b.image.data() + n * 512, s.data(), 512);
    b.patch_span = fs.database + 64; // metadata and the first data clusters
    // Keeps every patched sector inside the image, which sector_for_write relies on.
    if (b.patch_span > sectors) b.patch_span = (uint32_t)sectors;
    return b;
}

const std::vector<Base> &bases() {
    // Built on the first call and reused by later inputs, so formatting is paid for once per
    // process.
    static std::vector<Base> all = {
        make_base(2880, FM_ANY | FM_SFD), make_base(6137, FM_ANY), make_base(70000, FM_FAT32 | FM_SFD)};
    return all;
}

// Damaged metadata can make a directory contain itself or a chain loop, so depth, entries per
// directory and reads per file are all capped.
void walk(FATFS *fs, const std::string &path, int depth) {
    DIR d;
    FILINFO fno;
    if (f_opendir(fs, &d, path.c_str()) != FR_OK) return;
    for (int n = 0; n < 300; n++) {
        // An empty name marks the end of the directory.
        if (f_readdir(&d, &fno) != FR_OK || !fno.fname[0]) break;
        std::string child = path + "/" + fno.fname;
        if (fno.fattrib & AM_DIR) {
            if (depth < 3) walk(fs, child, depth + 1);
        } else {
            FIL f;
            if (f_open(fs, &f, child.c_str(), FA_READ) == FR_OK) {
                char buf[1024];
                UINT br;
                // Reads at most 8 * 1024 = 8192 bytes, stopping early on an error or at end of
                // file (br is 0).
                for (int k = 0; k < 8 && f_read(&f, buf, sizeof buf, &br) == FR_OK && br; k++) {
                }
                // The first item tells f_lseek the table's size. Sixteen items hold a file of up
                // to seven fragments.
                DWORD map[16] = {16};
                f.cltbl = map; // fast seek, where the map fits
                // Without a complete map, detach it so that the seeks below follow the FAT chain
                // instead.
                if (f_lseek(&f, CREATE_LINKMAP) != FR_OK) f.cltbl = nullptr;
                (void)f_lseek(&f, f_size(&f) / 2);
                (void)f_read(&f, buf, 100, &br);
                (void)f_lseek(&f, f_size(&f) / 3);
                (void)f_read(&f, buf, 600, &br);
                (void)f_close(&f);
            }
        }
    }
    (void)f_closedir(&d);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const Base &base = bases()[data[0] % 3];
    OverlayDisk d;
    d.base = &base.image;
    size_t i = 1;
    // A record needs its full five-byte header; a shorter tail is ignored.
    while (i + 5 <= size) {
        // Both fields are little-endian and reduced to range: offset bytes FF 03 give 1023, which
        // becomes 511.
        uint32_t sect = (data[i] | data[i + 1] << 8) % base.patch_span;
        uint32_t ofs = (data[i + 2] | data[i + 3] << 8) % 512;
        size_t len = data[i + 4];
        i += 5;
        if (len > size - i) len = size - i;
        // At offset 500 a length of 40 is cut to 12. As i advances by the cut length, the other 28
        // bytes are parsed as the next record.
        if (len > 512 - ofs) len = 512 - ofs;
        memcpy(d.sector_for_write(sect) + ofs, data + i, len);
        i += len;
    }
    FATFS fs{};
    fs.drv = &d;
    if (f_mount(&fs) != FR_OK) return 0;
    walk(&fs, "", 0);
    DWORD nfree;
    (void)f_getfree(&fs, &nfree);
    char label[FF_LABEL_BUF], cwd[96];
    (void)f_getlabel(&fs, label, nullptr);
    FIL f;
    // Writes 2000 bytes, seeks past the end to 5000 so the file must grow, adds 10 bytes, then
    // cuts it back to 300, which exercises both allocating and freeing clusters.
    if (f_open(&fs, &f, "dir/new file written.txt", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
        static const char text[2000] = "written by the fuzzer";
        UINT bw;
        (void)f_write(&f, text, sizeof text, &bw);
        (void)f_lseek(&f, 5000);
        (void)f_write(&f, text, 10, &bw);
        (void)f_lseek(&f, 300);
        (void)f_truncate(&f);
        (void)f_close(&f);
    }
    // Offset 2000 lies inside the original 3000 bytes and 464 bytes into a sector, so this changes
    // part of existing data.
    if (f_open(&fs, &f, "A long file name.bin", FA_READ | FA_WRITE) == FR_OK) {
        UINT bw;
        (void)f_lseek(&f, 2000);
        (void)f_write(&f, "overwrite", 9, &bw);
        (void)f_close(&f);
    }
    (void)f_mkdir(&fs, "dir/A Long Directory Name/made");
    (void)f_chdir(&fs, "dir/A Long Directory Name");
    (void)f_getcwd(&fs, cwd, sizeof cwd);
    (void)f_chdir(&fs, "../..");
    (void)f_rename(&fs, "small.txt", "dir/A Long Directory Name/moved.txt");
    (void)f_rename(&fs, "dir", "dir/A Long Directory Name/loop");
    (void)f_unlink(&fs, "many 5");
    (void)f_unlink(&fs, "dir/A Long Directory Name/made");
    (void)f_setlabel(&fs, "AFTER");
    // Walks the tree again to read back whatever the changes above left on the damaged volume.
    walk(&fs, "", 0);
    (void)f_umount(&fs);
    return 0;
}
