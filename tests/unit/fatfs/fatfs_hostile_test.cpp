// FAT kit: hostile images. Damaged boot sectors, looping or out-of-range cluster
// chains, entries pointing anywhere and impossible sizes must end in an error
// code (or harmless data), never a crash or a hang.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/fatfs/ff.h"
#include "tests/unit/fatfs/fatfs_helpers.h"

namespace {

// Runs every kind of call once; the results do not matter, only that they return.
void exercise(FATFS *fs) {
    // The calls below create, move and delete files, so the image is changed afterwards. Tests
    // that loop over several kinds of damage restore a saved copy before each round.
    list_dir(fs, "/");
    list_dir(fs, "d");
    std::string s;
    (void)read_file(fs, "f", &s);
    (void)write_file(fs, "new file name.txt", pattern(3000, 1));
    (void)f_mkdir(fs, "d/sub");
    (void)f_chdir(fs, "d");
    char cwd[96];
    (void)f_getcwd(fs, cwd, sizeof cwd);
    (void)f_chdir(fs, "/");
    FIL f;
    // The file normally has 2560 bytes, so seeking to 7000 in write mode makes it grow and
    // allocates clusters. Going back to 100 and truncating then frees most of the chain, so both
    // directions of FAT updates are run.
    if (f_open(fs, &f, "f", FA_READ | FA_WRITE) == FR_OK) {
        (void)f_lseek(&f, 7000);
        UINT n;
        (void)f_write(&f, "x", 1, &n);
        (void)f_lseek(&f, 100);
        (void)f_truncate(&f);
        (void)f_close(&f);
    }
    // Counting free clusters may have to walk the whole FAT. After that the file is moved and
    // deleted under its new name, and the second delete under the old name covers images where the
    // move fails.
    DWORD nfree;
    (void)f_getfree(fs, &nfree);
    (void)f_rename(fs, "f", "d/g");
    (void)f_unlink(fs, "d/g");
    (void)f_unlink(fs, "f");
    (void)f_unlink(fs, "d");
    char label[FF_LABEL_BUF];
    (void)f_getlabel(fs, label, nullptr);
}

// A FAT16 volume holding "f" (5 clusters) and the directory "d".
struct Damaged : testing::Test {
    Volume v{kFat16Sectors};
    // These are the first clusters of "f" and "d", read back from their directory entries.
    DWORD fclust = 0, dclust = 0;
    // These are the sector numbers where the FAT and the root directory start.
    LBA_t fat = 0, root = 0;

