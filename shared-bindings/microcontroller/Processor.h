// microcontroller.Processor: the one processor (microcontroller.cpu) and the
// board layer's answers to its properties.
#pragma once

#include <stdint.h>

#include "py/obj.h"

extern const kel_obj_type_t mcu_processor_type;
extern const kel_obj_base_t common_hal_mcu_processor_obj;

// Reset reasons (microcontroller.ResetReason values).
enum mcu_reset_reason_t : uint16_t {
    RESET_REASON_POWER_ON = 0,
    RESET_REASON_BROWNOUT = 1,
    RESET_REASON_SOFTWARE = 2,
    RESET_REASON_DEEP_SLEEP_ALARM = 3,
    RESET_REASON_RESET_PIN = 4,
    RESET_REASON_WATCHDOG = 5,
    RESET_REASON_UNKNOWN = 6,
    RESET_REASON_RESCUE_DEBUG = 7,
};

uint32_t common_hal_mcu_processor_get_frequency(void);
mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason(void);
float common_hal_mcu_processor_get_temperature(void);
float common_hal_mcu_processor_get_voltage(void);
// common_hal_mcu_processor_get_uid is declared in port/board_hooks.h.
