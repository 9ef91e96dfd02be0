// In-memory block device for the FAT kit's tests: the disk functions of diskio.h
// over a byte vector, with write protection, failure injection and counters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/fatfs/diskio.h"
#include "lib/fatfs/ff.h"

struct RamDisk {
    std::vector<uint8_t> data;
    bool write_protect = false;
    bool no_init = false;
    long writes_left = -1; // >= 0: writes allowed before every write fails
    long reads_left = -1; // >= 0: reads allowed before every read fails
    uint64_t reads = 0, writes = 0, syncs = 0;

    explicit RamDisk(size_t sectors = 0) : data(sectors * 512, 0) {}
    size_t sectors() const { return data.size() / 512; }
    uint8_t *sector(size_t n) { return data.data() + n * 512; }
    void attach(FATFS *fs) { fs->drv = this; }

    bool save(const std::string &path) const;
    bool load(const std::string &path);
};

// A temp directory for files handed to external tools, removed at destruction.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string file(const std::string &name) const { return path + "/" + name; }
};

// Runs a shell command; returns its exit status and fills `out` with its output.
int run_tool(const std::string &cmd, std::string *out = nullptr);
bool have_tool(const char *name);
