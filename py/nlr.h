// Non-local return: handler points (nlr_push/nlr_pop) and the jump that unwinds
// to the innermost one (nlr_jump), plus jump callbacks run while unwinding.
//
// Usage:
//     nlr_buf_t nlr;
//     if (nlr_push(&nlr) == 0) {
//         ... body that may raise ...
//         nlr_pop();
//     } else {
//         ... nlr.ret_val holds the raised object; the point is already removed ...
//     }
// Locals changed inside the body and read in the handler must be volatile, and
// no object with a non-trivial destructor may live in a frame a jump passes over.
#ifndef KEL_PY_NLR_H
#define KEL_PY_NLR_H

#include <stddef.h>
#include <stdint.h>

// KEL_NLR_LIBC_SETJMP (set for the whole fuzz build): save with the C
// library's setjmp. clang's own register save restores a wrong base pointer in
// the realigned frames AddressSanitizer gives functions on the 32-bit host, so
// a jump landed with garbage locals. Every file of a build must agree on it.
#if defined(KEL_NLR_LIBC_SETJMP)
#include <setjmp.h>
#define NLR_REGS_WORDS (40)
#else
#define NLR_REGS_WORDS (16)
#endif

// One handler point; lives in the frame of the function that set it up.
// regs holds the saved machine state (return address, callee-saved registers,
// stack pointer and, on the board, s16-s21); on this host the compiler's own
// register save (__builtin_setjmp) uses the first words.
struct nlr_buf_t {
    nlr_buf_t *prev; // next outer handler
    void *ret_val; // the object given to nlr_jump
    void *regs[NLR_REGS_WORDS];
    void *pystack; // frame-stack top when the point was set up
};

static_assert(offsetof(nlr_buf_t, prev) == 0, "nlr_buf_t layout");
static_assert(offsetof(nlr_buf_t, ret_val) == sizeof(void *), "nlr_buf_t layout");
static_assert(offsetof(nlr_buf_t, regs) == 2 * sizeof(void *), "nlr_buf_t layout");
static_assert(offsetof(nlr_buf_t, pystack) == (2 + NLR_REGS_WORDS) * sizeof(void *), "nlr_buf_t layout");
static_assert(sizeof(nlr_buf_t) == (3 + NLR_REGS_WORDS) * sizeof(void *), "nlr_buf_t layout");

// A callback run when a jump unwinds past the frame that registered it. The
// node lives on the machine stack, usually as the first field of the caller's
// record holding whatever the callback needs; fun receives the node. A jump
// runs the nodes lying below its handler point's nlr_buf_t, so a node must sit
// in a frame called after that point was set up (the order of locals within
// one frame is the compiler's choice).
typedef void (*nlr_jump_callback_fun_t)(void *node);

struct nlr_jump_callback_node_t {
    nlr_jump_callback_node_t *prev;
    nlr_jump_callback_fun_t fun;
};

// Links buf in as the innermost handler point (the part of nlr_push after the
// register save). Always returns 0.
int nlr_push_tail(nlr_buf_t *buf);

// Returns 0 when setting up, 1 when a jump arrives (the point is then removed).
#if defined(KEL_NLR_LIBC_SETJMP)
static_assert(sizeof(jmp_buf) <= NLR_REGS_WORDS * sizeof(void *), "nlr_buf_t holds a jmp_buf");
#define nlr_push(buf) (nlr_push_tail(buf), _setjmp(reinterpret_cast<struct __jmp_buf_tag *>((buf)->regs)))
#else
#define nlr_push(buf) (nlr_push_tail(buf), __builtin_setjmp((buf)->regs))
#endif

// Removes the innermost handler point.
void nlr_pop(void);

// Unwinds to the innermost handler point with val; with none, resets into safe mode.
[[noreturn]] void nlr_jump(void *val);

// Called when a jump finds no handler point; does not return.
[[noreturn]] void nlr_jump_fail(void *val);

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun);
void nlr_pop_jump_callback(bool run_callback);

#endif // KEL_PY_NLR_H
