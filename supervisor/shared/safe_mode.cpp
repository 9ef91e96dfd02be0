// Restart into safe mode. Until the reset path of the board exists, a restart
// stops the firmware with the reason on the log console.
#include "supervisor/shared/safe_mode.h"

#include <stdio.h>

safe_mode_reset_hook_t safe_mode_reset_hook = nullptr;

void reset_into_safe_mode(safe_mode_t reason) {
    if (safe_mode_reset_hook != nullptr) {
        safe_mode_reset_hook(reason);
    }
    char text[48];
    snprintf(text, sizeof(text), "reset into safe mode, reason %d", (int)reason);
    port_fatal_error(text);
}
