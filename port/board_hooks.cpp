// Stand-ins for the run cycle's hooks into pins, USB and displays: they do
// nothing until the part that owns a hook is linked with its own definition.
#include "port/board_hooks.h"

#include <string.h>

#include <zephyr/drivers/hwinfo.h>

__attribute__((weak)) void reset_all_pins(void) {}
__attribute__((weak)) void reset_displays(void) {}
__attribute__((weak)) void common_hal_displayio_auto_primary_display(void) {}

__attribute__((weak)) void common_hal_mcu_processor_get_uid(uint8_t raw_id[]) {
    memset(raw_id, 0, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    ssize_t n = hwinfo_get_device_id(raw_id, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    if (n < 0) {
        memset(raw_id, 0, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    }
}
