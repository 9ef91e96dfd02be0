// Simulated QSPI NOR flash (4 MiB, 4096-byte pages, erased to 0xFF) behind the
// flash controller device `qmi`. Backed by memory,
// optionally written through to a file operation by operation, with counters
// and a power-cut countdown for tests.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <zephyr/drivers/flash.h>
#include <zephyr/storage/flash_map.h>

#include "lib/zephyr/sim/board_sim.h"
#include "sim_internal.h"

using namespace sim::detail;

namespace {

// Models NOR flash in one memory block, with a flag per page telling whether the block or the
// shared erased page holds its contents. Writes and erases check the range, spend one operation of
// the power-cut countdown, make the pages present, change memory and then persist the range to the
// backing file if one is open. Reads and snapshots go through copy_out and leave absent pages
// absent. The mutable state sits in one Flash object under flash_mutex, and the helpers that use
// it expect the caller to hold that mutex. flash_open must succeed before the device is used.
constexpr uint32_t kPages = sim::kFlashBytes / sim::kFlashPageBytes;

// The flash contents: a zero-filled block from calloc (untouched pages cost
// nothing) in which a page holds data only once it is present; an absent
// page reads as erased. Pages become present when written or erased, or when
// the flash is loaded from its file.
struct FreeDeleter {
    // The block comes from calloc, so it has to go back through free rather than delete[].
    void operator()(uint8_t *p) const { std::free(p); }
};

struct Flash {
    std::unique_ptr<uint8_t[], FreeDeleter> data;
    std::vector<bool> present = std::vector<bool>(kPages, false);
    // Wear per page, kept apart from the counters because one erase call can cover several pages.
    std::vector<uint32_t> page_erases = std::vector<uint32_t>(kPages, 0);
    int fd = -1;
    sim::FlashCounters counters;
    // -1 means no countdown is armed.
    int64_t cut_after = -1; // mutating operations left before the power fails
    bool cut = false;
};

std::mutex flash_mutex;
Flash flash;
const DeviceConfig qmi_config{Kind::Flash, 0};
struct device_state qmi_state {
    0, true
};
constexpr struct flash_parameters kParameters = {1, sim::kFlashEraseValue};

// Stands in for the contents of absent pages, both when copying out and when writing the backing
// file.
const uint8_t kErasedPage[sim::kFlashPageBytes] = {
#define ORRERY_FF16 \
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF
#define ORRERY_FF256                                                                                        \
    ORRERY_FF16, ORRERY_FF16, ORRERY_FF16, ORRERY_FF16, ORRERY_FF16, ORRERY_FF16, ORRERY_FF16, ORRERY_FF16, \
        ORRERY_FF16, ORRERY_FF16, ORRERY_FF16, ORRERY_FF16, ORRERY_FF16, ORRERY_FF16, ORRERY_FF16,          \
        ORRERY_FF16
    ORRERY_FF256,
    ORRERY_FF256,
    ORRERY_FF256,
    ORRERY_FF256,
    ORRERY_FF256,
    ORRERY_FF256,
    ORRERY_FF256,
    ORRERY_FF256,
    ORRERY_FF256,
    ORRERY_FF256,
    ORRERY_FF256,
    ORRERY_FF256,
    ORRERY_FF256,
    ORRERY_FF256,
    ORRERY_FF256,
    ORRERY_FF256,
#undef ORRERY_FF256
#undef ORRERY_FF16
};
// The table above spells out 16 rows of 256 bytes of 0xFF. With a larger page the rest would
// silently be zero, and with another erase value the table would be wrong.
static_assert(sim::kFlashPageBytes == 16 * 256 && sim::kFlashEraseValue == 0xFF);

// Makes the pages of [offset, offset + len) present (absent ones erased).
uint8_t *materialize(off_t offset, size_t len) {
    size_t first = static_cast<size_t>(offset) / sim::kFlashPageBytes;
    // Rounds the end up so a partly covered last page counts. Offset 4000 with length 200 gives
    // first = 0 and end = (4200 + 4095) / 4096 = 2, so pages 0 and 1 are prepared.
    size_t end = (static_cast<size_t>(offset) + len + sim::kFlashPageBytes - 1) / sim::kFlashPageBytes;
    for (size_t page = first; page < end; page++) {
        if (!flash.present[page]) {
            // The block starts as zeros, which would look fully programmed, so the whole page is
            // filled before it is marked present, even when only a few bytes are about to change.
            std::memcpy(flash.data.get() + page * sim::kFlashPageBytes, kErasedPage, sim::kFlashPageBytes);
            flash.present[page] = true;
        }
    }
    return flash.data.get() + offset;
}

// Copies [offset, offset + len) out, absent pages as erased bytes.
void copy_out(off_t offset, size_t len, uint8_t *out) {
    size_t pos = static_cast<size_t>(offset);
    while (len > 0) {
        size_t page = pos / sim::kFlashPageBytes;
        size_t in_page = pos % sim::kFlashPageBytes;
        // Stops at the page boundary because neighbouring pages may come from different sources.
        // Ten bytes from offset 4090 are copied as 6 from page 0 and then 4 from page 1.
        size_t n = std::min(len, static_cast<size_t>(sim::kFlashPageBytes) - in_page);
        const uint8_t *src = flash.present[page] ? flash.data.get() + pos : kErasedPage + in_page;
        std::memcpy(out, src, n);
        out += n;
        pos += n;
        len -= n;
    }
}

bool in_range(off_t offset, size_t len) {
    // The end may equal the flash size, so an empty range at the very end passes. The sign test
    // comes first because a negative offset would turn into a huge unsigned value.
    return offset >= 0 && static_cast<uint64_t>(offset) + len <= sim::kFlashBytes;
}

// Persists [offset, offset + len) to the backing file, if any.
int persist(off_t offset, size_t len) {
    // A flash held only in memory has nothing to persist, which counts as success.
    if (flash.fd < 0) return 0;
    while (len > 0) {
        // Page by page: an absent page is written from the erased page.
        size_t page = static_cast<size_t>(offset) / sim::kFlashPageBytes;
        size_t in_page = static_cast<size_t>(offset) % sim::kFlashPageBytes;
        size_t chunk = std::min(len, static_cast<size_t>(sim::kFlashPageBytes) - in_page);
        const uint8_t *p = flash.present[page] ? flash.data.get() + offset : kErasedPage + in_page;
        ssize_t n = pwrite(flash.fd, p, chunk, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            log_printf("flash: backing file write failed: %s\n", std::strerror(errno));
            return -EIO;
        }
        // pwrite may store less than asked. Advancing by the bytes really written lets the next
        // round work out its page and chunk afresh.
        offset += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

// Accounts for one program or erase operation; false when the power is gone.
// The operation that exhausts the countdown completes; the power fails right
// after it.
bool power_for_operation() {
    if (flash.cut) return false;
    // With cut_after at 2, the first operation leaves 1, the second reaches 0, sets cut and still
    // completes, and the third is refused above. Values of 0 or below are not counted down.
    if (flash.cut_after > 0 && --flash.cut_after == 0) flash.cut = true;
    return true;
}

} // namespace

// The extern "C" gives this const object external linkage, so the flash map can take its address
// by name.
extern "C" const struct device __device_dts_DT_N_qmi = {"qmi", &qmi_config, nullptr, &qmi_state, nullptr};

int sim::detail::flash_open(const std::string &path, std::string *error) {
    std::lock_guard<std::mutex> lock(flash_mutex);
    // Drops contents, wear, counters and a pending power cut together. It does not close a
    // descriptor, so flash_close has to come before opening again.
    flash = Flash{};
    flash.data.reset(static_cast<uint8_t *>(std::calloc(sim::kFlashBytes, 1)));
    if (!flash.data) {
        if (error) *error = "no memory for the flash";
        return -ENOMEM;
    }
    // An empty path leaves the flash in memory only, with each page absent and so reading as
    // erased.
    if (path.empty()) return 0;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        // errno is saved first, since building the message may overwrite it.
        int err = errno;
        if (error) *error = "cannot open flash file " + path + ": " + std::strerror(err);
        return -err;
    }
    struct stat st;
    fstat(fd, &st);
    if (st.st_size == 0) {
        // The descriptor must be set before persist, which does nothing without one. As no page is
        // present yet, the whole file is filled from the erased page.
        flash.fd = fd; // a new board: blank, erased flash
        if (persist(0, sim::kFlashBytes) != 0) {
            if (error) *error = "cannot write flash file " + path;
            close(fd);
            // Keeps a later flash_close from closing the same descriptor twice.
            flash.fd = -1;
            return -EIO;
        }
        return 0;
    }
    // A file of another size is refused and left as it is, neither padded nor cut.
    if (st.st_size != static_cast<off_t>(sim::kFlashBytes)) {
        if (error)
            *error = "flash file " + path + " has " + std::to_string(st.st_size) +
                " bytes; a board's flash has " + std::to_string(sim::kFlashBytes);
        close(fd);
        return -EINVAL;
    }
    size_t done = 0;
    while (done < sim::kFlashBytes) {
        ssize_t n = pread(fd, flash.data.get() + done, sim::kFlashBytes - done, static_cast<off_t>(done));
        // pread may return part of the data, hence the loop. Zero here means the file ended before
        // the expected size, which is treated as a read error.
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            if (error) *error = "cannot read flash file " + path;
            close(fd);
            return -EIO;
        }
        done += static_cast<size_t>(n);
    }
    // Marked only after the complete load, because from here on the block and not the erased page
    // is the source of truth.
    flash.present.assign(kPages, true);
    flash.fd = fd;
    return 0;
}

