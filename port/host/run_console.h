// The console of `orrery run`: input read straight from the process's
// standard input (nothing is dropped, its end is the end of the console
// input), output with the console's "\r\n" line ends turned back into "\n".
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

// Switches the firmware's console input to standard input.
void run_console_begin();
bool run_console_active();
// One byte of standard input, -1 at its end, -2 when none arrived within
// timeout_ms.
int run_console_read(int timeout_ms);
// The console's output for standard output: "\r\n" becomes "\n".
void run_console_output(const uint8_t *data, size_t len, void (*put)(const uint8_t *, size_t));

} // namespace host
