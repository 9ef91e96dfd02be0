// Stand-in console output for the simulated board, used until the console
// layer provides kel_hal_stdout_tx_strn_cooked: the bytes go to the host's
// standard output unchanged, so program output keeps "\n" line ends.
#include "py/print.h"

#if defined(__linux__)
#include <unistd.h>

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
#endif
