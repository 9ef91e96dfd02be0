// The banner and identifier of this board.
#include "shared/runtime/banner.h"

const char *const supervisor_boot_banner =
    "Marlowe Orrery 0.1.0 on " __DATE__ "; Raspberry Pi Pico 2 with rp2350a";
const char *const supervisor_board_id = "raspberrypi_rpi_pico2_zephyr";
