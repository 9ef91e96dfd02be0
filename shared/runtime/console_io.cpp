// Console access of the prompts: raw output and the console's input hook.
#include "shared/runtime/console_io.h"

#include <string.h>

#include "py/port_hooks.h"
#include "supervisor/shared/serial.h"

void pyexec_console_write(const char *str, size_t len) {
    kel_hal_stdout_tx_strn(str, len);
}

void pyexec_console_write_str(const char *str) {
    pyexec_console_write(str, strlen(str));
}

int pyexec_console_read(void) {
    return kel_hal_stdin_rx_chr();
}
