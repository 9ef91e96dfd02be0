// Safe-mode reasons and the restart into safe mode. The reasons and
// reset_into_safe_mode are declared with the core's hooks (py/port_hooks.h).
#ifndef ORRERY_SUPERVISOR_SHARED_SAFE_MODE_H
#define ORRERY_SUPERVISOR_SHARED_SAFE_MODE_H

#include "py/port_hooks.h"

// Called first by reset_into_safe_mode when set; a test points it at a
// function that leaves by longjmp. If it returns, the restart goes on.
typedef void (*safe_mode_reset_hook_t)(safe_mode_t reason);
extern safe_mode_reset_hook_t safe_mode_reset_hook;

#endif  // ORRERY_SUPERVISOR_SHARED_SAFE_MODE_H
