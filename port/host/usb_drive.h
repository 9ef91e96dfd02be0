// The board's USB drive as this machine's host sees it: byte-addressed reads
// and writes turned into SCSI commands (READ(10), WRITE(10), ...) over the
// simulated host to the firmware's mass-storage class, whose disk callbacks
// then run on the calling thread as they would on the USB stack's thread.
// Results are 0 or a byte count, or a negative errno for the caller to pass
// on (EROFS when the drive refuses a write as write protected).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "lib/zephyr/sim/usb_host.h"

namespace host {

// The drive's FAT volume: partition 1 of the partition table in its first
// block, as a computer's /dev/sdX1 shows it to the FAT tools.
class UsbDrive {
  public:
    explicit UsbDrive(int attach_timeout_ms = 10000) : attach_timeout_ms_(attach_timeout_ms) {}
    int size(uint64_t *bytes);
    int write_protected(bool *protected_);
    // Bytes read (fewer at the end of the partition, 0 past it).
    int read(uint8_t *buf, size_t len, uint64_t offset);
    // Bytes written; -ENOSPC at or past the end of the partition.
    int write(const uint8_t *buf, size_t len, uint64_t offset);

  private:
    int attach();
    int check(const sim::usb::ScsiResult &r);
    int read_blocks(uint32_t lba, uint32_t count, uint8_t *out);
    int write_blocks(uint32_t lba, uint32_t count, const uint8_t *in);

    int attach_timeout_ms_;
    std::optional<sim::usb::MassStorage> msc_;
    int generation_ = -1;
    uint32_t first_ = 0, blocks_ = 0; // the partition in drive blocks
};

} // namespace host
