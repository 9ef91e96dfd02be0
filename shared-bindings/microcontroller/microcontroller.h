// The microcontroller module's board-layer operations.
#pragma once

#include <stdint.h>

#include "shared-bindings/microcontroller/ResetReason.h"

void common_hal_mcu_delay_us(uint32_t us);
// Asks for run_mode at the next reset.
void common_hal_mcu_on_next_reset(mcu_run_mode_t run_mode);
// Flushes the file system and resets the processor.
[[noreturn]] void common_hal_mcu_reset(void);
