// The board's flash map: the fixed partitions of the QSPI flash and the
// flash-area calls over the flash driver. Shared by both back-ends.
#include <zephyr/board_rpi_pico2.h>
#include <zephyr/drivers/flash.h>
#include <zephyr/storage/flash_map.h>

namespace {
// Describes four fixed partitions, all on the qmi device, and translates calls relative to an area
// into calls on the flash driver. Read, write and erase first check the range against the area,
// then add the area's start and pass on the driver's result. The table is constant, so opening an
// area just hands out a pointer into it.
constexpr struct flash_area kAreas[] = {
    {0, 0, 0, ORRERY_BOARD_CODE_AREA_OFFSET, ORRERY_BOARD_CODE_AREA_BYTES, &__device_dts_DT_N_qmi,
        "code-partition"},
    {1, 0, 0, ORRERY_BOARD_STORAGE_AREA_OFFSET, ORRERY_BOARD_STORAGE_AREA_BYTES, &__device_dts_DT_N_qmi,
        "storage"},
    {2, 0, 0, ORRERY_BOARD_NVM_AREA_OFFSET, ORRERY_BOARD_NVM_AREA_BYTES, &__device_dts_DT_N_qmi, "nvm"},
    {3, 0, 0, ORRERY_BOARD_VOLUME_AREA_OFFSET, ORRERY_BOARD_VOLUME_AREA_BYTES, &__device_dts_DT_N_qmi,
        "orrery"},
};

bool area_range(const struct flash_area *fa, off_t off, size_t len) {
    // The end may equal the area size. The check keeps a call from spilling into the neighbouring
    // partition, which the driver would accept as valid flash.
    return fa && off >= 0 && static_cast<uint64_t>(off) + len <= fa->fa_size;
}
} // namespace

extern "C" {

/* ---- flash map ---- */

int flash_area_open(uint8_t id, const struct flash_area **fa) {
    for (const struct flash_area &area : kAreas) {
        if (area.fa_id == id) {
            *fa = &area;
            return 0;
        }
    }
    return -ENOENT;
}

// Nothing to release, as open allocates nothing and keeps no count.
void flash_area_close(const struct flash_area *) {}

int flash_area_read(const struct flash_area *fa, off_t off, void *dst, size_t len) {
    if (!area_range(fa, off, len)) return -EINVAL;
    return flash_read(fa->fa_dev, fa->fa_off + off, dst, len);
}

int flash_area_write(const struct flash_area *fa, off_t off, const void *src, size_t len) {
    if (!area_range(fa, off, len)) return -EINVAL;
    return flash_write(fa->fa_dev, fa->fa_off + off, src, len);
}

int flash_area_erase(const struct flash_area *fa, off_t off, size_t len) {
    if (!area_range(fa, off, len)) return -EINVAL;
    // Page alignment is left to the driver, which tests the absolute offset.
    return flash_erase(fa->fa_dev, fa->fa_off + off, len);
}

uint32_t flash_area_align(const struct flash_area *fa) {
    return static_cast<uint32_t>(flash_get_write_block_size(fa->fa_dev));
}
uint8_t flash_area_erased_val(const struct flash_area *fa) {
    // The area must name a flash device, because the driver returns null for another kind.
    return flash_get_parameters(fa->fa_dev)->erase_value;
}
const struct device *flash_area_get_device(const struct flash_area *fa) {
    return fa ? fa->fa_dev : nullptr;
}

} // extern "C"
