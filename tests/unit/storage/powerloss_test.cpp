// Power-loss runner of the flash volume: for each sequence of file-system
// operations, the simulated power is cut after every single flash operation
// in turn (flash_cut_power_after), the board restarts and remounts, and the
// volume is checked (what FAT allows without a journal: lost clusters, a
// stale free count, a cluster chain longer than its file's recorded size,
// long-name entries whose short entry was not yet written):
//   - it mounts;
//   - every file the interrupted step does not touch holds its contents;
//   - the file being written holds its old contents, its new contents or a
//     prefix of them (never bytes of another file);
//   - fsck.fat -n finds nothing worse than lost clusters or a stale free
//     count, and a repair on a copy leaves it clean.
// A failing cut prints its number; ORRERY_POWERLOSS_CUT=N replays only that
// cut of each sequence. ORRERY_POWERLOSS_FSCK_EVERY=K runs fsck at every K-th
// cut (default 1: every cut).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/unit/storage/storage_fixture.h"

namespace {

constexpr uint32_t kVolumeBytes = (0x300000 - 2 * kPage);

enum class Kind { Write, Append, Rename, Remove, Mkdir, Flush, Reload };

struct Step {
    Kind kind;
    std::string path;
    std::string data; // Write/Append: the bytes; Rename: the new path
};

// The volume as the test expects it: path -> contents ("/" ends a directory).
using Model = std::map<std::string, std::string>;

FATFS *fs() {
    return &filesystem_orrery()->fatfs;
}

std::string pattern(char tag, size_t n) {
    std::string s(n, tag);
    for (size_t i = 0; i < n; i += 64) s[i] = (char)('0' + (i / 64) % 10);
    return s;
}

bool write_file(const std::string &path, const std::string &data, BYTE mode, bool close) {
    static FIL left_open; // an unclosed file stays open for the next step
    FIL *f = close ? new FIL{} : &left_open;
    bool ok = f_open(fs(), f, path.c_str(), mode) == FR_OK;
    if (ok && (mode & FA_OPEN_APPEND) == FA_OPEN_APPEND) ok = f_lseek(f, f_size(f)) == FR_OK;
    // Several writes, as a program writes in pieces.
    for (size_t pos = 0; ok && pos < data.size(); pos += 700) {
        UINT n = 0;
        size_t len = std::min<size_t>(700, data.size() - pos);
        ok = f_write(f, data.data() + pos, (UINT)len, &n) == FR_OK && n == len;
    }
    if (close) {
        ok = f_close(f) == FR_OK && ok;
        delete f;
    }
    return ok;
}

// Runs one step; false when it failed (after the power went).
bool run_step(const Step &s) {
    switch (s.kind) {
        case Kind::Write:
            return write_file(s.path, s.data, FA_WRITE | FA_CREATE_ALWAYS, true);
        case Kind::Append:
            return write_file(s.path, s.data, FA_WRITE | FA_OPEN_APPEND, true);
        case Kind::Rename:
            return f_rename(fs(), s.path.c_str(), s.data.c_str()) == FR_OK;
        case Kind::Remove:
            return f_unlink(fs(), s.path.c_str()) == FR_OK;
        case Kind::Mkdir:
            return f_mkdir(fs(), s.path.c_str()) == FR_OK;
        case Kind::Flush:
            filesystem_flush();
            return !sim::flash_power_cut();
        case Kind::Reload:
            // A program that was writing when the reload stopped it: its
            // file is left unclosed, then the supervisor flushes.
            write_file(s.path, s.data, FA_WRITE | FA_CREATE_ALWAYS, false);
            filesystem_flush();
            return !sim::flash_power_cut();
    }
    return false;
}

void apply(Model &m, const Step &s) {
    switch (s.kind) {
        case Kind::Write:
            m[s.path] = s.data;
            break;
        case Kind::Append:
            m[s.path] += s.data;
            break;
        case Kind::Rename:
            m[s.data] = m[s.path];
            m.erase(s.path);
            break;
        case Kind::Remove:
            m.erase(s.path);
            break;
        case Kind::Mkdir:
            m[s.path + "/"] = "";
            break;
        case Kind::Reload:
            break; // the unclosed file may or may not have reached the flash
        case Kind::Flush:
            break;
    }
}

std::optional<std::string> read_file(const std::string &path) {
    FIL f;
    if (f_open(fs(), &f, path.c_str(), FA_READ) != FR_OK) return std::nullopt;
    std::string s(f_size(&f), '\0');
    UINT n = 0;
    FRESULT r = f_read(&f, s.data(), (UINT)s.size(), &n);
    (void)f_close(&f);
    if (r != FR_OK || n != s.size()) return std::string("<unreadable>");
    return s;
}

bool is_dir(const std::string &path) {
    FILINFO fno;
    return f_stat(fs(), path.c_str(), &fno) == FR_OK && (fno.fattrib & AM_DIR);
}

bool is_prefix(const std::string &p, const std::string &s) {
    return p.size() <= s.size() && s.compare(0, p.size(), p) == 0;
}

// What the interrupted step s may have left at one of its paths, given the
// contents before (nullopt: absent).
bool acceptable(const Step &s, const std::string &path, const std::optional<std::string> &before,
    const std::optional<std::string> &got) {
    switch (s.kind) {
        case Kind::Write:
        case Kind::Reload:
            return !got ? !before : ((before && *got == *before) || is_prefix(*got, s.data));
        case Kind::Append:
            return got && before && is_prefix(*before, *got) &&
                is_prefix(got->substr(before->size()), s.data);
        case Kind::Remove:
            return !got || (before && *got == *before);
        default:
            return false;
    }
}

struct FsckResult {
    bool ok;
    std::string report;
};

std::string run_capture(const std::string &cmd, int *status) {
    std::string out;
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr) return "popen failed";
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    *status = pclose(p);
    return out;
}

