// The simulated board's supply of the core's console and fatal-error hooks
// (py/port_hooks.h): console output goes to the host's standard output
// unchanged, so program output keeps "\n" line ends; there is no console
// input yet; a fatal error reports on the standard error stream and aborts.
// Weak, so a test can capture the console with its own versions.
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "py/port_hooks.h"

__attribute__((weak)) void kel_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    while (len > 0) {
        ssize_t n = write(1, str, len);
        if (n <= 0) {
            return;
        }
        str += n;
        len -= (size_t)n;
    }
}

__attribute__((weak)) int kel_hal_stdin_rx_chr(void) {
    return -1;
}

__attribute__((weak)) void port_fatal_error(const char *message) {
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    std::abort();
}
