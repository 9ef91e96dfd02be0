// The board's fixed flash map: numbered areas of the 4 MiB flash.
//
//   id  label             offset    size      use
//   0   code-partition    0x000000  0xFE000   the firmware
//   1   storage           0x0FE000  0x1000    RTOS settings storage
//   2   nvm               0x0FF000  0x1000    microcontroller.nvm
//   3   orrery            0x100000  0x300000  the file system
#pragma once

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <zephyr/device.h>

struct flash_area {
    uint8_t fa_id;
    uint8_t fa_device_id;
    uint16_t pad16;
    off_t fa_off;
    size_t fa_size;
    const struct device *fa_dev;
    const char *fa_label;
};

#define FIXED_PARTITION_ID(label) Z_FIXED_PARTITION_ID_##label
#define Z_FIXED_PARTITION_ID_code_partition 0
#define Z_FIXED_PARTITION_ID_storage_partition 1
#define Z_FIXED_PARTITION_ID_nvm_partition 2
#define Z_FIXED_PARTITION_ID_orrery_partition 3

extern "C" {
// 0 with *fa set, or -ENOENT for an unknown id (*fa untouched).
[[nodiscard]] int flash_area_open(uint8_t id, const struct flash_area **fa);
void flash_area_close(const struct flash_area *fa);
// Offsets are relative to the area; 0, -EINVAL outside it, or the flash
// driver's error.
[[nodiscard]] int flash_area_read(const struct flash_area *fa, off_t off, void *dst, size_t len);
[[nodiscard]] int flash_area_write(const struct flash_area *fa, off_t off, const void *src, size_t len);
[[nodiscard]] int flash_area_erase(const struct flash_area *fa, off_t off, size_t len);
uint32_t flash_area_align(const struct flash_area *fa);
uint8_t flash_area_erased_val(const struct flash_area *fa);
const struct device *flash_area_get_device(const struct flash_area *fa);
}