// fsck.fat -n of the volume: only lost clusters or a stale free count may be
// found, and a repair of a copy must leave it clean.
FsckResult fsck_volume(const std::string &dir, bool *lost) {
    std::vector<uint8_t> vol = sim::flash_snapshot(kAreaOffset, kVolumeBytes);
    std::string img = dir + "/vol.img", copy = dir + "/copy.img";
    for (const std::string &p : {img, copy}) {
        FILE *f = fopen(p.c_str(), "wb");
        fwrite(vol.data(), 1, vol.size(), f);
        fclose(f);
    }
    int status = 0;
    std::string report = run_capture("fsck.fat -n '" + img + "'", &status);
    *lost = false;
    if (status != 0) {
        size_t pos = 0;
        while (pos < report.size()) {
            size_t end = report.find('\n', pos);
            if (end == std::string::npos) end = report.size();
            std::string line = report.substr(pos, end - pos);
            pos = end + 1;
            bool harmless = line.empty() || line.rfind("fsck.fat", 0) == 0 ||
                line.find(img) != std::string::npos ||
                line.find("Leaving filesystem unchanged") != std::string::npos ||
                line.find("Checking") != std::string::npos || line.find("Reclaimed") != std::string::npos ||
                line.find("unused cluster") != std::string::npos ||
                line.find("Free cluster summary") != std::string::npos ||
                // A cluster linked to a file whose size was not yet updated:
                // allocated space the file does not cover, as a lost cluster.
                line.find("cluster chain length is >") != std::string::npos ||
                line.find("Truncating file to") != std::string::npos ||
                // The long-name entries of a file whose short entry (in the
                // next directory sector) was not yet written: no file's data.
                line.find("Orphaned long file name part") != std::string::npos ||
                line.find("Auto-deleting") != std::string::npos ||
                (line.rfind("/", 0) == 0 && line.find(' ') == std::string::npos); // the file's name
            if (!harmless) return {false, report};
        }
        *lost = true;
        std::string fix = run_capture("fsck.fat -a '" + copy + "'", &status);
        std::string again = run_capture("fsck.fat -n '" + copy + "'", &status);
        if (status != 0) return {false, report + "\nafter repair:\n" + again};
    }
    return {true, report};
}

