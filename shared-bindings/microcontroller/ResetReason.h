// microcontroller.ResetReason and microcontroller.RunMode enumerations.
#pragma once

#include "shared-bindings/util/enum.h"

// Declares the two enumeration types and the run mode numbers that on_next_reset hands to the
// board layer.
extern const kel_obj_type_t mcu_reset_reason_type;
extern const kel_obj_type_t mcu_run_mode_type;

// microcontroller.RunMode values.
enum mcu_run_mode_t : uint16_t {
    RUNMODE_UF2 = 0,
    RUNMODE_NORMAL = 1,
    RUNMODE_SAFE_MODE = 2,
    RUNMODE_BOOTLOADER = 3,
};
