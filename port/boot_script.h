// The boot script's pass: one VM run for boot.py with its console output
// captured into "/boot_out.txt".
#pragma once

#include "supervisor/shared/safe_mode.h"

void run_boot_py(safe_mode_t safe_mode);

// Runs the first existing file of the list (file name and output label
// first); false when none exists. Resets the last result either way.
bool maybe_run_list(const char *const *filenames, size_t count);
