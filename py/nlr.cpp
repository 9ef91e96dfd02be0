// Handler points and the jump that unwinds to the innermost one.
#include "py/nlr.h"

#include "py/state.h"
#include "py/port_hooks.h"

// GCC says __SANITIZE_ADDRESS__ under AddressSanitizer, clang __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define KEL_NLR_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEL_NLR_ASAN 1
#endif
#endif
#if defined(KEL_NLR_ASAN)
#include <sanitizer/asan_interface.h>
#endif

int nlr_push_tail(nlr_buf_t *buf) {
    buf->prev = kel_state_ctx.thread.nlr_top;
    buf->pystack = kel_state_ctx.thread.pystack_cur;
    kel_state_ctx.thread.nlr_top = buf;
    return 0;
}

void nlr_pop(void) {
    kel_state_ctx.thread.nlr_top = kel_state_ctx.thread.nlr_top->prev;
}

__attribute__((weak)) void nlr_jump_fail(void *val) {
    (void)val;
    reset_into_safe_mode(SAFE_MODE_NLR_JUMP_FAIL);
}

// Runs, newest first, every jump callback registered after top was set up:
// those nodes lie below top on the machine stack (which grows downwards).
static void nlr_run_jump_callbacks(const nlr_buf_t *top) {
    for (;;) {
        nlr_jump_callback_node_t *node = kel_state_ctx.thread.nlr_jump_callback_top;
        if (node == nullptr || (uintptr_t)node >= (uintptr_t)top) {
            return;
        }
        kel_state_ctx.thread.nlr_jump_callback_top = node->prev;
        node->fun(node);
    }
}

void nlr_jump(void *val) {
    nlr_buf_t *top = kel_state_ctx.thread.nlr_top;
    if (top == nullptr) {
        nlr_jump_fail(val);
    }
    top->ret_val = val;
    nlr_run_jump_callbacks(top);
    // A callback may itself have raised and unwound further; if we are still
    // here, top is still the innermost point.
    kel_state_ctx.thread.pystack_cur = (decltype(kel_state_ctx.thread.pystack_cur))top->pystack;
    kel_state_ctx.thread.nlr_top = top->prev;
#if defined(KEL_NLR_ASAN)
    // The frames skipped by the jump must not stay poisoned.
    __asan_handle_no_return();
#endif
#if defined(KEL_NLR_LIBC_SETJMP)
    _longjmp(reinterpret_cast<struct __jmp_buf_tag *>(top->regs), 1);
#else
    __builtin_longjmp(top->regs, 1);
#endif
}

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun) {
    node->prev = kel_state_ctx.thread.nlr_jump_callback_top;
    node->fun = fun;
    kel_state_ctx.thread.nlr_jump_callback_top = node;
}

void nlr_pop_jump_callback(bool run_callback) {
    nlr_jump_callback_node_t *node = kel_state_ctx.thread.nlr_jump_callback_top;
    kel_state_ctx.thread.nlr_jump_callback_top = node->prev;
    if (run_callback) {
        node->fun(node);
    }
}