void sim::detail::flash_close() {
    std::lock_guard<std::mutex> lock(flash_mutex);
    if (flash.fd >= 0) {
        // Flushes to the disk before closing; single operations are written without a sync. The
        // contents in memory remain.
        fsync(flash.fd);
        close(flash.fd);
        flash.fd = -1;
    }
}

extern "C" {

int flash_read(const struct device *dev, off_t offset, void *data, size_t len) {
    if (!is_kind(dev, Kind::Flash) || !in_range(offset, len)) return -EINVAL;
    std::lock_guard<std::mutex> lock(flash_mutex);
    // After a power cut reads fail too, until the cut is lifted or the flash is opened again.
    if (flash.cut) return -EIO;
    copy_out(offset, len, static_cast<uint8_t *>(data));
    flash.counters.reads++;
    return 0;
}

int flash_write(const struct device *dev, off_t offset, const void *data, size_t len) {
    if (!is_kind(dev, Kind::Flash) || !in_range(offset, len)) return -EINVAL;
    // An empty write succeeds without using up an operation of the countdown, even when the power
    // is already cut.
    if (len == 0) return 0;
    std::lock_guard<std::mutex> lock(flash_mutex);
    if (!power_for_operation()) return -EIO;
    const uint8_t *src = static_cast<const uint8_t *>(data);
    uint8_t *dst = materialize(offset, len);
    for (size_t i = 0; i < len; i++) {
        // Programming can turn 1 bits into 0 but not back. Writing 0x30 over 0xF0 gives 0x30 &
        // 0x0F = 0 and passes; 0x0F over 0xF0 gives 0x0F and is refused. The whole range is
        // checked before copying, so a refused write changes no byte. It has still used up one
        // operation of the countdown.
        if (src[i] & ~dst[i]) {
            log_printf(
                "flash: write of %u bytes at 0x%06lx would set bits at 0x%06lx (0x%02x over 0x%02x); "
                "nothing written\n",
                static_cast<unsigned>(len), static_cast<long>(offset), static_cast<long>(offset + i), src[i],
                dst[i]);
            return -EIO;
        }
    }
    std::memcpy(dst, src, len);
    flash.counters.writes++;
    flash.counters.bytes_written += len;
    // Memory and counters are already updated here, so an error from the file does not undo them.
    return persist(offset, len);
}

int flash_erase(const struct device *dev, off_t offset, size_t size) {
    if (!is_kind(dev, Kind::Flash) || !in_range(offset, size)) return -EINVAL;
    // Both ends must lie on page boundaries, since an erase works on whole pages.
    if (offset % sim::kFlashPageBytes != 0 || size % sim::kFlashPageBytes != 0) return -EINVAL;
    if (size == 0) return 0;
    std::lock_guard<std::mutex> lock(flash_mutex);
    if (!power_for_operation()) return -EIO;
    std::memset(materialize(offset, size), sim::kFlashEraseValue, size);
    for (size_t page = offset / sim::kFlashPageBytes; page < (offset + size) / sim::kFlashPageBytes; page++)
        flash.page_erases[page]++;
    // Counts calls, not pages: erasing three pages adds 1 here and 1 to each page's own count.
    flash.counters.erases++;
    return persist(offset, size);
}

const struct flash_parameters *flash_get_parameters(const struct device *dev) {
    return is_kind(dev, Kind::Flash) ? &kParameters : nullptr;
}

size_t flash_get_write_block_size(const struct device *dev) {
    // Has to agree with the write block size in kParameters.
    return is_kind(dev, Kind::Flash) ? 1 : 0;
}

int flash_get_page_info_by_offs(const struct device *dev, off_t offset, struct flash_pages_info *info) {
    if (!is_kind(dev, Kind::Flash) || offset < 0 || static_cast<uint64_t>(offset) >= sim::kFlashBytes)
        return -EINVAL;
    // Offset 5000 falls in page 1, which starts at 4096.
    info->index = static_cast<uint32_t>(offset / sim::kFlashPageBytes);
    info->start_offset = static_cast<off_t>(info->index * sim::kFlashPageBytes);
    info->size = sim::kFlashPageBytes;
    return 0;
}

int flash_get_page_info_by_idx(const struct device *dev, uint32_t page_index, struct flash_pages_info *info) {
    if (!is_kind(dev, Kind::Flash) || page_index >= kPages) return -EINVAL;
    info->index = page_index;
    info->start_offset = static_cast<off_t>(page_index * sim::kFlashPageBytes);
    info->size = sim::kFlashPageBytes;
    return 0;
}

size_t flash_get_page_count(const struct device *dev) {
    return is_kind(dev, Kind::Flash) ? kPages : 0;
}

int flash_get_size(const struct device *dev, uint64_t *size) {
    if (!is_kind(dev, Kind::Flash)) return -EINVAL;
    *size = sim::kFlashBytes;
    return 0;
}

} // extern "C"

