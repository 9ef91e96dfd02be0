// Console access of the prompts, over the console layer's byte hooks.
#include "shared/runtime/console_io.h"

#include <string.h>

#include "py/builtin.h"
#include "py/print.h"

void pyexec_console_write(const char *str, size_t len) {
    kel_hal_stdout_tx_strn_cooked(str, len);
}

void pyexec_console_write_str(const char *str) {
    pyexec_console_write(str, strlen(str));
}

int pyexec_console_read(void) {
    return kel_hal_stdin_rx_chr();
}
