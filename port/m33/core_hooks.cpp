// The emulated Cortex-M33 image's supply of the core's console and
// fatal-error hooks (py/port_hooks.h), until the console layer provides its
// own: console output goes to the board's console device, there is no console
// input, and a fatal error reports on the standard error stream (the
// emulator's, by semihosting) and aborts.
#include <stdio.h>
#include <stdlib.h>

#include <zephyr/device.h>
#include <zephyr/drivers/uart.h>

#include "py/port_hooks.h"

__attribute__((weak)) void kel_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    const struct device *console = DEVICE_DT_GET(DT_CHOSEN(zephyr_console));
    uart_fifo_fill(console, reinterpret_cast<const uint8_t *>(str), static_cast<int>(len));
}

__attribute__((weak)) int kel_hal_stdin_rx_chr(void) {
    return -1;
}

__attribute__((weak)) void port_fatal_error(const char *message) {
    fputs(message, stderr);
    fputc('\n', stderr);
    abort();
}
