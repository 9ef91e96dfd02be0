// The board's non-volatile bytes: flash area 2 of the flash map (one 4 KiB
// page), opened on first use; writes erase and rewrite whole pages.
#include <string.h>

#include <zephyr/drivers/flash.h>
#include <zephyr/storage/flash_map.h>

#include "py/gc.h"
#include "shared-bindings/nvm/ByteArray.h"

namespace {

// Null until the area is open, and null again after a failed open; page_bytes is valid only while
// this is set.
const struct flash_area *area;
size_t page_bytes;
bool opened;

// The outcome of the first attempt is final: a failure is remembered as a null area and not tried
// again. The size of the area's first page is taken for all its pages.
bool open_area() {
    if (opened) {
        return area != nullptr;
    }
    opened = true;
    if (flash_area_open(FIXED_PARTITION_ID(nvm_partition), &area) != 0) {
        area = nullptr;
        return false;
    }
    struct flash_pages_info info;
    if (flash_get_page_info_by_offs(flash_area_get_device(area), area->fa_off, &info) != 0) {
        area = nullptr;
        return false;
    }
    page_bytes = info.size;
    return true;
}

} // namespace

size_t common_hal_nvm_bytearray_get_length(const nvm_bytearray_obj_t *) {
    return open_area() ? area->fa_size : 0;
}

void common_hal_nvm_bytearray_get_bytes(
    const nvm_bytearray_obj_t *, size_t offset, size_t len, uint8_t *dst) {
    if (open_area() && len > 0) {
        (void)flash_area_read(area, (off_t)offset, dst, len); // read errors are not reported
    }
}

// Pages are handled one at a time, so when a later page fails, the earlier ones already hold the
// new data.
bool common_hal_nvm_bytearray_set_bytes(
    const nvm_bytearray_obj_t *, size_t offset, const uint8_t *src, size_t len) {
    if (!open_area()) {
        return false;
    }
    while (len > 0) {
        size_t page = offset / page_bytes * page_bytes;
        size_t in_page = offset - page;
        // With 4096-byte pages, offset 4090 and len 10 give page 0, in_page 4090 and n 6; the next
        // round writes the remaining 4 at offset 4096.
        size_t n = page_bytes - in_page < len ? page_bytes - in_page : len;
        uint8_t *buf = m_new(uint8_t, page_bytes);
        bool ok = flash_area_read(area, (off_t)page, buf, page_bytes) == 0;
        if (ok) {
            memcpy(buf + in_page, src, n);
            // Flash must be erased before it is rewritten, so the page's other bytes were read
            // into buf beforehand.
            ok = flash_area_erase(area, (off_t)page, page_bytes) == 0 &&
                flash_area_write(area, (off_t)page, buf, page_bytes) == 0;
        }
        m_free(buf);
        if (!ok) {
            return false;
        }
        offset += n;
        src += n;
        len -= n;
    }
    return true;
}
