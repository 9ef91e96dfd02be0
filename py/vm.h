// The bytecode interpreter: the frame record it runs, the frame's exception
// stack, the ways a run can end, and the entry point kel_execute_bytecode.
#ifndef KEL_PY_VM_H
#define KEL_PY_VM_H

#include <stddef.h>
#include <stdint.h>

#include "py/map.h"
#include "py/obj.h"

struct _kel_obj_fun_bc_t;

// How kel_execute_bytecode ended.
typedef enum _kel_vm_return_kind_t {
    KEL_VM_RETURN_NORMAL = 0, // returned; the result is at *sp
    KEL_VM_RETURN_YIELD = 1, // suspended; the yielded value is at *sp
    KEL_VM_RETURN_EXCEPTION = 2, // an exception escaped; it is in state[0]
} kel_vm_return_kind_t;

// One entry of a frame's exception stack, pushed by SETUP_EXCEPT,
// SETUP_FINALLY and SETUP_WITH.
//   handler   bytecode address of the handler code
//   val_sp    value-stack pointer to restore, tag bit 1 set for a finally or
//             with block (its code must also run on break/continue/return)
//   prev_exc  the exception this block is handling, or null
typedef struct _kel_exc_stack_t {
    const uint8_t *handler;
    kel_obj_t *val_sp;
    kel_obj_t prev_exc;
} kel_exc_stack_t;

static_assert(sizeof(kel_exc_stack_t) == 3 * sizeof(void *), "exception entry is three words");

inline constexpr uintptr_t KEL_EXC_STACK_FLAG_FINALLY = 2;

inline kel_obj_t *kel_exc_stack_sp(const kel_exc_stack_t *e) {
    return reinterpret_cast<kel_obj_t *>(reinterpret_cast<uintptr_t>(e->val_sp) & ~uintptr_t(3));
}
inline bool kel_exc_stack_is_finally(const kel_exc_stack_t *e) {
    return (reinterpret_cast<uintptr_t>(e->val_sp) & KEL_EXC_STACK_FLAG_FINALLY) != 0;
}
inline kel_obj_t *kel_exc_stack_make_sp(kel_obj_t *sp, bool is_finally) {
    return reinterpret_cast<kel_obj_t *>(
        reinterpret_cast<uintptr_t>(sp) | (is_finally ? KEL_EXC_STACK_FLAG_FINALLY : 0));
}

// A running (or suspended) bytecode frame.
//   fun_bc       the function being run (bytecode and module context)
//   ip           the opcode of the executing instruction; on yield, where to resume
//   sp           top of the value stack (state - 1 when empty)
//   n_state      S: state slots (locals from the top end down, value stack up)
//   exc_sp_idx   active exception-stack entries (kept across yields)
//   old_globals  the caller's globals, restored on exit; or, as caller, the
//                calling frame when the dispatch loop runs this frame for a
//                call made by another frame it runs (see py/vm.cpp)
//   state[S]     local i lives in state[S - 1 - i]; an unbound local is null
// followed directly by E kel_exc_stack_t entries.
typedef struct _kel_code_state_t {
    struct _kel_obj_fun_bc_t *fun_bc;
    const uint8_t *ip;
    kel_obj_t *sp;
    uint16_t n_state;
    uint16_t exc_sp_idx;
    union {
        kel_obj_dict_t *old_globals;
        struct _kel_code_state_t *caller;
    };
    kel_obj_t state[];
} kel_code_state_t;

static_assert(offsetof(kel_code_state_t, fun_bc) == 0, "frame layout");
static_assert(offsetof(kel_code_state_t, ip) == 1 * sizeof(void *), "frame layout");
static_assert(offsetof(kel_code_state_t, sp) == 2 * sizeof(void *), "frame layout");
static_assert(offsetof(kel_code_state_t, n_state) == 3 * sizeof(void *), "frame layout");
static_assert(offsetof(kel_code_state_t, exc_sp_idx) == 3 * sizeof(void *) + 2, "frame layout");
static_assert(offsetof(kel_code_state_t, old_globals) == 4 * sizeof(void *), "frame layout");
static_assert(offsetof(kel_code_state_t, state) == 5 * sizeof(void *), "frame layout");
static_assert(sizeof(kel_code_state_t) == 20, "frame header is five words");

// The exception stack that follows state[S - 1].
inline kel_exc_stack_t *kel_code_state_exc_stack(kel_code_state_t *cs) {
    return reinterpret_cast<kel_exc_stack_t *>(cs->state + cs->n_state);
}

// Bytes of a frame with n_state slots and n_exc_stack entries, rounded up to 8.
constexpr size_t kel_code_state_size(size_t n_state, size_t n_exc_stack) {
    return (sizeof(kel_code_state_t) + n_state * sizeof(kel_obj_t) + n_exc_stack * sizeof(kel_exc_stack_t) +
               7) &
        ~size_t(7);
}

// Runs the frame until it returns, yields or lets an exception escape.
// inject_exc is null for ordinary execution; a generator's throw() and close()
// pass the exception to raise at the resumption point.
kel_vm_return_kind_t kel_execute_bytecode(kel_code_state_t *code_state, kel_obj_t inject_exc);

#endif // KEL_PY_VM_H
