// The Raspberry Pi Pico 2 board definition: its RAM and what the image's
// static data leaves of it for the firmware's allocator, the main thread's
// stack, and the flash geometry with its fixed areas. The firmware, the
// simulated board and the tests read these; no other file repeats them. The
// memory sizes come from the build configuration (autoconf.h). Plain macros,
// so the values can also enter assembler text.
#pragma once

#include <zephyr/autoconf.h>

// ---- RAM ----
#define ORRERY_BOARD_RAM_BYTES (CONFIG_SRAM_SIZE * 1024) // 520 KiB
// RAM the image's static data (kernel, drivers, USB buffers, firmware
// statics) takes; the rest is the region of the outside-heap allocator.
#define ORRERY_BOARD_STATIC_DATA_BYTES (96 * 1024)
#define ORRERY_BOARD_FREE_RAM_BYTES (ORRERY_BOARD_RAM_BYTES - ORRERY_BOARD_STATIC_DATA_BYTES)

// ---- main thread ----
#define ORRERY_BOARD_MAIN_STACK_BYTES CONFIG_MAIN_STACK_SIZE
// Sanitizer builds make every frame several times larger: the simulated board
// then gives its main thread this many times the board's stack, and the
// interpreter's depth limit scales the same way.
#if defined(ORRERY_SANITIZE)
#define ORRERY_BOARD_SANITIZER_STACK_SCALE 4
#else
#define ORRERY_BOARD_SANITIZER_STACK_SCALE 1
#endif

// ---- flash: NOR, erased to 0xFF page by page ----
#define ORRERY_BOARD_FLASH_BYTES (CONFIG_FLASH_SIZE * 1024) // 4 MiB
#define ORRERY_BOARD_FLASH_PAGE_BYTES 4096
#define ORRERY_BOARD_FLASH_ERASE_VALUE 0xFF
// The fixed areas (zephyr/storage/flash_map.h numbers them): the firmware,
// the RTOS settings storage, microcontroller.nvm and the file system.
#define ORRERY_BOARD_CODE_AREA_OFFSET 0x000000
#define ORRERY_BOARD_CODE_AREA_BYTES 0x0FE000
#define ORRERY_BOARD_STORAGE_AREA_OFFSET 0x0FE000
#define ORRERY_BOARD_STORAGE_AREA_BYTES 0x1000
#define ORRERY_BOARD_NVM_AREA_OFFSET 0x0FF000
#define ORRERY_BOARD_NVM_AREA_BYTES 0x1000
#define ORRERY_BOARD_VOLUME_AREA_OFFSET 0x100000
#define ORRERY_BOARD_VOLUME_AREA_BYTES (ORRERY_BOARD_FLASH_BYTES - ORRERY_BOARD_VOLUME_AREA_OFFSET)

static_assert(
    ORRERY_BOARD_CODE_AREA_OFFSET + ORRERY_BOARD_CODE_AREA_BYTES == ORRERY_BOARD_STORAGE_AREA_OFFSET &&
        ORRERY_BOARD_STORAGE_AREA_OFFSET + ORRERY_BOARD_STORAGE_AREA_BYTES == ORRERY_BOARD_NVM_AREA_OFFSET &&
        ORRERY_BOARD_NVM_AREA_OFFSET + ORRERY_BOARD_NVM_AREA_BYTES == ORRERY_BOARD_VOLUME_AREA_OFFSET,
    "the flash areas follow each other");
static_assert(ORRERY_BOARD_VOLUME_AREA_OFFSET % ORRERY_BOARD_FLASH_PAGE_BYTES == 0 &&
        ORRERY_BOARD_VOLUME_AREA_BYTES % ORRERY_BOARD_FLASH_PAGE_BYTES == 0,
    "the file-system area is whole pages");
