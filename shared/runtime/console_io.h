// Raw console bytes for the prompts and their protocol: output that is not
// newline-converted, and one input byte at a time.
#pragma once

#include <stddef.h>

// Writes the bytes to the console unchanged.
void pyexec_console_write(const char *str, size_t len);
void pyexec_console_write_str(const char *str);
// One console byte, waiting as long as needed; -1 once the input has ended.
int pyexec_console_read(void);
