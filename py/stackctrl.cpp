// Machine-stack depth guard.
#include "py/stackctrl.h"

#include "py/exception.h"
#include "py/state.h"

// The caller's stack position (approximately: the frame of this call).
static inline __attribute__((always_inline)) char *kel_stack_position(void) {
    return (char *)__builtin_frame_address(0);
}

void kel_stack_ctrl_init(void) {
    kel_state_ctx.thread.stack_top = kel_stack_position();
}

void kel_stack_set_top(void *top) {
    kel_state_ctx.thread.stack_top = (char *)top;
}

void kel_stack_set_limit(size_t limit) {
    kel_state_ctx.thread.stack_limit = limit;
}

size_t kel_stack_usage(void) {
    char *top = (char *)kel_state_ctx.thread.stack_top;
    char *here = kel_stack_position();
    return here < top ? (size_t)(top - here) : 0;
}

void kel_cstack_check(void) {
    // No check until both the top and the limit are known: a zero limit would
    // otherwise turn every call into a recursion error.
    if (kel_state_ctx.thread.stack_top == nullptr || kel_state_ctx.thread.stack_limit == 0) {
        return;
    }
    if (kel_stack_usage() >= kel_state_ctx.thread.stack_limit) {
        kel_raise_recursion_depth();
    }
}
