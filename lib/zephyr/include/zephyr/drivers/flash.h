// Flash driver API: NOR flash read, program and page erase, with the page
// layout and parameters the driver reports.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <zephyr/device.h>

struct flash_parameters {
    size_t write_block_size; // smallest programmable unit, bytes
    uint8_t erase_value; // what erased flash reads back as
};

struct flash_pages_info {
    off_t start_offset;
    size_t size;
    uint32_t index;
};

extern "C" {
// All return 0 or -EINVAL for a range outside the flash; -EIO after a power
// failure. flash_erase needs page-aligned offset and size. flash_write can
// only clear bits: a write that would set a bit that is 0 stores nothing,
// is logged and returns -EIO.
[[nodiscard]] int flash_read(const struct device *dev, off_t offset, void *data, size_t len);
[[nodiscard]] int flash_write(const struct device *dev, off_t offset, const void *data, size_t len);
[[nodiscard]] int flash_erase(const struct device *dev, off_t offset, size_t size);
const struct flash_parameters *flash_get_parameters(const struct device *dev);
size_t flash_get_write_block_size(const struct device *dev);
[[nodiscard]] int flash_get_page_info_by_offs(
    const struct device *dev, off_t offset, struct flash_pages_info *info);
[[nodiscard]] int flash_get_page_info_by_idx(
    const struct device *dev, uint32_t page_index, struct flash_pages_info *info);
size_t flash_get_page_count(const struct device *dev);
[[nodiscard]] int flash_get_size(const struct device *dev, uint64_t *size);
}
