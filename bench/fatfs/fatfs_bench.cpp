// FAT kit throughput: sequential write and read of a file on an in-memory device,
// for the board-sized FAT16 volume and a larger FAT32 one, in several chunk sizes,
// next to a plain memcpy of the same bytes (the ceiling for an in-memory device).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/fatfs/diskio.h"
#include "lib/fatfs/ff.h"

namespace {

struct MemDisk {
    std::vector<uint8_t> data;
};

// Every disk callback that touches data finds its device through fs->drv, so that pointer must be
// set before the first FatFs call on the volume.
MemDisk *disk_of(FATFS *fs) {
    return static_cast<MemDisk *>(fs->drv);
}

} // namespace

extern "C" DSTATUS disk_initialize(FATFS *) {
    return 0;
}
extern "C" DSTATUS disk_status(FATFS *) {
    return 0;
}
extern "C" DRESULT disk_read(FATFS *fs, BYTE *buff, LBA_t sector, UINT count) {
    MemDisk *d = disk_of(fs);
    // A request that ends past the device is refused before memcpy could run off the vector.
    if ((uint64_t)(sector + count) * 512 > d->data.size()) return RES_ERROR;
    memcpy(buff, d->data.data() + (size_t)sector * 512, count * 512);
    return RES_OK;
}
extern "C" DRESULT disk_write(FATFS *fs, const BYTE *buff, LBA_t sector, UINT count) {
    MemDisk *d = disk_of(fs);
    if ((uint64_t)(sector + count) * 512 > d->data.size()) return RES_ERROR;
    memcpy(d->data.data() + (size_t)sector * 512, buff, count * 512);
    return RES_OK;
}
// Commands other than the two size queries succeed with nothing done: a write is already in the
// vector when disk_write returns, so a sync has nothing to flush.
extern "C" DRESULT disk_ioctl(FATFS *fs, BYTE cmd, void *buff) {
    if (cmd == GET_SECTOR_COUNT) *static_cast<LBA_t *>(buff) = (LBA_t)(disk_of(fs)->data.size() / 512);
    if (cmd == GET_SECTOR_SIZE) *static_cast<WORD *>(buff) = 512;
    return RES_OK;
}
extern "C" DWORD get_fattime(void) {
    return 0x49218571;
}
extern "C" DWORD make_volid(void) {
    return 1;
}

namespace {

// 2 MiB, a multiple of each chunk size used below (4096 chunks of 512 bytes, 32 of 65536). A size
// that does not divide it would make BM_Memcpy run past its buffers and write_file store more than
// the bytes reported.
constexpr size_t kFileBytes = 2 << 20;

// fs.drv points at the disk member of the same object, so a copied or moved Setup would still
// refer to the old one's disk.
struct Setup {
    MemDisk disk;
    FATFS fs{};
    std::vector<char> chunk;
    Setup(size_t sectors, BYTE opt, size_t chunk_size) : chunk(chunk_size, 'q') {
        disk.data.assign(sectors * 512, 0);
        fs.drv = &disk;
        BYTE work[4096];
        if (f_mkfs(&fs, opt, 0, work, sizeof work) != FR_OK || f_mount(&fs) != FR_OK) std::abort();
    }
    bool write_file() {
        FIL f;
        // FA_CREATE_ALWAYS truncates an existing file, so repeated iterations rewrite the same
        // file instead of filling the volume.
        if (f_open(&fs, &f, "bench.bin", FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) return false;
        for (size_t done = 0; done < kFileBytes; done += chunk.size()) {
            UINT bw;
            // FatFs reports a full volume as FR_OK with a short count, hence the check of bw as
            // well.
            if (f_write(&f, chunk.data(), (UINT)chunk.size(), &bw) != FR_OK || bw != chunk.size())
                return false;
        }
        return f_close(&f) == FR_OK;
    }
    bool read_file() {
        FIL f;
        if (f_open(&fs, &f, "bench.bin", FA_READ) != FR_OK) return false;
        UINT br;
        do {
            // At end of file f_read succeeds with br at 0, which ends the loop; with 512-byte
            // chunks that is 4096 full reads and one empty one.
            if (f_read(&f, chunk.data(), (UINT)chunk.size(), &br) != FR_OK) return false;
        } while (br);
        return f_close(&f) == FR_OK;
    }
};

// Arguments: volume (0 = board FAT16, 3 MB, 512-byte clusters; 1 = FAT32, 64 MB), chunk bytes.
Setup make(const benchmark::State &st) {
    // Each arm builds the result directly in the caller's object, which keeps fs.drv valid. 6136
    // sectors are 3,141,632 bytes, enough for the 2 MiB file.
    return st.range(0) == 0 ? Setup(6136, FM_ANY | FM_SFD, st.range(1))
                            : Setup(131072, FM_FAT32 | FM_SFD, st.range(1));
}

void BM_FatWrite(benchmark::State &st) {
    Setup s = make(st);
    for (auto _ : st) {
        if (!s.write_file()) st.SkipWithError("write failed");
    }
    st.SetBytesProcessed((int64_t)st.iterations() * kFileBytes);
}

void BM_FatRead(benchmark::State &st) {
    Setup s = make(st);
    // The file is written once, outside the timed loop.
    if (!s.write_file()) st.SkipWithError("write failed");
    for (auto _ : st) {
        if (!s.read_file()) st.SkipWithError("read failed");
    }
    st.SetBytesProcessed((int64_t)st.iterations() * kFileBytes);
}

void BM_Memcpy(benchmark::State &st) {
    std::vector<char> src(kFileBytes, 'q'), dst(kFileBytes);
    // The volume argument is not used here; it only keeps the argument columns alike.
    size_t chunk = st.range(1);
    for (auto _ : st) {
        for (size_t done = 0; done < kFileBytes; done += chunk)
            memcpy(dst.data() + done, src.data() + done, chunk);
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed((int64_t)st.iterations() * kFileBytes);
}

void Args(benchmark::internal::Benchmark *b) {
    for (int vol : {0, 1}) {
        for (int chunk : {512, 4096, 65536}) b->Args({vol, chunk});
    }
    b->ArgNames({"vol", "chunk"});
}

BENCHMARK(BM_FatWrite)->Apply(Args);
BENCHMARK(BM_FatRead)->Apply(Args);
BENCHMARK(BM_Memcpy)->Args({0, 512})->Args({0, 65536})->ArgNames({"vol", "chunk"});

} // namespace

BENCHMARK_MAIN();
