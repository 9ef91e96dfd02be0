// Pending asynchronous exceptions and event handling: the interrupt character
// sets a pending KeyboardInterrupt, which the interpreter raises at its next
// safe point; waiting code runs background work through the event helpers.
#ifndef KEL_PY_SCHEDULER_H
#define KEL_PY_SCHEDULER_H

#include "py/obj.h"

// Behaviours of kel_handle_pending_internal.
enum : kel_uint_t {
    KEL_HANDLE_PENDING_CALLBACKS_ONLY = 0,
    KEL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS = 1,
    KEL_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS = 2,
};

// Called from the console's receive path when the interrupt character
// arrives: makes the pre-built KeyboardInterrupt pending (empty traceback).
void kel_sched_keyboard_interrupt(void);

// Takes the pending exception with interrupts disabled; behaviour 1 raises
// it, 2 discards it, 0 leaves it alone.
void kel_handle_pending_internal(kel_uint_t behaviour);

inline void kel_handle_pending(bool raise_exc) {
    kel_handle_pending_internal(raise_exc ? KEL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS
                                          : KEL_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
}

// True while an exception is pending for the interpreter.
bool kel_sched_exception_pending(void);

// Interrupt masking around the pending-exception hand-over. The port provides
// these; the core's weak stand-ins do nothing (single-threaded host build).
kel_uint_t kel_sched_disable_irq(void);
void kel_sched_enable_irq(kel_uint_t state);

// Run background callbacks, then raise a pending exception. The wait forms do
// the same: they do not sleep, callers loop.
void kel_event_handle_nowait(void);
void kel_event_wait_indefinite(void);
void kel_event_wait_ms(kel_uint_t timeout_ms);

#endif // KEL_PY_SCHEDULER_H
