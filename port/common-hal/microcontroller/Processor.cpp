// The processor's properties on this board: the clock, the reset cause from
// the hardware information driver, the 32-byte unique ID; no temperature
// sensor, a fixed 3.3 V supply.
#include "shared-bindings/microcontroller/Processor.h"

#include <string.h>

#include <zephyr/drivers/hwinfo.h>
#include <zephyr/sys/printk.h>

#include "port/board_hooks.h"

uint32_t common_hal_mcu_processor_get_frequency(void) {
    return 150000000;
}

float common_hal_mcu_processor_get_temperature(void) {
    return 0.0f;
}

float common_hal_mcu_processor_get_voltage(void) {
    return 3.3f;
}

mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason(void) {
    uint32_t cause = 0;
    if (hwinfo_get_reset_cause(&cause) != 0) {
        return RESET_REASON_UNKNOWN;
    }
    // Tested in this order: a power-on reset also sets the pin bit on some chips.
    if (cause & RESET_POR) {
        return RESET_REASON_POWER_ON;
    }
    if (cause & RESET_SOFTWARE) {
        return RESET_REASON_SOFTWARE;
    }
    if (cause & RESET_WATCHDOG) {
        return RESET_REASON_WATCHDOG;
    }
    if (cause & RESET_BROWNOUT) {
        return RESET_REASON_BROWNOUT;
    }
    if (cause & RESET_PIN) {
        return RESET_REASON_RESET_PIN;
    }
    return RESET_REASON_UNKNOWN;
}

void common_hal_mcu_processor_get_uid(uint8_t raw_id[]) {
    ssize_t n = hwinfo_get_device_id(raw_id, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    if (n < 0) {
        printk("UID retrieval failed: %d\n", (int)n);
        n = 0;
    }
    if ((size_t)n < COMMON_HAL_MCU_PROCESSOR_UID_LENGTH) {
        printk("UID shorter %d than defined length %d\n", (int)n, (int)COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
        memset(raw_id + n, 0, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH - (size_t)n);
    }
}