bool tools_present() {
    return std::system("command -v fsck.fat >/dev/null 2>&1") == 0;
}

class PowerLoss : public FlashBoardTest {
  protected:
    // The volume every sequence starts from: the default files and two of our own.
    // Starts from a blank flash each time, so that every run takes the same
    // flash operations.
    Model setup_volume() {
        supervisor_flash_reset();
        sim::power_off();
        EXPECT_EQ(sim::power_on(sim::BoardOptions{}), 0);
        port_heap_init();
        EXPECT_TRUE(filesystem_init(true, true));
        Model m;
        m["/code.py"] = "print(\"Hello World!\")\n";
        m["/keep.txt"] = pattern('k', 3000);
        m["/lib/keep2.py"] = pattern('m', 900);
        m["/old.txt"] = pattern('o', 1200);
        for (const auto &[path, data] : m) {
            if (path != "/code.py") {
                EXPECT_TRUE(write_file(path, data, FA_WRITE | FA_CREATE_ALWAYS, true));
            }
        }
        filesystem_flush();
        return m;
    }

    uint64_t flash_ops() {
        sim::FlashCounters c = sim::flash_counters();
        return c.writes + c.erases;
    }

    void sweep(const char *name, const std::vector<Step> &steps) {
        if (!tools_present()) GTEST_SKIP() << "fsck.fat is needed";
        // The uncut run: the flash operations each step takes.
        std::vector<Model> models;
        models.push_back(setup_volume());
        std::vector<uint64_t> step_end;
        sim::flash_reset_counters();
        for (const Step &s : steps) {
            ASSERT_TRUE(run_step(s));
            step_end.push_back(flash_ops());
            models.push_back(models.back());
            apply(models.back(), s);
        }
        const uint64_t total = step_end.back();
        const char *only = std::getenv("ORRERY_POWERLOSS_CUT");
        const char *every_env = std::getenv("ORRERY_POWERLOSS_FSCK_EVERY");
        int fsck_every = every_env ? std::max(1, std::atoi(every_env)) : 1;
        char dir_template[] = "/tmp/powerloss-XXXXXX";
        std::string dir = mkdtemp(dir_template);
        int lost_cuts = 0, checked = 0;
        for (uint64_t cut = 1; cut <= total; cut++) {
            if (only && std::strtoull(only, nullptr, 10) != cut) continue;
            setup_volume();
            sim::flash_reset_counters();
            sim::flash_cut_power_after((int64_t)cut);
            for (const Step &s : steps) {
                if (!run_step(s) && sim::flash_power_cut()) break;
            }
            size_t k = 0;
            while (k < step_end.size() && step_end[k] < cut) k++;
            // Power comes back: a warm start remounts the volume.
            restart();
            SCOPED_TRACE(std::string(name) + ": cut " + std::to_string(cut) + " of " + std::to_string(total) +
                " (replay with ORRERY_POWERLOSS_CUT=" + std::to_string(cut) + ")");
            ASSERT_TRUE(filesystem_init(false, false)) << "volume does not mount";
            // A cut in the last operation of step k leaves step k complete.
            const Model &before = models[k];
            const Model &after = models[k + 1];
            const Step &s = steps[k];
            bool done = step_end[k] == cut;
            std::vector<std::string> touched = {s.path};
            if (s.kind == Kind::Rename) touched.push_back(s.data);
            for (const auto &[path, data] : after) {
                bool in_step = std::find(touched.begin(), touched.end(), path) != touched.end() ||
                    (s.kind == Kind::Mkdir && path == s.path + "/");
                if (path.back() == '/') {
                    if (!in_step || done) {
                        EXPECT_TRUE(is_dir(path.substr(0, path.size() - 1))) << path;
                    }
                    continue;
                }
                if (in_step && !done) continue;
                EXPECT_EQ(read_file(path), data) << path << " (not written at the cut)";
            }
            for (const auto &[path, data] : before) {
                if (!after.count(path) &&
                    !(std::find(touched.begin(), touched.end(), path) != touched.end())) {
                    ADD_FAILURE() << path << " vanished";
                }
            }
            if (!done) {
                auto old_of = [&](const std::string &p) -> std::optional<std::string> {
                    auto it = before.find(p);
                    return it == before.end() ? std::nullopt : std::optional<std::string>(it->second);
                };
                if (s.kind == Kind::Rename) {
                    std::optional<std::string> a = read_file(s.path), b = read_file(s.data);
                    bool old_state = a == old_of(s.path) && b == old_of(s.data);
                    bool new_state = !a && b == old_of(s.path);
                    EXPECT_TRUE(old_state || new_state) << "rename " << s.path << " -> " << s.data;
                } else if (s.kind == Kind::Mkdir) {
                    FILINFO fno;
                    FRESULT r = f_stat(fs(), s.path.c_str(), &fno);
                    EXPECT_TRUE(r == FR_NO_FILE || (r == FR_OK && (fno.fattrib & AM_DIR))) << s.path;
                } else if (s.kind != Kind::Flush) {
                    std::optional<std::string> got = read_file(s.path);
                    EXPECT_TRUE(acceptable(s, s.path, old_of(s.path), got))
                        << s.path << " holds " << (got ? std::to_string(got->size()) + " bytes" : "nothing");
                }
            }
            if (only || cut % fsck_every == 0 || cut == total) {
                bool lost = false;
                FsckResult r = fsck_volume(dir, &lost);
                EXPECT_TRUE(r.ok) << r.report;
                lost_cuts += lost;
                checked++;
            }
            if (::testing::Test::HasFailure()) {
                std::printf("power-loss %s: FAILED at cut %llu (ORRERY_POWERLOSS_CUT=%llu)\n", name,
                    (unsigned long long)cut, (unsigned long long)cut);
                break;
            }
        }
        std::string cleanup = "rm -rf '" + dir + "'";
        (void)std::system(cleanup.c_str());
        std::printf("power-loss %s: %llu cut points, %d checked with fsck, %d left lost clusters\n", name,
            (unsigned long long)total, checked, lost_cuts);
    }
};

