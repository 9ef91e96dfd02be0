// FAT kit: random sequences of file operations checked against an in-memory
// model, with remounts in between, on FAT12, FAT16 and FAT32. Seeds are fixed so
// a failure replays; the trace of the failing run names the seed and step.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lib/fatfs/ff.h"
#include "tests/unit/fatfs/fatfs_helpers.h"

namespace {

// step() draws an index with rng_() % 8, so the modulus there must match the number of names. FAT
// ignores case when it looks names up and the model does not, so no two names may differ only by
// case.
const char *const kFileNames[] = {"a.txt", "Long File Name Number One.dat", "ünïcødé.bin", "x", "README",
    "mixed.Case.Name.txt", "b~1.txt", "SHORT.TXT"};
// Indexed with rng_() % 4 in step(). None of these is also a file name, even with case ignored.
const char *const kDirNames[] = {"Alpha", "gamma", "Beta Dir", "delta long directory name"};

// Paths have no leading slash, such as "Alpha/gamma/x". The parent of each file or directory is
// itself in dirs, because step() picks parents from there and drops a directory only once it has
// no children.
struct Model {
    std::map<std::string, std::string> files; // path -> contents
    std::set<std::string> dirs = {""}; // "" is the root

    // The root adds no slash: join("", "x") is "x", while join("Alpha", "x") is "Alpha/x".
    static std::string join(const std::string &dir, const std::string &name) {
        return dir.empty() ? name : dir + "/" + name;
    }
    bool exists(const std::string &p) const { return files.count(p) || dirs.count(p); }
    // Names one level below dir, with a slash after directories to match list_dir(). With the
    // directory "Alpha/gamma" and the file "Alpha/x", children("Alpha") is {"gamma/", "x"} and
    // children("") holds "Alpha/" but neither of those.
    std::vector<std::string> children(const std::string &dir) const {
        std::vector<std::string> out;
        // Gives the name of p inside dir, or an empty string if p is not a direct child. The slash
        // that ends the prefix keeps "Alpha" from matching a sibling that merely starts with the
        // same letters.
        auto direct = [&](const std::string &p) {
            std::string prefix = dir.empty() ? "" : dir + "/";
            if (p.empty() || p.compare(0, prefix.size(), prefix) != 0) return std::string();
            std::string rest = p.substr(prefix.size());
            return rest.find('/') == std::string::npos ? rest : std::string();
        };
        for (auto &[p, c] : files) {
            if (auto n = direct(p); !n.empty()) out.push_back(n);
        }
        for (auto &p : dirs) {
            if (auto n = direct(p); !n.empty()) out.push_back(n + "/");
        }
        // The vectors are compared element by element, so files and directories must be merged
        // into one order.
        std::sort(out.begin(), out.end());
        return out;
    }
};

class ModelRun {
  public:
    // A new volume and a new Model both hold only the root, so they agree before the first step.
    // EXPECT is used because gtest's ASSERT macros cannot return from a constructor.
    ModelRun(size_t sectors, BYTE opt, unsigned seed) : v_(sectors), rng_(seed) {
        EXPECT_EQ(v_.format(opt), FR_OK);
        EXPECT_EQ(f_mount(&v_.fs), FR_OK);
    }

    void run(int steps) {
        for (int i = 0; i < steps && !testing::Test::HasFatalFailure(); i++) {
            SCOPED_TRACE(testing::Message() << "step " << i);
            step();
            // An ASSERT in step() leaves only step(), so the result is checked here. After any
            // mismatch the model no longer describes the volume, and further steps would just
            // report follow-on errors.
            if (testing::Test::HasFailure()) return;
        }
        verify();
    }

    FATFS *fs() { return &v_.fs; }
    RamDisk &disk() { return v_.disk; }

  private:
    // The container must not be empty, or the modulus divides by zero; dirs meets this because the
    // root is never erased. The result refers into the container, so callers copy it before
    // changing the model.
    template <class C>
    const std::string &pick(const C &c) {
        auto it = c.begin();
        std::advance(it, rng_() % c.size());
        return *it;
    }
    // An empty string means there is no file to pick, and the caller then skips its step. It
    // cannot be confused with a file, since file paths always end in a name.
    std::string pick_file() { return m_.files.empty() ? "" : pick_key(m_.files); }
    std::string pick_key(const std::map<std::string, std::string> &m) {
        auto it = m.begin();
        std::advance(it, rng_() % m.size());
        return it->first;
    }
    // The length runs from 0 to max inclusive, so empty writes occur too.
    std::string random_data(size_t max) { return pattern(rng_() % (max + 1), rng_()); }

