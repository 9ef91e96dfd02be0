// The simulated board's supply of the core's console and fatal-error hooks
// (py/port_hooks.h). The console is the supervisor's serial console; under
// `orrery run` its input is the process's standard input instead (whose end
// is the end of the console input). A fatal error reports on the standard
// error stream and aborts. Weak, so a test can capture the console with its
// own versions.
#include <cstdio>
#include <cstdlib>

#include "port/host/run_console.h"
#include "py/port_hooks.h"
#include "py/scheduler.h"
#include "supervisor/shared/serial.h"

__attribute__((weak)) void kel_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    serial_stdout_tx_strn_cooked(str, len);
}

__attribute__((weak)) int kel_hal_stdin_rx_chr(void) {
    if (!host::run_console_active()) {
        return serial_stdin_rx_chr();
    }
    for (;;) {
        // Background work and Ctrl-C (which arrives through the console's
        // receiver) are looked at between short waits for input.
        background_callback_run_all();
        kel_handle_pending_internal(KEL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        int c = host::run_console_read(20);
        if (c != -2) {
            return c;
        }
    }
}

__attribute__((weak)) void port_fatal_error(const char *message) {
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    std::abort();
}
