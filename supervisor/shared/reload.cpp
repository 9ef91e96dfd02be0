// Reload requests, the run reason and auto-reload with its delay. The trigger
// time and the pending exception are single words written by plain stores,
// because the USB stack's thread triggers while the main loop reads them.
#include "supervisor/shared/reload.h"

#include "py/state.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

namespace {

volatile uint8_t _run_reason = RUN_REASON_STARTUP;
volatile bool autoreload_enabled = false;
volatile uint32_t autoreload_suspended = 0;
// Millisecond time of the latest trigger; 0: none pending (a trigger at 0 is stored as 1).
volatile uint32_t last_autoreload_trigger = 0;

} // namespace

supervisor_run_reason_t supervisor_get_run_reason(void) {
    return static_cast<supervisor_run_reason_t>(_run_reason);
}

void supervisor_set_run_reason(supervisor_run_reason_t reason) {
    _run_reason = static_cast<uint8_t>(reason);
}

void reload_initiate(supervisor_run_reason_t run_reason) {
    supervisor_set_run_reason(run_reason);
    kel_state_ctx.thread.kel_pending_exception = KEL_OBJ_FROM_PTR(&kel_state_ctx.vm.kel_reload_exception);
    port_wake_main_task();
}

void autoreload_enable(void) {
    autoreload_enabled = true;
    last_autoreload_trigger = 0;
}

void autoreload_disable(void) {
    autoreload_enabled = false;
}

bool autoreload_is_enabled(void) {
    return autoreload_enabled;
}

void autoreload_suspend(uint32_t mask) {
    autoreload_suspended = autoreload_suspended | mask;
}

void autoreload_resume(uint32_t mask) {
    autoreload_suspended = autoreload_suspended & ~mask;
}

void autoreload_trigger(void) {
    if (!autoreload_enabled || autoreload_suspended != 0) {
        return;
    }
    bool was_pending = last_autoreload_trigger != 0;
    uint32_t now = supervisor_ticks_ms32();
    last_autoreload_trigger = now == 0 ? 1 : now;
    if (!was_pending) {
        reload_initiate(RUN_REASON_AUTO_RELOAD);
    }
}

bool autoreload_pending(void) {
    return last_autoreload_trigger != 0;
}

bool autoreload_ready(void) {
    uint32_t last = last_autoreload_trigger;
    if (last == 0 || autoreload_suspended != 0) {
        return false;
    }
    uint32_t now = supervisor_ticks_ms32();
    // Modulo 2^32; when the clock has wrapped past the stored time, one less.
    uint32_t elapsed = now - last;
    if (now < last) {
        elapsed -= 1;
    }
    return elapsed > AUTORELOAD_DELAY_MS;
}

void autoreload_reset(void) {
    last_autoreload_trigger = 0;
}
