// Shared helpers for the FAT kit's tests: a formatted in-memory volume,
// whole-file read/write/list shortcuts and the volume shapes tests run over.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/fatfs/ff.h"
#include "tests/unit/fatfs/ramdisk.h"

struct Volume {
    RamDisk disk;
    FATFS fs{};

    explicit Volume(size_t sectors) : disk(sectors) { disk.attach(&fs); }
    FRESULT format(BYTE opt = FM_ANY | FM_SFD, DWORD au = 0) {
        BYTE work[512];
        return f_mkfs(&fs, opt, au, work, sizeof work);
    }
    FRESULT remount() {
        (void)f_umount(&fs);
        return f_mount(&fs);
    }
};

inline FRESULT write_file(
    FATFS *fs, const std::string &path, const std::string &data, BYTE mode = FA_WRITE | FA_CREATE_ALWAYS) {
    FIL f;
    FRESULT r = f_open(fs, &f, path.c_str(), mode);
    if (r != FR_OK) return r;
    UINT bw = 0;
    r = f_write(&f, data.data(), (UINT)data.size(), &bw);
    if (r == FR_OK && bw != data.size()) r = FR_DENIED;
    FRESULT c = f_close(&f);
    return r != FR_OK ? r : c;
}

inline FRESULT read_file(FATFS *fs, const std::string &path, std::string *out) {
    FIL f;
    FRESULT r = f_open(fs, &f, path.c_str(), FA_READ);
    if (r != FR_OK) return r;
    out->assign(f_size(&f), '\0');
    UINT br = 0;
    r = f_read(&f, out->data(), (UINT)out->size(), &br);
    if (r == FR_OK && br != out->size()) r = FR_INT_ERR;
    (void)f_close(&f);
    return r;
}

inline std::string read_all(FATFS *fs, const std::string &path) {
    std::string s;
    EXPECT_EQ(read_file(fs, path, &s), FR_OK) << path;
    return s;
}

// Names in a directory (sorted), or the FRESULT as "!N".
inline std::vector<std::string> list_dir(FATFS *fs, const std::string &path) {
    DIR d;
    FILINFO fno;
    std::vector<std::string> names;
    FRESULT r = f_opendir(fs, &d, path.c_str());
    if (r != FR_OK) return {"!" + std::to_string(r)};
    for (;;) {
        r = f_readdir(&d, &fno);
        if (r != FR_OK) {
            names.push_back("!" + std::to_string(r));
            break;
        }
        if (!fno.fname[0]) break;
        names.push_back(std::string(fno.fname) + ((fno.fattrib & AM_DIR) ? "/" : ""));
    }
    (void)f_closedir(&d);
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (auto &c : s) {
        x = x * 1103515245u + 12345u;
        c = (char)(x >> 16);
    }
    return s;
}

constexpr size_t kFat12Sectors = 2880; // 1.44 MB floppy
constexpr size_t kFat16Sectors = 6137; // the board's volume (with its partition sector)
constexpr size_t kFat32Sectors = 70000; // ~34 MB: FAT32 with 512-byte clusters

// A volume shape of parameterised tests: a name for the test, size and format options.
struct VolumeShape {
    const char *name;
    size_t sectors;
    BYTE opt;
};

constexpr VolumeShape kFat12Shape{"FAT12", kFat12Sectors, FM_ANY | FM_SFD};
constexpr VolumeShape kFat16Shape{"FAT16", kFat16Sectors, FM_ANY | FM_SFD};
constexpr VolumeShape kFat32Shape{"FAT32", kFat32Sectors, FM_FAT32 | FM_SFD};

// Names each instance of a parameterised test after its parameter's name.
struct ParamName {
    template <typename P>
    std::string operator()(const testing::TestParamInfo<P> &info) const {
        return info.param.name;
    }
};
