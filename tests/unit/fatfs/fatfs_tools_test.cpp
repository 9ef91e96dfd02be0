// FAT kit against the reference tools: volumes we format and fill pass
// `fsck.fat -n` and are read and written by mtools; volumes made by `mkfs.fat`
// and filled by mtools are read and written by us and stay clean for fsck.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "lib/fatfs/ff.h"
#include "tests/unit/fatfs/fatfs_helpers.h"

namespace {

// Probes one program of dosfstools and two of mtools. mtype, mlabel, mmd and mdel are used without
// a probe because they belong to mtools as well, while mkfs.fat is checked separately by the one
// test that formats with it.
bool tools_present() {
    return have_tool("fsck.fat") && have_tool("mdir") && have_tool("mcopy");
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave only the helper and the test would run on.
#define SKIP_WITHOUT_TOOLS() \
    if (!tools_present()) GTEST_SKIP() << "dosfstools/mtools not installed (tools/setup installs them)"

// The -n switch makes fsck.fat report without repairing, so the image that later steps read is
// unchanged. The text is searched as well as the status, so a report that contains "differ" or
// "wrong" fails the test even when the tool exits with 0.
void expect_fsck_clean(const std::string &img) {
    std::string out;
    int st = run_tool("fsck.fat -n '" + img + "'", &out);
    EXPECT_EQ(st, 0) << out;
    EXPECT_EQ(out.find("differ"), std::string::npos) << out;
    EXPECT_EQ(out.find("wrong"), std::string::npos) << out;
}

// Lists the whole tree with mdir, recursive and in bare form, one full path per line. Only lines
// that begin with "::/" count, and cutting the two colons turns "::/code.py" into "/code.py".
// Directories keep their trailing slash, which lets a caller tell them from files.
std::set<std::string> mtools_listing(const std::string &img) {
    std::string out;
    EXPECT_EQ(run_tool("mdir -/ -b -i '" + img + "' ::", &out), 0) << out;
    std::set<std::string> names;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        // A last line without a newline ends at the end of the text; pos then becomes size + 1 and
        // the loop stops.
        if (nl == std::string::npos) nl = out.size();
        std::string line = out.substr(pos, nl - pos);
        if (line.rfind("::/", 0) == 0) names.insert(line.substr(2));
        pos = nl + 1;
    }
    return names;
}

// run_tool merges stderr into the output, so a warning from mtype would become part of the
// returned contents and break the caller's comparison.
std::string mtools_read(const std::string &img, const std::string &path) {
    std::string out;
    EXPECT_EQ(run_tool("mtype -i '" + img + "' '::" + path + "'", &out), 0) << path;
    return out;
}

// The return type must be void because ASSERT_NE returns without a value. A failure leaves only
// this helper, and the calling test goes on.
void write_local(const std::string &path, const std::string &data) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

// Fills a volume with the shapes that matter: nested and long names, a multi-
// cluster file, a truncated one, a rename across directories, deleted entries.
void populate(FATFS *fs) {
    ASSERT_EQ(f_setlabel(fs, "ORRERY"), FR_OK);
    ASSERT_EQ(f_mkdir(fs, "lib"), FR_OK);
    ASSERT_EQ(f_mkdir(fs, "lib/Deep Directory"), FR_OK);
    ASSERT_EQ(f_mkdir(fs, ".fseventsd"), FR_OK);
    // An empty file owns no data cluster, so its directory entry is all there is to check.
    ASSERT_EQ(write_file(fs, ".fseventsd/no_log", ""), FR_OK);
    ASSERT_EQ(write_file(fs, "code.py", "print(\"Hello World!\")\n"), FR_OK);
    ASSERT_EQ(write_file(fs, "A long file name.txt", "long name\n"), FR_OK);
    ASSERT_EQ(write_file(fs, "lib/Deep Directory/ünïcødé name.txt", "unicode\n"), FR_OK);
    ASSERT_EQ(write_file(fs, "lib/big.bin", pattern(50000, 9)), FR_OK);
    ASSERT_EQ(write_file(fs, "cut.bin", pattern(9000, 4)), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(fs, &f, "cut.bin", FA_WRITE), FR_OK);
    // f_truncate cuts at the current file position, so the seek decides the new length: 9000 bytes
    // become 1234, and the clusters past that point have to be released.
    ASSERT_EQ(f_lseek(&f, 1234), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(write_file(fs, "temporary file " + std::to_string(i), pattern(700, i)), FR_OK);
    }
    // Removing the even numbers leaves gaps between live entries in the root directory. Of twenty
    // files the ten odd ones stay, and number 1 is moved away further down.
    for (int i = 0; i < 20; i += 2) {
        ASSERT_EQ(f_unlink(fs, ("temporary file " + std::to_string(i)).c_str()), FR_OK);
    }
    ASSERT_EQ(f_mkdir(fs, "tomove"), FR_OK);
    ASSERT_EQ(write_file(fs, "tomove/inside.txt", "moved\n"), FR_OK);
    // A directory's ".." entry names its parent, so moving this one from the root into lib means
    // rewriting that entry as well as the two parent directories.
    ASSERT_EQ(f_rename(fs, "tomove", "lib/Moved Here"), FR_OK);
    ASSERT_EQ(f_rename(fs, "temporary file 1", "lib/Deep Directory/renamed.txt"), FR_OK);
}

// The parameter gives the sector count and the format options; each run builds its own volume and
// temp directory, so shapes share no state.
class OurFormat : public testing::TestWithParam<VolumeShape> {};

INSTANTIATE_TEST_SUITE_P(Shapes, OurFormat,
    testing::Values(kFat12Shape, kFat16Shape, kFat32Shape, VolumeShape{"FAT16Partitioned", 40000, FM_ANY}),
    ParamName());

TEST_P(OurFormat, PassesFsckAndMtoolsReadsAndWritesIt) {
    SKIP_WITHOUT_TOOLS();
    TempDir tmp;
    Volume v(GetParam().sectors);
    ASSERT_EQ(v.format(GetParam().opt), FR_OK);
    populate(&v.fs);
    // Unmount before the disk is saved, so that the image is taken from a volume that is no longer
    // in use. volbase is read after this point and must survive the call.
    ASSERT_EQ(f_umount(&v.fs), FR_OK);
    std::string disk = tmp.file("disk.img"), img = disk;
    ASSERT_TRUE(v.disk.save(disk));
    LBA_t base = v.fs.volbase;
    if (base) { // fsck wants the volume alone; mtools takes an offset
        img = tmp.file("part.img");
        ASSERT_EQ(run_tool("dd if='" + disk + "' of='" + img + "' bs=512 skip=" + std::to_string(base) +
                      " status=none"),
            0);
    }
    expect_fsck_clean(img);

    std::string out;
    ASSERT_EQ(run_tool("mlabel -s -i '" + img + "' ::", &out), 0);
    EXPECT_NE(out.find("ORRERY"), std::string::npos) << out;
    // The comparison is for equality, so a deleted file that is still listed fails the test just
    // as a missing one does.
    std::set<std::string> expect = {"/lib/", "/lib/Deep Directory/", "/lib/Deep Directory/ünïcødé name.txt",
        "/lib/Deep Directory/renamed.txt", "/lib/big.bin", "/lib/Moved Here/", "/lib/Moved Here/inside.txt",
        "/.fseventsd/", "/.fseventsd/no_log", "/code.py", "/A long file name.txt", "/cut.bin"};
    // Starts at 3: the even numbers were deleted and number 1 became renamed.txt, which leaves 3,
    // 5 and so on up to 19.
    for (int i = 3; i < 20; i += 2) expect.insert("/temporary file " + std::to_string(i));
    EXPECT_EQ(mtools_listing(img), expect);
    EXPECT_EQ(mtools_read(img, "/lib/Deep Directory/ünïcødé name.txt"), "unicode\n");
    EXPECT_EQ(mtools_read(img, "/lib/big.bin"), pattern(50000, 9));
    // Compares with a freshly made 1234-byte pattern, which works only while pattern gives the
    // same leading bytes for a seed whatever the length.
    EXPECT_EQ(mtools_read(img, "/cut.bin"), pattern(1234, 4));
    EXPECT_EQ(mtools_read(img, "/lib/Moved Here/inside.txt"), "moved\n");

    // mtools writes into our volume; we read its files; fsck stays clean.
    std::string local = tmp.file("local.txt");
    write_local(local, pattern(3000, 11));
    ASSERT_EQ(run_tool("mcopy -i '" + img + "' '" + local + "' '::/lib/Written By Mtools.dat'", &out), 0)
        << out;
    ASSERT_EQ(run_tool("mmd -i '" + img + "' '::/mtools dir'", &out), 0) << out;
    ASSERT_EQ(run_tool("mdel -i '" + img + "' '::/code.py'", &out), 0) << out;
    expect_fsck_clean(img);
    // Starts with no sectors; load replaces the data, and the disk takes its size from the image
    // file.
    Volume back(0);
    ASSERT_TRUE(back.disk.load(img));
    ASSERT_EQ(f_mount(&back.fs), FR_OK);
    // The file was written as "Written By Mtools.dat", so this also checks that lookup ignores
    // case.
    EXPECT_EQ(read_all(&back.fs, "lib/written by mtools.dat"), pattern(3000, 11));
    FILINFO fno;
    EXPECT_EQ(f_stat(&back.fs, "mtools dir", &fno), FR_OK);
    EXPECT_EQ(f_stat(&back.fs, "code.py", &fno), FR_NO_FILE);
}

// One mkfs.fat run: the switches, the size in units of 1024 bytes, and the FAT type that our mount
// must detect. For example, 1440 gives 2880 sectors of 512 bytes.
struct ToolShape {
    const char *name;
    const char *mkfs_args;
    int kbytes;
    BYTE type;
};

class ToolFormat : public testing::TestWithParam<ToolShape> {};

// FAT32 needs at least 65525 clusters. 40000 KiB is 80000 sectors, and "-s 1" makes each cluster
// one sector, so enough remain after the tables are taken off.
INSTANTIATE_TEST_SUITE_P(Shapes, ToolFormat,
    testing::Values(ToolShape{"FAT12", "-F 12", 1440, FS_FAT12}, ToolShape{"FAT16", "-F 16", 16384, FS_FAT16},
        ToolShape{"FAT32", "-F 32 -s 1", 40000, FS_FAT32}),
    ParamName());

TEST_P(ToolFormat, MkfsFatVolumesAreReadAndWritten) {
    SKIP_WITHOUT_TOOLS();
    if (!have_tool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat not installed";
    TempDir tmp;
    std::string img = tmp.file("tool.img"), out;
    const ToolShape &s = GetParam();
    // The -C switch creates the image file and refuses an existing one, so the name must be
    // unused; the fresh temp directory sees to that.
    ASSERT_EQ(run_tool(std::string("mkfs.fat -C -n TOOLVOL ") + s.mkfs_args + " '" + img + "' " +
                      std::to_string(s.kbytes),
                  &out),
        0)
        << out;
    std::string local = tmp.file("local.bin");
    write_local(local, pattern(20000, 21));
    ASSERT_EQ(run_tool("mmd -i '" + img + "' '::/Documents and Settings'", &out), 0) << out;
    ASSERT_EQ(run_tool("mcopy -i '" + img + "' '" + local +
                      "' '::/Documents and Settings/A rather long file name.bin'",
                  &out),
        0)
        << out;
    ASSERT_EQ(run_tool("mcopy -i '" + img + "' '" + local + "' '::/ünï long.bin'", &out), 0) << out;
    ASSERT_EQ(run_tool("mcopy -i '" + img + "' '" + local + "' '::/SHORT.TXT'", &out), 0) << out;

    Volume v(0);
    ASSERT_TRUE(v.disk.load(img));
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    EXPECT_EQ(v.fs.fs_type, s.type);
    char label[FF_LABEL_BUF];
    ASSERT_EQ(f_getlabel(&v.fs, label, nullptr), FR_OK);
    EXPECT_STREQ(label, "TOOLVOL");
    // The expected order is byte order, D before S before the UTF-8 lead byte of ü, not the order
    // in which the files were copied in. The volume label is also a root entry and must not show
    // up here.
    EXPECT_EQ(list_dir(&v.fs, "/"),
        (std::vector<std::string>{"Documents and Settings/", "SHORT.TXT", "ünï long.bin"}));
    EXPECT_EQ(read_all(&v.fs, "Documents and Settings/A rather long file name.bin"), pattern(20000, 21));
    EXPECT_EQ(read_all(&v.fs, "ünï long.bin"), pattern(20000, 21));

    // Our changes: new files and directories, a rename, a delete, a truncation.
    ASSERT_EQ(f_mkdir(&v.fs, "Our New Directory"), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "Our New Directory/written by orrery.txt", pattern(7000, 5)), FR_OK);
    // One call changes both the parent directory and the name, and the new name no longer fits the
    // 8.3 form. The contents are compared through mtype below.
    ASSERT_EQ(f_rename(&v.fs, "SHORT.TXT", "Our New Directory/Renamed Short.txt"), FR_OK);
    ASSERT_EQ(f_unlink(&v.fs, "ünï long.bin"), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&v.fs, &f, "Documents and Settings/A rather long file name.bin", FA_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(&f, 5000), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_setlabel(&v.fs, "CHANGED"), FR_OK);
    ASSERT_EQ(f_umount(&v.fs), FR_OK);
    // Overwrites the image that mkfs.fat made, so the tools below see our changes and not their
    // own earlier state.
    ASSERT_TRUE(v.disk.save(img));

    expect_fsck_clean(img);
    EXPECT_EQ(mtools_read(img, "/Our New Directory/written by orrery.txt"), pattern(7000, 5));
    EXPECT_EQ(mtools_read(img, "/Our New Directory/Renamed Short.txt"), pattern(20000, 21));
    EXPECT_EQ(mtools_read(img, "/Documents and Settings/A rather long file name.bin"), pattern(5000, 21));
    ASSERT_EQ(run_tool("mlabel -s -i '" + img + "' ::", &out), 0);
    EXPECT_NE(out.find("CHANGED"), std::string::npos) << out;
}

} // namespace
