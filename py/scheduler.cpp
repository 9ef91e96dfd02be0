// Pending asynchronous exceptions: the keyboard interrupt, their hand-over to
// the interpreter at safe points, and the event helpers used by waiting code.
#include "py/scheduler.h"

#include "py/exception.h"
#include "py/state.h"

KEL_WEAK kel_uint_t kel_sched_disable_irq(void) {
    return 0;
}

KEL_WEAK void kel_sched_enable_irq(kel_uint_t state) {
    (void)state;
}

void kel_sched_keyboard_interrupt(void) {
    kel_obj_t kbd = KEL_OBJ_FROM_PTR(&KEL_STATE_VM(kel_kbd_exception));
    kel_obj_exception_clear_traceback(kbd);
    KEL_STATE_THREAD(kel_pending_exception) = kbd;
}

bool kel_sched_exception_pending(void) {
    return KEL_STATE_THREAD(kel_pending_exception) != KEL_OBJ_NULL;
}

void kel_handle_pending_internal(kel_uint_t behaviour) {
    if (behaviour == KEL_HANDLE_PENDING_CALLBACKS_ONLY ||
        KEL_STATE_THREAD(kel_pending_exception) == KEL_OBJ_NULL) {
        return;
    }
    // The interrupt context may store a new exception at any time: take and
    // clear it as one step.
    kel_uint_t irq_state = kel_sched_disable_irq();
    kel_obj_t exc = KEL_STATE_THREAD(kel_pending_exception);
    KEL_STATE_THREAD(kel_pending_exception) = KEL_OBJ_NULL;
    kel_sched_enable_irq(irq_state);
    if (behaviour == KEL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS && exc != KEL_OBJ_NULL) {
        nlr_raise(exc);
    }
}

void kel_event_handle_nowait(void) {
    background_callback_run_all();
    kel_handle_pending_internal(KEL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
}

void kel_event_wait_indefinite(void) {
    kel_event_handle_nowait();
}

void kel_event_wait_ms(kel_uint_t timeout_ms) {
    (void)timeout_ms;
    kel_event_handle_nowait();
}
