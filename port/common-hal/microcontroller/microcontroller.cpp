// The microcontroller module's board operations: delays (none on this board),
// the run mode of the next reset, and reset.
#include "shared-bindings/microcontroller/microcontroller.h"

#include <zephyr/sys/reboot.h>

#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/safe_mode.h"

void common_hal_mcu_delay_us(uint32_t us) {
    (void)us;
}

void common_hal_mcu_on_next_reset(mcu_run_mode_t run_mode) {
    // UF2, NORMAL and BOOTLOADER need a boot loader this board does not have.
    if (run_mode == RUNMODE_SAFE_MODE) {
        safe_mode_on_next_reset(SAFE_MODE_PROGRAMMATIC);
    }
}

void common_hal_mcu_reset(void) {
    filesystem_flush();
    sys_reboot(SYS_REBOOT_WARM);
}