    // Draws one of eight actions, applies it to the volume and checks the result code against what
    // the model predicts. The model changes only after the call succeeded as expected.
    void step() {
        FATFS *fs = &v_.fs;
        switch (rng_() % 8) {
            case 0: { // create or replace a file
                std::string p = Model::join(pick(m_.dirs), kFileNames[rng_() % 8]);
                std::string data = random_data(6000);
                FRESULT r = write_file(fs, p, data);
                if (m_.dirs.count(p)) {
                    EXPECT_EQ(r, FR_DENIED) << p;
                } else {
                    ASSERT_EQ(r, FR_OK) << "create " << p;
                    m_.files[p] = data;
                }
                break;
            }
            case 1: { // write at an offset, possibly past the end
                std::string p = pick_file();
                if (p.empty()) break;
                std::string &model = m_.files[p];
                // Reaches up to 1999 bytes past the end: a 500-byte file gives offsets 0 to 2499.
                // The added 2000 also keeps the modulus above zero for an empty file.
                size_t ofs = rng_() % (model.size() + 2000);
                std::string data = random_data(3000);
                FIL f;
                ASSERT_EQ(f_open(fs, &f, p.c_str(), FA_WRITE | FA_READ), FR_OK) << p;
                ASSERT_EQ(f_lseek(&f, (FSIZE_t)ofs), FR_OK);
                UINT bw;
                ASSERT_EQ(f_write(&f, data.data(), (UINT)data.size(), &bw), FR_OK);
                ASSERT_EQ(f_close(&f), FR_OK);
                // Seeking past the end of a writable file already grows it with zeros, so the
                // model grows even when data is empty.
                if (model.size() < ofs) model.resize(ofs, '\0');
                // Overwrites what overlaps and appends the rest. With 10 bytes in the file, offset
                // 8 and 5 bytes of data, 2 bytes are replaced and the size becomes 13.
                model.replace(ofs, std::min(data.size(), model.size() - ofs), data);
                break;
            }
            case 2: { // truncate
                std::string p = pick_file();
                if (p.empty()) break;
                std::string &model = m_.files[p];
                // The + 1 allows a cut exactly at the end, which changes nothing, and avoids a
                // zero modulus for an empty file.
                size_t at = rng_() % (model.size() + 1);
                FIL f;
                ASSERT_EQ(f_open(fs, &f, p.c_str(), FA_WRITE), FR_OK);
                ASSERT_EQ(f_lseek(&f, (FSIZE_t)at), FR_OK);
                ASSERT_EQ(f_truncate(&f), FR_OK);
                ASSERT_EQ(f_close(&f), FR_OK);
                model.resize(at);
                break;
            }
            case 3: { // rename a file, maybe into another directory
                std::string p = pick_file();
                if (p.empty()) break;
                std::string to = Model::join(pick(m_.dirs), kFileNames[rng_() % 8]);
                FRESULT r = f_rename(fs, p.c_str(), to.c_str());
                // Tested before exists(), which would also be true for the file's own name and
                // wrongly predict FR_EXIST.
                if (to == p) {
                    EXPECT_EQ(r, FR_OK);
                } else if (m_.exists(to)) {
                    EXPECT_EQ(r, FR_EXIST) << p << " -> " << to;
                } else {
                    ASSERT_EQ(r, FR_OK) << p << " -> " << to;
                    m_.files[to] = m_.files[p];
                    m_.files.erase(p);
                }
                break;
            }
            case 4: { // delete a file
                std::string p = pick_file();
                if (p.empty()) break;
                ASSERT_EQ(f_unlink(fs, p.c_str()), FR_OK) << p;
                m_.files.erase(p);
                break;
            }
            case 5: { // make a directory
                std::string parent = pick(m_.dirs);
                // A parent with two slashes is already three levels deep, so directories nest at
                // most three deep.
                if (std::count(parent.begin(), parent.end(), '/') >= 2) break;
                std::string p = Model::join(parent, kDirNames[rng_() % 4]);
                FRESULT r = f_mkdir(fs, p.c_str());
                if (m_.exists(p)) {
                    EXPECT_EQ(r, FR_EXIST) << p;
                } else {
                    ASSERT_EQ(r, FR_OK) << p;
                    m_.dirs.insert(p);
                }
                break;
            }
            case 6: { // remove a directory
                std::string p = pick(m_.dirs);
                if (p.empty()) break;
                FRESULT r = f_unlink(fs, p.c_str());
                // The model decides whether the directory is empty, and so which result is right.
                if (m_.children(p).empty()) {
                    ASSERT_EQ(r, FR_OK) << p;
                    m_.dirs.erase(p);
                } else {
                    EXPECT_EQ(r, FR_DENIED) << p;
                }
                break;
            }
            // The eighth draw remounts and then compares everything, so the check sees what a new
            // mount finds on the disk.
            default:
                ASSERT_EQ(v_.remount(), FR_OK);
                verify();
                break;
        }
    }

    // Listing every directory catches stray entries as well as lost ones; reading every file then
    // checks the contents.
    void verify() {
        for (auto &d : m_.dirs) {
            EXPECT_EQ(list_dir(&v_.fs, "/" + d), m_.children(d)) << "directory /" << d;
        }
        for (auto &[p, c] : m_.files) {
            std::string got;
            ASSERT_EQ(read_file(&v_.fs, p, &got), FR_OK) << p;
            // Compared inside EXPECT_TRUE so that a mismatch prints two sizes rather than
            // kilobytes of binary data.
            EXPECT_TRUE(got == c) << p << ": " << got.size() << " bytes, expected " << c.size();
        }
    }

    Volume v_;
    std::mt19937 rng_;
    Model m_;
};

class RandomOps : public testing::TestWithParam<VolumeShape> {};

INSTANTIATE_TEST_SUITE_P(
    Shapes, RandomOps, testing::Values(kFat12Shape, kFat16Shape, kFat32Shape), ParamName());

TEST_P(RandomOps, MatchTheModelAcrossRemounts) {
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        ModelRun run(GetParam().sectors, GetParam().opt, seed);
        run.run(300);
        // Failures inside run() do not leave this function, so they are checked before the image
        // is examined.
        if (HasFailure()) return;
        // Without the tool the comparison with the model still runs for each seed; only the
        // structural check is left out.
        if (!have_tool("fsck.fat")) continue;
        ASSERT_EQ(f_umount(run.fs()), FR_OK);
        TempDir tmp; // the volume the operations left behind is also structurally clean
        ASSERT_TRUE(run.disk().save(tmp.file("model.img")));
        std::string out;
        // With -n fsck.fat only reports and changes nothing; exit status 0 means it found no
        // errors.
        EXPECT_EQ(run_tool("fsck.fat -n '" + tmp.file("model.img") + "'", &out), 0) << out;
    }
}

} // namespace
