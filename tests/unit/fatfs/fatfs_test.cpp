// FAT kit: formatting choices, files, directories, names, modes, seeking,
// truncation, labels and the error codes of each call, on an in-memory disk.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/fatfs/ff.h"
#include "tests/unit/fatfs/fatfs_helpers.h"

namespace {

using Names = std::vector<std::string>;

// One call of format() and what must follow. au is the cluster size in bytes, with 0 leaving the
// choice to the formatter; type is compared only when result is FR_OK.
struct FormatCase {
    size_t sectors;
    BYTE opt;
    DWORD au;
    FRESULT result;
    BYTE type;
};

TEST(FatFormat, ChoosesTypeAndClusterSizeFromTheSize) {
    // FM_SFD puts the volume straight on the disk with no partition table. On its own it names no
    // FAT type and is refused, as is a cluster of 1000 bytes, which is not a whole number of
    // 512-byte sectors.
    const FormatCase cases[] = {
        {kFat12Sectors, FM_ANY | FM_SFD, 0, FR_OK, FS_FAT12},
        {kFat16Sectors, FM_ANY | FM_SFD, 0, FR_OK, FS_FAT16},
        {65536, FM_ANY | FM_SFD, 0, FR_OK, FS_FAT16},
        {kFat32Sectors, FM_FAT32 | FM_SFD, 0, FR_OK, FS_FAT32},
        {kFat32Sectors, FM_ANY | FM_SFD, 4096, FR_OK, FS_FAT16},
        {kFat16Sectors, FM_FAT32 | FM_SFD, 0, FR_MKFS_ABORTED, 0}, // too few clusters for FAT32
        {kFat16Sectors, FM_FAT | FM_SFD, 512 * 128, FR_INVALID_PARAMETER, 0},
        {kFat16Sectors, FM_FAT | FM_SFD, 1000, FR_INVALID_PARAMETER, 0},
        {kFat16Sectors, FM_SFD, 0, FR_INVALID_PARAMETER, 0},
        {kFat16Sectors, FM_EXFAT | FM_SFD, 0, FR_INVALID_PARAMETER, 0},
        {30, FM_ANY | FM_SFD, 0, FR_MKFS_ABORTED, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sectors << " sectors, opt " << int(c.opt));
        Volume v(c.sectors);
        ASSERT_EQ(v.format(c.opt, c.au), c.result);
        if (c.result != FR_OK) continue;
        ASSERT_EQ(f_mount(&v.fs), FR_OK);
        EXPECT_EQ(v.fs.fs_type, c.type);
        if (c.au) {
            // csize counts 512-byte sectors, so a 4096-byte cluster must give 8.
            EXPECT_EQ(v.fs.csize * 512u, c.au);
        }
        DWORD nfree = 0;
        ASSERT_EQ(f_getfree(&v.fs, &nfree), FR_OK);
        // n_fatent includes the two reserved entries at the start of the FAT, which stand for no
        // cluster. On FAT32 the root directory is an ordinary cluster chain and already uses one
        // cluster; on FAT12 and FAT16 it lies outside the cluster area.
        EXPECT_EQ(nfree, v.fs.n_fatent - 2 - (c.type == FS_FAT32 ? 1 : 0));
        DWORD vsn = 0;
        char label[FF_LABEL_BUF];
        ASSERT_EQ(f_getlabel(&v.fs, label, &vsn), FR_OK);
        EXPECT_STREQ(label, "");
        EXPECT_EQ(vsn, 0x1234ABCDu);
    }
}

// The board's volume: partition 1 of a partition table that lives only in memory
// (writes to sector 0 are dropped), formatted inside that partition.
TEST(FatFormat, FillsPartitionOneOfAnExistingTable) {
    Volume v(kFat16Sectors);
    BYTE *mbr = v.disk.sector(0);
    // The first partition entry starts at byte 446: its type is at +4, its first sector at +8 and
    // its sector count at +12, the last two as 32-bit little-endian numbers. Only the low byte of
    // the first sector is set, and memcpy of count relies on a little-endian host.
    mbr[446 + 4] = 0x06;
    // Sector 0 holds the table, so the partition takes sector 1 up to the end of the disk.
    DWORD count = kFat16Sectors - 1;
    mbr[446 + 8] = 1;
    memcpy(mbr + 446 + 12, &count, 4);
    mbr[510] = 0x55, mbr[511] = 0xAA;
    // mbr points into the disk itself, so a copy is needed to show later that formatting left the
    // table alone.
    std::vector<uint8_t> table(mbr, mbr + 512);
    v.fs.part = 1;
    // The table is valid but the partition holds no FAT volume yet, so finding the partition is
    // not enough to mount.
    EXPECT_EQ(f_mount(&v.fs), FR_NO_FILESYSTEM);
    // FM_SFD is absent, yet no new table may be written: with part set to 1 the formatter works
    // inside the existing partition.
    ASSERT_EQ(v.format(FM_ANY), FR_OK);
    EXPECT_EQ(std::vector<uint8_t>(mbr, mbr + 512), table);
    ASSERT_EQ(f_setlabel(&v.fs, "ORRERY"), FR_OK); // mounts on first use after f_mkfs
    EXPECT_EQ(v.fs.volbase, 1u);
    EXPECT_EQ(v.fs.fs_type, FS_FAT16);
    ASSERT_EQ(write_file(&v.fs, "/code.py", "print(\"Hello World!\")\n"), FR_OK);
    v.fs.part = 0; // automatic: finds the FAT volume in the first partition
    ASSERT_EQ(v.remount(), FR_OK);
    char label[FF_LABEL_BUF];
    ASSERT_EQ(f_getlabel(&v.fs, label, nullptr), FR_OK);
    EXPECT_STREQ(label, "ORRERY");
    EXPECT_EQ(read_all(&v.fs, "code.py"), "print(\"Hello World!\")\n");
}

// With part left at its default and no FM_SFD, formatting writes a table of its own. The first
// sector in the entry and volbase after mounting must agree, here at 63.
TEST(FatFormat, CreatesAPartitionTableUnlessSuperfloppy) {
    Volume v(kFat16Sectors);
    ASSERT_EQ(v.format(FM_ANY), FR_OK);
    EXPECT_EQ(v.disk.sector(0)[510], 0x55);
    EXPECT_EQ(v.disk.sector(0)[446 + 4], 0x04);
    EXPECT_EQ(v.disk.sector(0)[446 + 8], 63);
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    EXPECT_EQ(v.fs.volbase, 63u);
    v.fs.part = 2; // no second partition
    EXPECT_EQ(f_mount(&v.fs), FR_NO_FILESYSTEM);
    // Formatting a chosen partition needs an entry that describes it. The second one is empty, so
    // there is nowhere to put the volume.
    EXPECT_EQ(v.format(FM_ANY), FR_MKFS_ABORTED);
}

// Runs each test on a newly formatted and mounted volume of each of the three shapes. If an ASSERT
// in SetUp() fails, gtest skips the test body, so the tests can use fs without checking it.
class FatTypes : public testing::TestWithParam<VolumeShape> {
  protected:
    void SetUp() override {
        v = std::make_unique<Volume>(GetParam().sectors);
        ASSERT_EQ(v->format(GetParam().opt), FR_OK);
        ASSERT_EQ(f_mount(&v->fs), FR_OK);
        fs = &v->fs;
    }
    // Held by pointer because the size comes from GetParam() and the volume is built in SetUp().
    // fs points into it and stays valid across remounts.
    std::unique_ptr<Volume> v;
    FATFS *fs = nullptr;
};

INSTANTIATE_TEST_SUITE_P(
    AllTypes, FatTypes, testing::Values(kFat12Shape, kFat16Shape, kFat32Shape), ParamName());

TEST_P(FatTypes, FilesOfEverySizeReadBackInOddChunks) {
    // The sizes sit on and around the 512-byte sector edge, with an empty file at one end and one
    // of many clusters at the other. The size is also the pattern seed, so the expected data can
    // be made again after the remount.
    const size_t sizes[] = {0, 1, 511, 512, 513, 4096 + 7, 100000};
    for (size_t n : sizes) {
        std::string name = "/f" + std::to_string(n) + ".bin", data = pattern(n, (unsigned)n);
        FIL f;
        ASSERT_EQ(f_open(fs, &f, name.c_str(), FA_WRITE | FA_CREATE_NEW), FR_OK);
        for (size_t pos = 0; pos < n;) { // 1000-byte pieces cross sectors and clusters
            UINT piece = (UINT)std::min<size_t>(1000, n - pos), bw;
            ASSERT_EQ(f_write(&f, data.data() + pos, piece, &bw), FR_OK);
            ASSERT_EQ(bw, piece);
            pos += piece;
        }
        ASSERT_EQ(f_close(&f), FR_OK);
    }
    ASSERT_EQ(v->remount(), FR_OK);
    for (size_t n : sizes) {
        std::string name = "/f" + std::to_string(n) + ".bin";
        FIL f;
        ASSERT_EQ(f_open(fs, &f, name.c_str(), FA_READ), FR_OK);
        EXPECT_EQ(f_size(&f), n);
        std::string got;
        // 777 does not divide evenly into sectors, so most reads start in mid-sector. The
        // 4103-byte file comes back as five reads of 777 bytes, one of 218 and a last one of 0.
        char buf[777];
        UINT br;
        // Only a read of 0 bytes ends the loop, so a file longer than expected would show up in
        // got as well.
        do {
            ASSERT_EQ(f_read(&f, buf, sizeof buf, &br), FR_OK);
            got.append(buf, br);
        } while (br);
        EXPECT_EQ(got, pattern(n, (unsigned)n)) << name;
        EXPECT_TRUE(f_eof(&f));
        EXPECT_EQ(f_close(&f), FR_OK);
    }
}

TEST_P(FatTypes, DirectoriesNestListAndRemove) {
    ASSERT_EQ(f_mkdir(fs, "a"), FR_OK);
    ASSERT_EQ(f_mkdir(fs, "a/Sub Dir"), FR_OK);
    // Lookup ignores case, so this is the directory made just above.
    EXPECT_EQ(f_mkdir(fs, "a/sub dir"), FR_EXIST);
    EXPECT_EQ(f_mkdir(fs, "missing/x"), FR_NO_PATH);
    for (int i = 0; i < 40; i++) { // more entries than one cluster holds
        ASSERT_EQ(write_file(fs, "a/Sub Dir/file number " + std::to_string(i) + ".txt", "x"), FR_OK);
    }
    // The "." and ".." entries stored in a subdirectory must not show up in a listing.
    EXPECT_EQ(list_dir(fs, "a"), Names{"Sub Dir/"});
    Names inner = list_dir(fs, "/a/Sub Dir/");
    ASSERT_EQ(inner.size(), 40u);
    EXPECT_EQ(inner[0], "file number 0.txt");
    // list_dir() hands back an error as a single entry, an exclamation mark followed by the result
    // code; 5 is FR_NO_PATH.
    EXPECT_EQ(list_dir(fs, "a/Sub Dir/file number 1.txt"), Names{"!5"}); // a file: no path
    EXPECT_EQ(list_dir(fs, "nothing"), Names{"!5"});

    FILINFO fno;
    ASSERT_EQ(f_stat(fs, "A/SUB DIR", &fno), FR_OK);
    EXPECT_STREQ(fno.fname, "Sub Dir");
    EXPECT_EQ(fno.fattrib & AM_DIR, AM_DIR);
    // The stamps are compared with constants, so these tests depend on a clock that always gives
    // the same time.
    EXPECT_EQ(fno.fdate, 0x4921);
    EXPECT_EQ(fno.ftime, 0x8571);
    // The root has no directory entry of its own, so there is nothing for f_stat() to report.
    EXPECT_EQ(f_stat(fs, "/", &fno), FR_INVALID_NAME);
    EXPECT_EQ(f_stat(fs, "a/nope", &fno), FR_NO_FILE);

    EXPECT_EQ(f_unlink(fs, "a/Sub Dir"), FR_DENIED); // not empty
    for (int i = 0; i < 40; i++) {
        ASSERT_EQ(f_unlink(fs, ("a/Sub Dir/file number " + std::to_string(i) + ".txt").c_str()), FR_OK);
    }
    // The directory is empty by now, so the refusal that follows can only come from its being the
    // current directory. Going back to the root lifts it.
    ASSERT_EQ(f_chdir(fs, "a/Sub Dir"), FR_OK);
    EXPECT_EQ(f_unlink(fs, "/a/Sub Dir"), FR_DENIED); // the current directory
    ASSERT_EQ(f_chdir(fs, "/"), FR_OK);
    EXPECT_EQ(f_unlink(fs, "a/Sub Dir"), FR_OK);
    EXPECT_EQ(f_unlink(fs, "a/Sub Dir"), FR_NO_FILE);
    EXPECT_EQ(list_dir(fs, "a"), Names{});
}

TEST_P(FatTypes, CurrentDirectoryAndDotNames) {
    ASSERT_EQ(f_mkdir(fs, "one"), FR_OK);
    ASSERT_EQ(f_mkdir(fs, "one/two"), FR_OK);
    ASSERT_EQ(f_mkdir(fs, "three"), FR_OK);
    ASSERT_EQ(write_file(fs, "three/t.txt", "T"), FR_OK);
    char cwd[96];
    ASSERT_EQ(f_getcwd(fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/");
    ASSERT_EQ(f_chdir(fs, "one/two"), FR_OK);
    ASSERT_EQ(f_getcwd(fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/one/two");
    // "/one/two" needs 9 bytes with its terminator, so 6 are too few.
    EXPECT_EQ(f_getcwd(fs, cwd, 6), FR_NOT_ENOUGH_CORE);
    // Two steps up from /one/two reach the root, and "three" is then looked up there. The shorter
    // paths below start from this new directory.
    ASSERT_EQ(f_chdir(fs, "../../three"), FR_OK);
    ASSERT_EQ(f_getcwd(fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/three");
    EXPECT_EQ(read_all(fs, "t.txt"), "T");
    EXPECT_EQ(read_all(fs, "./../three/./t.txt"), "T");
    EXPECT_EQ(list_dir(fs, ".."), (Names{"one/", "three/"}));
    EXPECT_EQ(list_dir(fs, "/.."), (Names{"one/", "three/"})); // the root's parent is the root
    EXPECT_EQ(f_chdir(fs, "t.txt"), FR_NO_PATH);
    EXPECT_EQ(f_chdir(fs, "nope"), FR_NO_PATH);
}

TEST_P(FatTypes, RenameMovesFilesAndDirectories) {
    ASSERT_EQ(f_mkdir(fs, "src"), FR_OK);
    ASSERT_EQ(f_mkdir(fs, "src/inner"), FR_OK);
    ASSERT_EQ(f_mkdir(fs, "dst"), FR_OK);
    ASSERT_EQ(write_file(fs, "src/inner/data.txt", "payload"), FR_OK);
    ASSERT_EQ(write_file(fs, "other.txt", "other"), FR_OK);

    // An existing target is never replaced, even when it lies in another directory.
    EXPECT_EQ(f_rename(fs, "other.txt", "src/inner/data.txt"), FR_EXIST);
    EXPECT_EQ(f_rename(fs, "nope", "x"), FR_NO_FILE);
    EXPECT_EQ(f_rename(fs, "src", "src/inner/loop"), FR_INVALID_NAME); // into its own subtree
    EXPECT_EQ(f_rename(fs, "src", "src/x"), FR_INVALID_NAME);
    ASSERT_EQ(f_rename(fs, "other.txt", "dst/A Longer Name.txt"), FR_OK);
    // The new name matches the file's own entry when case is ignored. That match must not count as
    // an existing target, and the new spelling must still be stored.
    ASSERT_EQ(f_rename(fs, "dst/A Longer Name.txt", "dst/a longer NAME.txt"), FR_OK); // case only
    ASSERT_EQ(f_rename(fs, "src/inner", "dst/moved"), FR_OK);
    ASSERT_EQ(v->remount(), FR_OK);
    EXPECT_EQ(list_dir(fs, "dst"), (Names{"a longer NAME.txt", "moved/"}));
    EXPECT_EQ(list_dir(fs, "src"), Names{});
    EXPECT_EQ(read_all(fs, "dst/moved/data.txt"), "payload");
    // A directory stores its parent's cluster in its ".." entry, so a move to another parent has
    // to rewrite it. Otherwise this would lead back to src.
    ASSERT_EQ(f_chdir(fs, "dst/moved"), FR_OK); // ".." of the moved directory follows it
    ASSERT_EQ(f_chdir(fs, ".."), FR_OK);
    char cwd[96];
    ASSERT_EQ(f_getcwd(fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/dst");
}

TEST_P(FatTypes, WritingUntilFullStopsShortThenSpaceComesBack) {
    DWORD before;
    ASSERT_EQ(f_getfree(fs, &before), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(fs, &f, "big", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    std::string chunk = pattern(65536, 7);
    UINT bw;
    size_t total = 0;
    // A full disk is not an error: f_write() returns FR_OK with bw below the requested count. If
    // the space is an exact multiple of 65536 bytes, one more round writes 0 bytes and ends the
    // loop.
    do {
        ASSERT_EQ(f_write(&f, chunk.data(), (UINT)chunk.size(), &bw), FR_OK);
        total += bw;
    } while (bw == chunk.size());
    ASSERT_EQ(f_close(&f), FR_OK);
    // Each free cluster must end up holding file data, with none lost to bookkeeping.
    EXPECT_EQ(total, (size_t)before * fs->csize * 512);
    DWORD nfree;
    ASSERT_EQ(f_getfree(fs, &nfree), FR_OK);
    EXPECT_EQ(nfree, 0u);
    // A new directory needs a cluster for its own entries, and none is left.
    EXPECT_EQ(f_mkdir(fs, "d"), FR_DENIED);
    ASSERT_EQ(f_unlink(fs, "big"), FR_OK);
    // After the remount the count cannot come from what the earlier mount had in memory.
    ASSERT_EQ(v->remount(), FR_OK);
    ASSERT_EQ(f_getfree(fs, &nfree), FR_OK);
    EXPECT_EQ(nfree, before);
}

TEST_P(FatTypes, FastSeekMapReadsAFragmentedFile) {
    FIL a, b;
    ASSERT_EQ(f_open(fs, &a, "a", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_open(fs, &b, "b", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    std::string da = pattern(20000, 1), db = pattern(20000, 2);
    UINT bw;
    // The two files take turns allocating clusters, so neither gets one contiguous run. The last
    // piece is 500 bytes, since 13 pieces of 1500 make 19500.
    for (size_t pos = 0; pos < da.size(); pos += 1500) { // interleaved: both files fragment
        UINT n = (UINT)std::min<size_t>(1500, da.size() - pos);
        ASSERT_EQ(f_write(&a, da.data() + pos, n, &bw), FR_OK);
        ASSERT_EQ(f_write(&b, db.data() + pos, n, &bw), FR_OK);
    }
    ASSERT_EQ(f_close(&a), FR_OK);
    ASSERT_EQ(f_close(&b), FR_OK);
    ASSERT_EQ(f_open(fs, &a, "a", FA_READ), FR_OK);
    // The first element gives the table's length in DWORDs. When that is too small, the call
    // writes the length it needs into the same place, so a first try with 2 serves to measure the
    // map.
    DWORD small[2] = {2, 0};
    a.cltbl = small;
    EXPECT_EQ(f_lseek(&a, CREATE_LINKMAP), FR_NOT_ENOUGH_CORE);
    EXPECT_EQ(a.cltbl, nullptr);
    DWORD need = small[0];
    // The map takes one element for its length, two for each contiguous run and one to end it. A
    // single run needs 4, so more than 4 proves that the file is fragmented.
    EXPECT_GT(need, 4u);
    std::vector<DWORD> map(need);
    // The new vector is all zeros, so its length must be filled in before the map is built. The
    // vector must also outlive each seek and read through a.
    map[0] = need;
    a.cltbl = map.data();
    ASSERT_EQ(f_lseek(&a, CREATE_LINKMAP), FR_OK);
    // Jumps both ways through the file. At 19999 one byte is left, and at 20000 the read gives 0
    // bytes, where substr() at exactly the end is still valid and returns an empty string.
    for (FSIZE_t ofs : {19999u, 0u, 7777u, 512u, 1u, 15000u, 20000u}) {
        ASSERT_EQ(f_lseek(&a, ofs), FR_OK);
        char buf[300];
        UINT br;
        ASSERT_EQ(f_read(&a, buf, sizeof buf, &br), FR_OK);
        ASSERT_EQ(std::string(buf, br), da.substr(ofs, 300)) << ofs;
    }
    EXPECT_EQ(f_close(&a), FR_OK);
}

TEST_P(FatTypes, SeekBeyondTheEndGrowsWithZerosOnlyWhenWriting) {
    ASSERT_EQ(write_file(fs, "s", "abc"), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(fs, &f, "s", FA_READ), FR_OK);
    ASSERT_EQ(f_lseek(&f, 5000), FR_OK);
    EXPECT_EQ(f_tell(&f), 3u); // clipped
    EXPECT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_open(fs, &f, "s", FA_READ | FA_WRITE), FR_OK);
    // The same seek on a writable file extends it to 5000 bytes instead of stopping at 3.
    ASSERT_EQ(f_lseek(&f, 5000), FR_OK);
    EXPECT_EQ(f_tell(&f), 5000u);
    UINT bw;
    ASSERT_EQ(f_write(&f, "Z", 1, &bw), FR_OK);
    ASSERT_EQ(f_lseek(&f, 1), FR_OK); // overwrite inside the first sector
    ASSERT_EQ(f_write(&f, "B", 1, &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(v->remount(), FR_OK);
    // Three bytes and 4997 zeros fill offsets 0 to 4999, and "Z" lands at 5000. The zeros must be
    // written out, or old disk contents would show in the gap.
    EXPECT_EQ(read_all(fs, "s"), "aBc" + std::string(4997, '\0') + "Z");
}

TEST_P(FatTypes, TruncateFreesClusters) {
    DWORD before, after;
    ASSERT_EQ(f_getfree(fs, &before), FR_OK);
    std::string data = pattern(30000, 3);
    ASSERT_EQ(write_file(fs, "t", data), FR_OK);
    // The sizes must go down, since each pass cuts what the last one left and compares it with the
    // start of the original data.
    for (FSIZE_t at : {20000u, 4096u, 1u, 0u}) {
        FIL f;
        ASSERT_EQ(f_open(fs, &f, "t", FA_WRITE), FR_OK);
        ASSERT_EQ(f_lseek(&f, at), FR_OK);
        ASSERT_EQ(f_truncate(&f), FR_OK);
        ASSERT_EQ(f_close(&f), FR_OK);
        EXPECT_EQ(read_all(fs, "t"), data.substr(0, at));
    }
    ASSERT_EQ(v->remount(), FR_OK);
    ASSERT_EQ(f_getfree(fs, &after), FR_OK);
    // The entry for "t" still exists, but an empty file owns no clusters, so the count returns to
    // its value from before the file.
    EXPECT_EQ(after, before);
    FIL f;
    ASSERT_EQ(f_open(fs, &f, "t", FA_READ), FR_OK);
    // Truncating changes the file, so a handle opened only for reading is refused.
    EXPECT_EQ(f_truncate(&f), FR_DENIED);
    EXPECT_EQ(f_close(&f), FR_OK);
}

struct NameCase {
    const char *name;
    const char *altname; // the 8.3 name as listed
};

TEST(FatNames, LongNamesGetShortNamesWithTails) {
    Volume v(kFat16Sectors);
    ASSERT_EQ(v.format(), FR_OK);
    // A short name keeps up to six characters before the "~1" and three in the extension. Spaces
    // and all dots but the last are dropped, and characters that 8.3 does not allow become "_".
    // Two names here share the stem ALONGF, so their order in the table decides which gets ~1 and
    // which ~2.
    const NameCase cases[] = {
        {"README.TXT", "README.TXT"},
        {"readme.md", "readme.md"}, // all lower case: 8.3 with case bits, no long name
        {"Mixed.c", "MIXED.C"},
        {"A long file name.text", "ALONGF~1.TEX"},
        {"A long file name 2.text", "ALONGF~2.TEX"},
        {".profile", "PROFIL~1"},
        {"x+y.c", "X_Y~1.C"},
        {"many.dots.in.name", "MANYDO~1.NAM"},
        {"ünïcødé.txt", "_N_C_D~1.TXT"},
        {"emoji \xF0\x9F\x98\x80.txt", "EMOJI_~1.TXT"},
        {"trailing dots...", "TRAILI~1"},
    };
    // Each file contains its own name, so a lookup that lands on the wrong entry shows in the
    // contents.
    for (const auto &c : cases) ASSERT_EQ(write_file(&v.fs, c.name, c.name), FR_OK) << c.name;
    ASSERT_EQ(v.remount(), FR_OK);
    for (const auto &c : cases) {
        FILINFO fno;
        ASSERT_EQ(f_stat(&v.fs, c.name, &fno), FR_OK) << c.name;
        EXPECT_STREQ(fno.altname, c.altname) << c.name;
        // Trailing dots are not stored, yet f_stat() above finds the file by the full spelling, so
        // lookup must strip them in the same way.
        std::string stored = c.name;
        while (stored.back() == '.') stored.pop_back();
        EXPECT_EQ(fno.fname, stored);
        EXPECT_EQ(read_all(&v.fs, fno.altname), c.name); // reachable by the 8.3 name too
    }
    EXPECT_EQ(read_all(&v.fs, "a LONG file NAME.TEXT"), "A long file name.text");
}

// All 30 names begin alike and so compete for the same short stem, which forces many different
// tails. Distinct contents and a count of 30 show that no file replaced another.
TEST(FatNames, SimilarNamesStayUnique) {
    Volume v(kFat16Sectors);
    ASSERT_EQ(v.format(), FR_OK);
    for (int i = 0; i < 30; i++) {
        ASSERT_EQ(write_file(&v.fs, "similar long name " + std::to_string(i), std::to_string(i)), FR_OK);
    }
    for (int i = 0; i < 30; i++) {
        EXPECT_EQ(read_all(&v.fs, "similar long name " + std::to_string(i)), std::to_string(i));
    }
    EXPECT_EQ(list_dir(&v.fs, "/").size(), 30u);
}

TEST(FatNames, InvalidNamesAreRejected) {
    Volume v(kFat16Sectors);
    ASSERT_EQ(v.format(), FR_OK);
    // Besides reserved and control characters, the list has bytes that are not UTF-8, an overlong
    // encoding of "/" that must not pass as a separator, and names with nothing left once trailing
    // dots and spaces are removed.
    const std::string bad[] = {"a*b", "a:b", "q?", "pipe|", "lt<", "quo\"te", "ctl\x01", "\xFF\xFE",
        "\xC0\xAF", "...", " ", std::string(256, 'n')};
    for (const auto &name : bad) {
        EXPECT_EQ(write_file(&v.fs, name, "x"), FR_INVALID_NAME) << name;
    }
    // 255 characters is the longest name allowed, one less than the rejected one above.
    EXPECT_EQ(write_file(&v.fs, std::string(255, 'n'), "x"), FR_OK);
    EXPECT_EQ(read_all(&v.fs, std::string(255, 'N')), "x");
    EXPECT_EQ(write_file(&v.fs, "", "x"), FR_INVALID_NAME);
    // "/" and ".." lead to a directory without giving a name for a file.
    EXPECT_EQ(write_file(&v.fs, "/", "x"), FR_INVALID_NAME);
    EXPECT_EQ(write_file(&v.fs, "..", "x"), FR_INVALID_NAME);
}

// exists says whether "f" is made with "old" beforehand. content_after is compared only when open
// is FR_OK.
struct ModeCase {
    BYTE mode;
    bool exists;
    FRESULT open;
    const char *content_after; // after writing "new" (if opened for writing)
};

TEST(FatOpen, ModesFollowTheirMeaning) {
    // "old" and "new" have the same length, so a write from offset 0 replaces the old text
    // entirely, while appending gives "oldnew". Append mode also creates a file that is missing.
    const ModeCase cases[] = {
        {FA_READ, false, FR_NO_FILE, nullptr},
        {FA_READ, true, FR_OK, "old"},
        {FA_WRITE, true, FR_OK, "new"},
        {FA_WRITE | FA_CREATE_NEW, true, FR_EXIST, "old"},
        {FA_WRITE | FA_CREATE_NEW, false, FR_OK, "new"},
        {FA_WRITE | FA_CREATE_ALWAYS, true, FR_OK, "new"},
        {FA_WRITE | FA_OPEN_ALWAYS, false, FR_OK, "new"},
        {FA_WRITE | FA_OPEN_APPEND, true, FR_OK, "oldnew"},
        {FA_WRITE | FA_OPEN_APPEND, false, FR_OK, "new"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " exists " << c.exists);
        Volume v(kFat12Sectors);
        ASSERT_EQ(v.format(), FR_OK);
        if (c.exists) {
            ASSERT_EQ(write_file(&v.fs, "f", "old"), FR_OK);
        }
        FIL f;
        ASSERT_EQ(f_open(&v.fs, &f, "f", c.mode), c.open);
        if (c.open != FR_OK) continue;
        UINT bw;
        // In the row that opens only for reading, the write must be refused and "old" must
        // survive.
        EXPECT_EQ(f_write(&f, "new", 3, &bw), (c.mode & FA_WRITE) ? FR_OK : FR_DENIED);
        ASSERT_EQ(f_close(&f), FR_OK);
        EXPECT_EQ(read_all(&v.fs, "f"), c.content_after);
    }
}

TEST(FatOpen, RefusalsAndStaleObjects) {
    Volume v(kFat12Sectors);
    ASSERT_EQ(v.format(), FR_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "d"), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "f", "data"), FR_OK);
    FIL f;
    // FR_NO_FILE means the last part of the path is not a file that can be opened. FR_NO_PATH
    // means an earlier part is missing or is not a directory, as with "f/x".
    EXPECT_EQ(f_open(&v.fs, &f, "d", FA_READ), FR_NO_FILE);
    EXPECT_EQ(f_open(&v.fs, &f, "d", FA_WRITE | FA_CREATE_ALWAYS), FR_DENIED);
    EXPECT_EQ(f_open(&v.fs, &f, "nodir/f", FA_READ), FR_NO_PATH);
    EXPECT_EQ(f_open(&v.fs, &f, "f/x", FA_READ), FR_NO_PATH);
    EXPECT_EQ(f_open(nullptr, &f, "f", FA_READ), FR_NOT_ENABLED);

    ASSERT_EQ(f_open(&v.fs, &f, "f", FA_WRITE), FR_OK);
    char buf[4];
    UINT n;
    EXPECT_EQ(f_read(&f, buf, 4, &n), FR_DENIED);
    // f is left open on purpose: mounting again must make objects from the earlier mount unusable,
    // so that they cannot write with outdated positions.
    ASSERT_EQ(v.remount(), FR_OK);
    EXPECT_EQ(f_write(&f, "x", 1, &n), FR_INVALID_OBJECT); // opened before the remount
    ASSERT_EQ(f_open(&v.fs, &f, "f", FA_READ), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    // Closing has the same effect on the object as a remount, so a later read is refused.
    EXPECT_EQ(f_read(&f, buf, 4, &n), FR_INVALID_OBJECT);

    FILINFO ro{};
    ro.fdate = 0x5000;
    ro.ftime = 0x1234;
    ASSERT_EQ(f_utime(&v.fs, "f", &ro), FR_OK);
    FILINFO fno;
    ASSERT_EQ(f_stat(&v.fs, "f", &fno), FR_OK);
    EXPECT_EQ(fno.fdate, 0x5000);
    EXPECT_EQ(fno.ftime, 0x1234);
}

TEST(FatOpen, RenamingAnOpenFileDoesNotLetItsCloseCorruptAnotherEntry) {
    Volume v(kFat12Sectors);
    ASSERT_EQ(v.format(), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "a", "aaaa"), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&v.fs, &f, "a", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    UINT bw;
    // The new size of 8 is still only in f; the directory entry keeps 4 until a sync or close.
    ASSERT_EQ(f_write(&f, "more", 4, &bw), FR_OK);
    ASSERT_EQ(f_rename(&v.fs, "a", "b"), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "c", "cc"), FR_OK); // may reuse the old entry's slot
    // f remembers where its entry was, but that slot now is deleted or belongs to "c". The close
    // must notice this and write nothing there, so "c" stays whole and "b" keeps its recorded size
    // of 4.
    EXPECT_EQ(f_close(&f), FR_INT_ERR);
    EXPECT_EQ(read_all(&v.fs, "c"), "cc");
    EXPECT_EQ(read_all(&v.fs, "b"), "aaaa");
}

TEST(FatVolume, LabelsAreCheckedStoredAndRemoved) {
    Volume v(kFat16Sectors);
    ASSERT_EQ(v.format(), FR_OK);
    char label[FF_LABEL_BUF];
    // A label has at most 11 characters, and "TOO LONG NAME" has 13. The others fail on a dot, an
    // asterisk, a leading space and a letter outside ASCII.
    const char *bad[] = {"TOO LONG NAME", "a.b", "x*", " lead", "ü"};
    for (const char *l : bad) EXPECT_EQ(f_setlabel(&v.fs, l), FR_INVALID_NAME) << l;
    ASSERT_EQ(f_setlabel(&v.fs, "orrery"), FR_OK);
    ASSERT_EQ(f_getlabel(&v.fs, label, nullptr), FR_OK);
    EXPECT_STREQ(label, "ORRERY");
    // On FAT12 and FAT16 the boot sector keeps the label in 11 bytes at offset 43, padded with
    // spaces: six letters and five spaces here.
    EXPECT_EQ(memcmp(v.disk.sector(0) + 43, "ORRERY     ", 11), 0); // boot sector copy
    ASSERT_EQ(f_setlabel(&v.fs, "My Disk"), FR_OK);
    ASSERT_EQ(v.remount(), FR_OK);
    ASSERT_EQ(f_getlabel(&v.fs, label, nullptr), FR_OK);
    EXPECT_STREQ(label, "MY DISK");
    EXPECT_EQ(list_dir(&v.fs, "/"), Names{}); // the label is not a file
    // An empty string removes the label rather than being refused as a bad name.
    ASSERT_EQ(f_setlabel(&v.fs, ""), FR_OK);
    ASSERT_EQ(f_getlabel(&v.fs, label, nullptr), FR_OK);
    EXPECT_STREQ(label, "");
}

TEST(FatVolume, WriteProtectionAndDeviceErrors) {
    Volume v(kFat12Sectors);
    ASSERT_EQ(v.format(), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "f", "data"), FR_OK);
    v.disk.write_protect = true;
    FIL f;
    // The refusal comes at open, before any data could be accepted that cannot be stored.
    EXPECT_EQ(f_open(&v.fs, &f, "f", FA_WRITE), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_mkdir(&v.fs, "d"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_unlink(&v.fs, "f"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_setlabel(&v.fs, "X"), FR_WRITE_PROTECTED);
    EXPECT_EQ(v.format(), FR_WRITE_PROTECTED);
    EXPECT_EQ(read_all(&v.fs, "f"), "data");
    v.disk.write_protect = false;

    v.disk.no_init = true;
    EXPECT_EQ(f_mount(&v.fs), FR_NOT_READY);
    v.disk.no_init = false;

    // 0 makes the next read fail, and -1 lifts the limit again.
    v.disk.reads_left = 0;
    EXPECT_EQ(f_mount(&v.fs), FR_DISK_ERR);
    v.disk.reads_left = -1;
    ASSERT_EQ(f_mount(&v.fs), FR_OK);

    ASSERT_EQ(f_open(&v.fs, &f, "g", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    // Set after the open, whose own writes must succeed, so the failure falls inside f_write().
    v.disk.writes_left = 0;
    std::string big = pattern(5000, 5);
    UINT bw;
    EXPECT_EQ(f_write(&f, big.data(), (UINT)big.size(), &bw), FR_DISK_ERR);
    v.disk.writes_left = -1;
    // The disk works again here, but the file's state after a failed write is uncertain, so the
    // object keeps refusing. Mounting again makes the volume usable, and the untouched "f" still
    // reads back.
    EXPECT_EQ(f_write(&f, "x", 1, &bw), FR_DISK_ERR); // the error sticks to the file
    EXPECT_EQ(f_mount(&v.fs), FR_OK);
    EXPECT_EQ(read_all(&v.fs, "f"), "data");
}

} // namespace
