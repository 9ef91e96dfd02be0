// Reload and run reasons: stopping the running program with the reload
// exception, and auto-reload shortly after the host wrote to the drive.
#ifndef ORRERY_SUPERVISOR_SHARED_RELOAD_H
#define ORRERY_SUPERVISOR_SHARED_RELOAD_H

#include <stdint.h>

typedef enum {
    RUN_REASON_STARTUP = 0,
    RUN_REASON_AUTO_RELOAD = 1,
    RUN_REASON_SUPERVISOR_RELOAD = 2,
    RUN_REASON_REPL_RELOAD = 3,
} supervisor_run_reason_t;

// Suspension reasons of auto-reload (bits of a mask).
constexpr uint32_t AUTORELOAD_SUSPEND_REPL = 0x01;
constexpr uint32_t AUTORELOAD_SUSPEND_USB = 0x04;
// A pending reload is ready when more than this has passed since the last trigger.
constexpr uint32_t AUTORELOAD_DELAY_MS = 750;

supervisor_run_reason_t supervisor_get_run_reason(void);
void supervisor_set_run_reason(supervisor_run_reason_t reason);

// Sets the run reason and makes the reload exception pending; the running
// program stops at the interpreter's next check. Any context.
void reload_initiate(supervisor_run_reason_t run_reason);

// Enabling forgets any pending trigger.
void autoreload_enable(void);
void autoreload_disable(void);
bool autoreload_is_enabled(void);
void autoreload_suspend(uint32_t mask);
void autoreload_resume(uint32_t mask);
// A host write to the drive has finished: the first trigger stops the
// program at once, later ones push the restart back.
void autoreload_trigger(void);
// A trigger is recorded.
bool autoreload_pending(void);
// Pending, not suspended, and more than the delay since the last trigger.
bool autoreload_ready(void);
void autoreload_reset(void);

#endif // ORRERY_SUPERVISOR_SHARED_RELOAD_H