    void SetUp() override {
        ASSERT_EQ(v.format(), FR_OK);
        ASSERT_EQ(write_file(&v.fs, "f", pattern(5 * 512, 1)), FR_OK);
        ASSERT_EQ(f_mkdir(&v.fs, "d"), FR_OK);
        // The image is patched behind the file system's back, so the volume is unmounted first and
        // each test mounts it again after its changes.
        ASSERT_EQ(f_umount(&v.fs), FR_OK);
        fat = v.fs.fatbase;
        root = v.fs.dirbase;
        // Bytes 26 and 27 of a directory entry hold the first cluster, low byte first. On FAT16
        // that is the whole number.
        fclust = entry(0)[26] | entry(0)[27] << 8;
        dclust = entry(1)[26] | entry(1)[27] << 8;
        // The patches address entries by position, so this confirms that "f" is entry 0 and "d" is
        // entry 1. On disk the names are in upper case and padded to 11 characters.
        ASSERT_EQ(memcmp(entry(0), "F          ", 11), 0);
        ASSERT_EQ(memcmp(entry(1), "D          ", 11), 0);
    }
    // An entry is 32 bytes, so the first root sector holds 16 of them.
    BYTE *entry(int i) { return v.disk.sector(root) + 32 * i; }
    // A FAT16 entry is two bytes, so a cluster number below 256 stays within the first FAT sector.
    void set_fat(DWORD c, WORD val) { memcpy(v.disk.sector(fat) + 2 * c, &val, 2); }
    void set_size(DWORD size) { memcpy(entry(0) + 28, &size, 4); }
    void set_clust(int i, WORD c) { memcpy(entry(i) + 26, &c, 2); }
};

struct BpbPatch {
    const char *what;
    UINT offset;
    std::vector<BYTE> bytes;
    FRESULT mount;
};

TEST_F(Damaged, BootSectorFieldsAreChecked) {
    // Values are stored low byte first, so {0x00, 0x04} is 1024 bytes per sector. The huge volume
    // row writes 17 bytes from offset 19, which clears the 16-bit total and sets the 32-bit total
    // at offset 32 to all ones. The last row claims 0x1835 = 6197 sectors on a disk of 6137.
    // Mounting accepts that, and the error can only show up when a missing sector is used.
    const BpbPatch patches[] = {
        {"bytes per sector", 11, {0x00, 0x04}, FR_NO_FILESYSTEM},
        {"sectors per cluster 3", 13, {3}, FR_NO_FILESYSTEM},
        {"sectors per cluster 0", 13, {0}, FR_NO_FILESYSTEM},
        {"no FATs", 16, {0}, FR_NO_FILESYSTEM},
        {"five FATs", 16, {5}, FR_NO_FILESYSTEM},
        {"no reserved sectors", 14, {0, 0}, FR_NO_FILESYSTEM},
        {"FAT size 0", 22, {0, 0}, FR_NO_FILESYSTEM},
        {"FAT too small", 22, {1, 0}, FR_NO_FILESYSTEM},
        {"root entries 0", 17, {0, 0}, FR_NO_FILESYSTEM},
        {"root entries 7", 17, {7, 0}, FR_NO_FILESYSTEM},
        {"total below the metadata", 19, {10, 0}, FR_NO_FILESYSTEM},
        {"no jump", 0, {0, 0, 0}, FR_NO_FILESYSTEM},
        {"huge volume", 19, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
            FR_NO_FILESYSTEM},
        {"larger than the disk", 19, {0x35, 0x18}, FR_OK},
    };
    std::vector<uint8_t> clean = v.disk.data;
    for (const auto &p : patches) {
        SCOPED_TRACE(p.what);
        v.disk.data = clean;
        memcpy(v.disk.sector(0) + p.offset, p.bytes.data(), p.bytes.size());
        EXPECT_EQ(f_mount(&v.fs), p.mount);
        // This runs after a refused mount as well, when every call has to cope with a volume that
        // is not mounted.
        exercise(&v.fs);
    }
}

TEST_F(Damaged, LoopingChainsEndInErrors) {
    set_fat(fclust + 2, (WORD)fclust); // f: c0 c1 c2 -> c0 ...
    // The size claims 100 clusters while the chain is a loop of three, so a seek to the end goes
    // round many times.
    set_size(100 * 512);
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&v.fs, &f, "f", FA_READ | FA_WRITE), FR_OK);
    EXPECT_EQ(f_lseek(&f, 100 * 512 - 1), FR_OK); // bounded by the size: repeats the loop
    EXPECT_EQ(f_lseek(&f, 0), FR_OK);
    (void)f_close(&f);
    // Freeing follows the links and not the size, so it comes back to its first cluster. This must
    // end in an error instead of going round for ever.
    EXPECT_EQ(f_unlink(&v.fs, "f"), FR_INT_ERR);
    set_fat(dclust, (WORD)dclust); // d: a chain that never ends
    // Cluster numbers start at 2, hence the subtraction. The first 64 bytes are the "." and ".."
    // entries, and filling the other 448 leaves no free slot and no end mark. The search for a
    // free entry must therefore follow the chain, which leads back to the same cluster.
    memset(v.disk.sector(v.fs.database + (dclust - 2) * v.fs.csize) + 64, 'A', 448);
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    EXPECT_NE(write_file(&v.fs, "d/new", "x"), FR_OK);
    exercise(&v.fs);
}

TEST_F(Damaged, SizesAndClustersOutOfRange) {
    struct Case {
        const char *what;
        DWORD size;
        WORD clust;
        WORD link; // FAT entry of the file's second cluster
        FRESULT open, read;
    } cases[] = {
        {"size past the chain", 10 * 512, 0, 0, FR_OK, FR_INT_ERR},
        {"size past the volume", 0xFFFFFFF0u, 0, 0, FR_INT_ERR, FR_OK},
        {"start cluster past the end", 0, 0xFFF0, 0, FR_INT_ERR, FR_OK},
        {"start cluster 1", 0, 1, 0, FR_INT_ERR, FR_OK},
        {"sized file without clusters", 512, 0xFFFF, 0, FR_OK, FR_INT_ERR},
        {"link past the end", 0, 0, 0xFFF0, FR_OK, FR_INT_ERR},
        {"link to a free cluster", 0, 0, 0, FR_OK, FR_OK},
    };
    std::vector<uint8_t> clean = v.disk.data;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        v.disk.data = clean;
        if (c.size) set_size(c.size);
        // A zero in the table means the field is left alone, so 0xFFFF stands for storing a real
        // zero as the start cluster.
        if (c.clust) set_clust(0, c.clust == 0xFFFF ? 0 : c.clust);
        if (c.link) set_fat(fclust + 1, c.link);
        ASSERT_EQ(f_mount(&v.fs), FR_OK);
        FIL f;
        ASSERT_EQ(f_open(&v.fs, &f, "f", FA_READ), c.open);
        // The read result counts only for rows whose open succeeds. In the others that column is
        // just a filler.
        if (c.open == FR_OK) {
            // The buffer has the size the entry claims. The size near 4 GB is refused by the open,
            // so it never gets this far.
            std::vector<char> buf(f_size(&f));
            UINT br;
            EXPECT_EQ(f_read(&f, buf.data(), (UINT)buf.size(), &br), c.read);
            (void)f_close(&f);
        }
        exercise(&v.fs);
    }
}

