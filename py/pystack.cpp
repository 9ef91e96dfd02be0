// The frame stack: last-in-first-out allocation of bytecode frame state.
#include "py/pystack.h"

#include <stdint.h>

#include "py/exception.h"
#include "py/fault.h"
#include "py/state.h"

// Makes the region empty by putting the top at start. The end is exclusive, and since
// kel_pystack_alloc rounds sizes, not addresses, blocks are only as aligned as start is.
void kel_pystack_init(void *start, void *end) {
    kel_state_ctx.thread.pystack_start = (uint8_t *)start;
    kel_state_ctx.thread.pystack_end = (uint8_t *)end;
    kel_state_ctx.thread.pystack_cur = (uint8_t *)start;
}

// Hands out the current top and moves it up by the rounded size: 13 bytes move it by 16. A request
// for 0 bytes returns the top without moving it.
void *kel_pystack_alloc(size_t n_bytes) {
    uint8_t *cur = (uint8_t *)kel_state_ctx.thread.pystack_cur;
    size_t room = (size_t)((uint8_t *)kel_state_ctx.thread.pystack_end - cur);
    // Compare before rounding so that a huge request cannot wrap around.
    if (n_bytes > room || KEL_ALIGN_UP(n_bytes, KEL_PYSTACK_ALIGN) > room) {
        kel_raise_msg_str(&kel_type_RuntimeError, "pystack exhausted");
    }
    kel_state_ctx.thread.pystack_cur = cur + KEL_ALIGN_UP(n_bytes, KEL_PYSTACK_ALIGN);
    return cur;
}

// Releases ptr's block together with everything allocated after it, so later blocks need no
// release of their own.
void kel_pystack_free(void *ptr) {
    bool in_use = (uint8_t *)ptr >= (uint8_t *)kel_state_ctx.thread.pystack_start &&
        (uint8_t *)ptr <= (uint8_t *)kel_state_ctx.thread.pystack_cur;
    KEL_ASSERT(in_use && "kel_pystack_free: pointer outside the used frame stack");
    kel_state_ctx.thread.pystack_cur = (uint8_t *)ptr;
}

size_t kel_pystack_usage(void) {
    return (
        size_t)((uint8_t *)kel_state_ctx.thread.pystack_cur - (uint8_t *)kel_state_ctx.thread.pystack_start);
}

size_t kel_pystack_limit(void) {
    return (
        size_t)((uint8_t *)kel_state_ctx.thread.pystack_end - (uint8_t *)kel_state_ctx.thread.pystack_start);
}
