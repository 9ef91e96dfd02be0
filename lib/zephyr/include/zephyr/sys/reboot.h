// Rebooting the board.
#pragma once

#include <zephyr/toolchain.h>

#define SYS_REBOOT_WARM 0
#define SYS_REBOOT_COLD 1

extern "C" {
// Restarts the firmware; memory in __noinit sections keeps its contents on a
// warm reboot. Does not return.
FUNC_NORETURN void sys_reboot(int type);
}
