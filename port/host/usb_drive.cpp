// The host side of the board's USB drive: byte ranges to SCSI block commands
// over the simulated host, and SCSI failures to errno values.
#include "port/host/usb_drive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <zephyr/usb/usb_ch9.h>

#include "port/host/usb_attach.h"

namespace host {

namespace {

// Byte ranges are cut into runs of whole blocks, shifted by the partition's start and sent as SCSI
// commands. Each public method takes transport_mutex and calls attach() first, which finds the
// device and partition and keeps them until the firmware starts again. Command results go through
// check(), which turns them into 0 or a negative errno and leaves the transport ready for the next
// command.
constexpr uint32_t kBlock = 512;
// 128 * 512 is 64 KiB per command, which also bounds the temporary buffers and keeps the count
// within the 16 bits that read_blocks casts it to.
constexpr uint32_t kBlocksPerCommand = 128;

// One bulk-only transport for every user: commands never interleave.
std::mutex transport_mutex;

// Least significant byte first: 00 08 00 00 gives 0x800, or 2048.
uint32_t le32(const uint8_t *p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
        static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

int UsbDrive::check(const sim::usb::ScsiResult &r) {
    if (r.transport != 0 || r.status == 2) {
        // A broken transport or a phase error: the host's reset recovery
        // brings both ends back to the command phase.
        msc_->reset_recovery();
        return -EIO;
    }
    if (r.status == 0) return 0;
    // Status 1 only says that the command failed; the reason must be fetched at once, before
    // another command replaces it.
    const sim::usb::ScsiResult s = msc_->request_sense();
    if (s.transport != 0 || s.status != 0 || s.data.size() < 14) return -EIO;
    const uint8_t key = s.data[2] & 0x0F, asc = s.data[12];
    if (key == 0x07) return -EROFS; // data protect: the drive is write protected
    // Not ready, with the additional code for "medium not present".
    if (key == 0x02 && asc == 0x3A) return -ENOMEDIUM;
    return -EIO;
}

int UsbDrive::attach() {
    UsbDevice device;
    if (!usb_attach_device(&device, attach_timeout_ms_)) return -ENODEV;
    // A new firmware start may bring other endpoints and another partition table, so the transport
    // is rebuilt and the cached partition forgotten.
    if (device.generation != generation_ || !msc_) {
        const sim::usb::Function *f = usb_attach_function(device, USB_BCC_MASS_STORAGE);
        if (f == nullptr) return -ENODEV;
        msc_.emplace(f->ep_in, f->ep_out, f->first_iface);
        generation_ = device.generation;
        blocks_ = 0;
    }
    // blocks_ is set last, so a failure on the way leaves it 0 and the next call tries the whole
    // sequence again.
    if (blocks_ != 0) return 0;
    // As a host does after attaching: the unit must be ready, then its size.
    if (int err = check(msc_->test_unit_ready())) return err;
    uint32_t capacity = 0, block_size = 0;
    if (int err = check(msc_->read_capacity(&capacity, &block_size))) return err;
    if (block_size != kBlock || capacity == 0) return -EIO;
    const sim::usb::ScsiResult mbr = msc_->read10(0, 1);
    if (int err = check(mbr)) return err;
    if (mbr.data.size() != kBlock) return -EIO;
    // The partition table starts at byte 446 of the block; in an entry, byte 4 is the type, 8 the
    // first block and 12 the block count.
    const uint8_t *entry = mbr.data.data() + 446;
    const uint32_t start = le32(entry + 8), count = le32(entry + 12);
    // Comparing count with capacity - start avoids the overflow that start + count could have.
    // With 1000 blocks and start 100, count may be at most 900.
    const bool valid = mbr.data[510] == 0x55 && mbr.data[511] == 0xAA && entry[4] != 0 && start >= 1 &&
        start < capacity && count != 0 && count <= capacity - start;
    if (!valid) return -ENXIO; // no first partition to show
    first_ = start;
    blocks_ = count;
    return 0;
}

int UsbDrive::read_blocks(uint32_t lba, uint32_t count, uint8_t *out) {
    const sim::usb::ScsiResult r = msc_->read10(first_ + lba, static_cast<uint16_t>(count));
    if (int err = check(r)) return err;
    // A short reply is an error, so the caller never copies stale bytes from its buffer.
    if (r.data.size() != count * kBlock) return -EIO;
    std::memcpy(out, r.data.data(), r.data.size());
    return 0;
}

int UsbDrive::write_blocks(uint32_t lba, uint32_t count, const uint8_t *in) {
    return check(msc_->write10(first_ + lba, sim::usb::Bytes(in, in + count * kBlock)));
}

int UsbDrive::size(uint64_t *bytes) {
    std::lock_guard<std::mutex> lock(transport_mutex);
    if (int err = attach()) return err;
    *bytes = static_cast<uint64_t>(blocks_) * kBlock;
    return 0;
}

int UsbDrive::write_protected(bool *protected_) {
    std::lock_guard<std::mutex> lock(transport_mutex);
    if (int err = attach()) return err;
    return check(msc_->mode_sense(protected_));
}

int UsbDrive::read(uint8_t *buf, size_t len, uint64_t offset) {
    std::lock_guard<std::mutex> lock(transport_mutex);
    if (int err = attach()) return err;
    const uint64_t end = static_cast<uint64_t>(blocks_) * kBlock;
    if (offset >= end) return 0;
    len = static_cast<size_t>(std::min<uint64_t>(len, end - offset));
    std::vector<uint8_t> tmp(kBlocksPerCommand * kBlock);
    size_t done = 0;
    while (done < len) {
        const uint64_t pos = offset + done;
        const uint32_t lba = static_cast<uint32_t>(pos / kBlock), skip = pos % kBlock;
        // Rounds up to whole blocks. Offset 700 with 1000 bytes gives lba 1, skip 188 and (188 +
        // 1000 + 511) / 512 = 3 blocks.
        const uint32_t count =
            std::min<uint32_t>(kBlocksPerCommand, (skip + (len - done) + kBlock - 1) / kBlock);
        // Once some bytes are copied their number is returned instead of the error; a following
        // call at the new offset will run into it if it persists.
        if (int err = read_blocks(lba, count, tmp.data())) return done ? static_cast<int>(done) : err;
        const size_t take = std::min<size_t>(count * kBlock - skip, len - done);
        std::memcpy(buf + done, tmp.data() + skip, take);
        done += take;
    }
    return static_cast<int>(done);
}

int UsbDrive::write(const uint8_t *buf, size_t len, uint64_t offset) {
    std::lock_guard<std::mutex> lock(transport_mutex);
    if (int err = attach()) return err;
    const uint64_t end = static_cast<uint64_t>(blocks_) * kBlock;
    // Tested before the offset, so an empty write past the end is 0 and not -ENOSPC.
    if (len == 0) return 0;
    if (offset >= end) return -ENOSPC;
    len = static_cast<size_t>(std::min<uint64_t>(len, end - offset));
    std::vector<uint8_t> tmp(kBlocksPerCommand * kBlock);
    size_t done = 0;
    while (done < len) {
        const uint64_t pos = offset + done;
        const uint32_t lba = static_cast<uint32_t>(pos / kBlock), skip = pos % kBlock;
        const uint32_t count =
            std::min<uint32_t>(kBlocksPerCommand, (skip + (len - done) + kBlock - 1) / kBlock);
        const size_t take = std::min<size_t>(count * kBlock - skip, len - done);
        // Blocks the range covers only in part keep the rest of their bytes.
        int err = 0;
        if (skip != 0) err = read_blocks(lba, 1, tmp.data());
        const size_t tail = (skip + take) % kBlock;
        // Offset 700 with 1000 bytes ends 164 bytes into the third block, so that block is read to
        // keep its last 348 bytes. With a single block and skip not 0, the read above has already
        // fetched it.
        if (err == 0 && tail != 0 && (count > 1 || skip == 0))
            err = read_blocks(lba + count - 1, 1, tmp.data() + (count - 1) * kBlock);
        if (err == 0) {
            // The new bytes go in after both reads, which would otherwise overwrite them.
            std::memcpy(tmp.data() + skip, buf + done, take);
            err = write_blocks(lba, count, tmp.data());
        }
        if (err != 0) return done ? static_cast<int>(done) : err;
        done += take;
    }
    return static_cast<int>(done);
}

} // namespace host