namespace sim {

FlashCounters flash_counters() {
    std::lock_guard<std::mutex> lock(flash_mutex);
    return flash.counters;
}

void flash_reset_counters() {
    std::lock_guard<std::mutex> lock(flash_mutex);
    // Clears the statistics only; contents and an armed power cut stay.
    flash.counters = {};
    std::fill(flash.page_erases.begin(), flash.page_erases.end(), 0);
}

uint32_t flash_page_erases(uint32_t page) {
    std::lock_guard<std::mutex> lock(flash_mutex);
    return page < kPages ? flash.page_erases[page] : 0;
}

void flash_cut_power_after(int64_t operations) {
    std::lock_guard<std::mutex> lock(flash_mutex);
    // A positive count lets that many operations finish, 0 cuts the power at once, and a negative
    // value disarms the countdown and restores the power.
    flash.cut_after = operations < 0 ? -1 : operations;
    flash.cut = operations == 0;
}

bool flash_power_cut() {
    std::lock_guard<std::mutex> lock(flash_mutex);
    return flash.cut;
}

std::vector<uint8_t> flash_snapshot(uint32_t offset, uint32_t length) {
    std::lock_guard<std::mutex> lock(flash_mutex);
    // An offset equal to the flash size passes and gives an empty result. The power cut is not
    // consulted, so tests can inspect what survived it.
    if (offset > kFlashBytes) return {};
    // Clamps by subtracting from the size, which cannot overflow as offset + length could.
    length = std::min(length, kFlashBytes - offset);
    std::vector<uint8_t> out(length);
    copy_out(offset, length, out.data());
    return out;
}

} // namespace sim
