// Firmware entry of the board (orrery_main, called from the RTOS's main
// thread): until the supervisor exists it prints the boot banner on the console.
#include <cstdio>

#include <zephyr/device.h>
#include <zephyr/drivers/uart.h>

#include "port/main.h"

namespace {

constexpr const char *kBootBanner = "Marlowe Orrery 0.1.0 on " __DATE__ "; Raspberry Pi Pico 2 with rp2350a";
constexpr const char *kBoardId = "raspberrypi_rpi_pico2_zephyr";

void console_write(const struct device *console, const char *text, size_t len) {
    for (size_t i = 0; i < len; i++) uart_poll_out(console, static_cast<unsigned char>(text[i]));
}

}  // namespace

int orrery_main(void) {
    const struct device *console = DEVICE_DT_GET(DT_CHOSEN(zephyr_console));
    if (!device_is_ready(console)) return 0;
    char line[160];
    int n = std::snprintf(line, sizeof line, "%s\nBoard ID:%s\n", kBootBanner, kBoardId);
    if (n > 0) console_write(console, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
    return 0;
}