TEST_F(PowerLoss, CreateAppendRenameMkdirRemove) {
    sweep("files",
        {
            {Kind::Write, "/new.txt", pattern('n', 2600)},
            {Kind::Append, "/new.txt", pattern('a', 1100)},
            {Kind::Rename, "/new.txt", "/renamed.txt"},
            {Kind::Mkdir, "/dir", ""},
            {Kind::Write, "/dir/inner.txt", pattern('i', 800)},
            {Kind::Remove, "/old.txt", ""},
        });
}

TEST_F(PowerLoss, OverwriteFlushAndReload) {
    sweep("overwrite",
        {
            {Kind::Write, "/code.py", "print('replaced')\n" + pattern('c', 1500)},
            {Kind::Flush, "", ""},
            {Kind::Append, "/lib/keep2.py", pattern('x', 300)},
            {Kind::Reload, "/unclosed.txt", pattern('u', 1800)},
        });
}

} // namespace

namespace {

// A longer sweep, opt-in (ORRERY_POWERLOSS_LONG=1): many files in a
// directory that grows past one cluster, large writes, removals and renames
// that replace files.
TEST_F(PowerLoss, LongSweep) {
    if (std::getenv("ORRERY_POWERLOSS_LONG") == nullptr) GTEST_SKIP() << "set ORRERY_POWERLOSS_LONG=1";
    std::vector<Step> steps = {{Kind::Mkdir, "/many", ""}};
    for (int i = 0; i < 24; i++) {
        steps.push_back({Kind::Write, "/many/file_with_a_long_name_" + std::to_string(i) + ".txt",
            pattern((char)('a' + i), 300 + 97 * i)});
    }
    steps.push_back({Kind::Write, "/big.bin", pattern('B', 20000)});
    steps.push_back({Kind::Remove, "/many/file_with_a_long_name_3.txt", ""});
    steps.push_back({Kind::Rename, "/big.bin", "/big2.bin"});
    steps.push_back({Kind::Append, "/keep.txt", pattern('K', 5000)});
    steps.push_back({Kind::Flush, "", ""});
    sweep("long", steps);
}

} // namespace