TEST_F(Damaged, DirectoryEntriesPointingAnywhere) {
    set_clust(1, (WORD)fclust); // "d" now points at the data of "f"
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    EXPECT_EQ(f_chdir(&v.fs, "d"), FR_OK);
    char cwd[96];
    EXPECT_EQ(f_getcwd(&v.fs, cwd, sizeof cwd), FR_INT_ERR); // no ".." entry there
    EXPECT_EQ(f_chdir(&v.fs, ".."), FR_INT_ERR);
    (void)f_chdir(&v.fs, "/");
    exercise(&v.fs);

    // The calls above have changed the disk, so the volume is formatted and filled again before
    // the second kind of damage.
    SetUp();
    entry(1)[0] = 'F'; // two entries named "F"
    set_clust(1, 0xFFF0);
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    exercise(&v.fs);
}

TEST_F(Damaged, BrokenLongNamesFallBackToTheShortName) {
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "A Long Name.txt", "L"), FR_OK);
    ASSERT_EQ(f_umount(&v.fs), FR_OK);
    // A name of 15 characters needs two long name entries of up to 13 each. They come before the
    // short entry, so entry 2 is the first of them.
    BYTE *lfn = entry(2);
    ASSERT_EQ(lfn[11], AM_LFN);
    lfn[13] ^= 0xFF; // checksum no longer matches the 8.3 entry
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    // The broken long name is ignored and the file stays reachable: it can be listed, read and
    // deleted by its short name.
    EXPECT_EQ(list_dir(&v.fs, "/"), (std::vector<std::string>{"ALONGN~1.TXT", "d/", "f"}));
    EXPECT_EQ(read_all(&v.fs, "ALONGN~1.TXT"), "L");
    EXPECT_EQ(f_unlink(&v.fs, "ALONGN~1.TXT"), FR_OK);
}

TEST(HostileImages, PartitionTablesAndShortDevices) {
    Volume blank(4096);
    EXPECT_EQ(f_mount(&blank.fs), FR_NO_FILESYSTEM);

    Volume v(kFat16Sectors);
    ASSERT_EQ(v.format(FM_ANY), FR_OK); // with a partition table
    DWORD far = 0x7FFFFFF0;
    std::vector<uint8_t> clean = v.disk.data;
    // The partition table starts at byte 446 and an entry's start sector is at its byte 8. The new
    // value lies far beyond the disk, so the mount fails while reading and reports a disk error,
    // not a missing file system.
    memcpy(v.disk.sector(0) + 446 + 8, &far, 4);
    EXPECT_EQ(f_mount(&v.fs), FR_DISK_ERR);

    v.disk.data = clean;
    v.disk.data.resize(v.disk.data.size() / 2); // cut: the data area is gone
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&v.fs, &f, "big", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    // Half of the disk is about 1.57 MB while the volume still believes it has about 3.1 MB.
    // Writing 2 MB therefore runs past the device before the volume is full.
    std::string data = pattern(2000000, 1);
    UINT bw;
    EXPECT_EQ(f_write(&f, data.data(), (UINT)data.size(), &bw), FR_DISK_ERR);
    exercise(&v.fs);
}

TEST(HostileImages, Fat32RootAndFsInfo) {
    Volume v(kFat32Sectors);
    ASSERT_EQ(v.format(FM_FAT32 | FM_SFD), FR_OK);
    std::vector<uint8_t> clean = v.disk.data;
    DWORD bad_root = 0x0FFFFFF0;
    // Byte 44 of a FAT32 boot sector holds the root directory's first cluster. The value is beyond
    // the last cluster, so there is no root to open and the mount is refused.
    memcpy(v.disk.sector(0) + 44, &bad_root, 4);
    EXPECT_EQ(f_mount(&v.fs), FR_NO_FILESYSTEM);

    v.disk.data = clean;
    DWORD bogus_free = 0xFFFFFFF0, bogus_next = 0x0FFFFFFF;
    // In the information sector the free cluster count is at byte 488 and the hint for the next
    // free cluster at 492. Both are only hints, so impossible values must not stop the mount.
    memcpy(v.disk.sector(1) + 488, &bogus_free, 4);
    memcpy(v.disk.sector(1) + 492, &bogus_next, 4);
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    DWORD nfree;
    ASSERT_EQ(f_getfree(&v.fs, &nfree), FR_OK); // counted instead
    // The number of FAT entries includes the two reserved ones, and the root directory uses one
    // cluster, so a new volume has three fewer free clusters than entries.
    EXPECT_EQ(nfree, v.fs.n_fatent - 3);
    exercise(&v.fs);
}

} // namespace
