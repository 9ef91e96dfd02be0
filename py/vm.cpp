// The bytecode interpreter: one dispatch loop over a 256-entry handler table,
// one handler point around it, and the frame's own exception stack for
// try/except/finally, with, unwinding jumps, returns and generator suspension.
#include "py/vm.h"

#include <string.h>

#include "py/objinstance.h"

#include "py/bc.h"
#include "py/builtin.h"
#include "py/exception.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objgenerator.h"
#include "py/objlist.h"
#include "py/objset.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "py/state.h"
#include "py/fault.h"
#include "py/globalcache.h"
#include "py/port_hooks.h"

namespace {

// ---------------------------------------------------------------------------
// The handler table: every opcode of py/bc0.h gets a handler; the 49
// unassigned values share one. The commonest binary operators have handlers
// of their own (small integers and floats inline), the other binary
// operators share BINARY_OP_MULTI's.
// ---------------------------------------------------------------------------

enum handler_id_t : uint8_t {
    H_UNASSIGNED = 0,
#define KEL_BC_OP(name, value, fmt, stack) H_##name,
#define KEL_BC_OP_MULTI(name, first, count, stack) H_##name,
#include "py/bc0.h"
    H_BINARY_ADD_SUBTRACT, // + and - (also in place)
    H_BINARY_COMPARE, // < > == <= >= !=
    H_COUNT
};

struct handler_map_t {
    uint8_t id[256];
};

constexpr handler_map_t make_handler_map() {
    handler_map_t m{};
#define KEL_BC_OP(name, value, fmt, stack) m.id[value] = H_##name;
#define KEL_BC_OP_MULTI(name, first, count, stack) \
    for (int i = 0; i < (count); i++) {            \
        m.id[(first) + i] = H_##name;              \
    }
#include "py/bc0.h"
    m.id[KEL_BC_BINARY_OP_MULTI + (int)KEL_BINARY_OP_ADD] = H_BINARY_ADD_SUBTRACT;
    m.id[KEL_BC_BINARY_OP_MULTI + (int)KEL_BINARY_OP_INPLACE_ADD] = H_BINARY_ADD_SUBTRACT;
    m.id[KEL_BC_BINARY_OP_MULTI + (int)KEL_BINARY_OP_SUBTRACT] = H_BINARY_ADD_SUBTRACT;
    m.id[KEL_BC_BINARY_OP_MULTI + (int)KEL_BINARY_OP_INPLACE_SUBTRACT] = H_BINARY_ADD_SUBTRACT;
    for (int op = KEL_BINARY_OP_LESS; op <= KEL_BINARY_OP_NOT_EQUAL; op++) {
        m.id[KEL_BC_BINARY_OP_MULTI + op] = H_BINARY_COMPARE;
    }
    return m;
}

constexpr handler_map_t handler_map = make_handler_map();

constexpr int count_unassigned() {
    int n = 0;
    for (int i = 0; i < 256; i++) {
        n += handler_map.id[i] == H_UNASSIGNED;
    }
    return n;
}
static_assert(count_unassigned() == 49, "opcode table has 207 assigned values");

// ---------------------------------------------------------------------------
// Helpers off the hot path.
// ---------------------------------------------------------------------------

[[noreturn]] void vm_raise_unbound_local(void) {
    kel_raise_msg(&kel_type_NameError, KEL_ERROR_TEXT("local variable referenced before assignment"));
}

// The exception being handled: the first non-null prev_exc from top down.
kel_obj_t vm_handled_exception(const kel_exc_stack_t *base, const kel_exc_stack_t *top) {
    for (; top >= base; top--) {
        if (top->prev_exc != KEL_OBJ_NULL) {
            return top->prev_exc;
        }
    }
    return KEL_OBJ_NULL;
}

// Implicit chaining: exc gets the exception being handled as its context,
// unless that would close a cycle of contexts.
void vm_chain_context(kel_obj_t exc, kel_obj_t handled) {
    if (handled == KEL_OBJ_NULL || handled == exc || !kel_obj_is_exception_instance(exc)) {
        return;
    }
    kel_obj_exception_t *n = kel_obj_exception_get_native(exc);
    kel_obj_exception_t *c = kel_obj_exception_get_native(handled);
    for (int steps = 0; c != nullptr && steps < 1000; steps++) {
        if (c == n || KEL_OBJ_FROM_PTR(c) == exc) {
            return;
        }
        c = c->context != nullptr ? kel_obj_exception_get_native(KEL_OBJ_FROM_PTR(c->context)) : nullptr;
    }
    n->context = KEL_OBJ_TO_PTR<kel_obj_exception_t>(handled);
}

// Records where exc passed through this frame: file, line, block name.
void vm_add_traceback(kel_code_state_t *cs, kel_obj_t exc) {
    kel_obj_exception_add_traceback_code(exc, cs->fun_bc, cs->ip);
}

// `raise exc from cause`: a type is instantiated first; None suppresses the context.
void vm_set_cause(kel_obj_t exc, kel_obj_t cause) {
    if (kel_obj_is_exception_type(cause)) {
        cause = kel_make_raise_obj(cause);
    }
    kel_store_attr(exc, KEL_QSTR___cause__, cause);
}

// Safe point: background work, then a pending asynchronous exception.
// Zeroes n bytes of machine stack below the caller's frame.
KEL_NOINLINE void clear_stack_below(void) {
    uintptr_t words[KEL_VM_DEAD_STACK_CLEAR_BYTES / sizeof(uintptr_t)];
    memset(words, 0, sizeof(words));
    __asm__ volatile("" : : "r"(words) : "memory");
}

// Counts backward jumps between clearings of the dead stack.
uint8_t jumps_since_clear;

// A jump back (a loop's next round). Native calls made from this frame leave
// words on the stack below it, freed addresses among them; later calls whose
// frames have slots they never write would show them to the collector as
// live pointers, so the dead stack is wiped every so many rounds (between
// instructions all of it is dead).
inline void vm_backward_jump(void) {
    if (++jumps_since_clear >= KEL_VM_DEAD_STACK_CLEAR_EVERY) {
        jumps_since_clear = 0;
        clear_stack_below();
    }
}

inline void vm_safe_point(void) {
    background_callback_run_all();
    if (KEL_STATE_THREAD(kel_pending_exception) != KEL_OBJ_NULL) {
        kel_handle_pending_internal(KEL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    }
}

inline size_t decode_uint(const uint8_t *&ip) {
    size_t v = 0;
    uint8_t b;
    do {
        b = *ip++;
        v = (v << 7) | (b & 0x7f);
    } while (b & 0x80);
    return v;
}

inline int32_t decode_sint(const uint8_t *&ip) {
    uint32_t v = (*ip & 0x40) ? ~uint32_t(0) : 0;
    uint8_t b;
    do {
        b = *ip++;
        v = (v << 7) | (b & 0x7f);
    } while (b & 0x80);
    return (int32_t)v;
}

inline int32_t decode_uoff(const uint8_t *&ip) {
    int32_t off = *ip++;
    if (off & 0x80) {
        off = (off & 0x7f) | (*ip++ << 7);
    }
    return off;
}

inline int32_t decode_soff(const uint8_t *&ip) {
    int32_t off = *ip++;
    if (off & 0x80) {
        return ((off & 0x7f) | (*ip++ << 7)) - 0x4000;
    }
    return off - 0x40;
}

inline const uint8_t *decode_uint_skip(const uint8_t *ip) {
    while (*ip++ & 0x80) {
    }
    return ip;
}

// The frame for a call of f that the dispatch loop runs itself (a bytecode
// function, or a closure over one called with exactly its positional
// parameters), arguments bound; null for every other callable.
inline kel_code_state_t *vm_frame_for_call(kel_obj_t f, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    if (!KEL_OBJ_IS_OBJ(f)) {
        return nullptr;
    }
    const kel_obj_type_t *type = KEL_OBJ_TO_PTR<kel_obj_base_t>(f)->type;
    if (type == &kel_type_fun_bc) {
        kel_obj_fun_bc_t *fun = KEL_OBJ_TO_PTR<kel_obj_fun_bc_t>(f);
        return n_kw == 0 ? kel_obj_fun_bc_new_frame_pos(fun, n_args, args)
                         : kel_obj_fun_bc_new_frame(fun, nullptr, 0, n_args, n_kw, args);
    }
    if (type == &kel_type_closure) {
        const kel_obj_closure_t *c = KEL_OBJ_TO_PTR<kel_obj_closure_t>(f);
        if (KEL_OBJ_IS_OBJ(c->fun) && KEL_OBJ_TO_PTR<kel_obj_base_t>(c->fun)->type == &kel_type_fun_bc) {
            if (n_kw == 0) {
                return kel_obj_fun_bc_new_frame_closed(c, n_args, args);
            }
            return kel_obj_fun_bc_new_frame(
                KEL_OBJ_TO_PTR<kel_obj_fun_bc_t>(c->fun), c->closed, c->n_closed, n_args, n_kw, args);
        }
    }
    return nullptr;
}

// The values of two operands for float arithmetic: two floats, or a float
// and a small integer (as the runtime converts it).
__attribute__((always_inline)) inline bool vm_float_operands(
    kel_obj_t lhs, kel_obj_t rhs, float *a, float *b) {
    bool lf = kel_obj_is_float(lhs), rf = kel_obj_is_float(rhs);
    if (!(lf ? rf || KEL_OBJ_IS_SMALL_INT(rhs) : rf && KEL_OBJ_IS_SMALL_INT(lhs))) {
        return false;
    }
    *a = lf ? kel_obj_float_get(lhs) : (float)KEL_OBJ_SMALL_INT_VALUE(lhs);
    *b = rf ? kel_obj_float_get(rhs) : (float)KEL_OBJ_SMALL_INT_VALUE(rhs);
    return true;
}

// Ordering of two floats (false when one is NaN), as the runtime orders them.
inline bool vm_float_order(kel_binary_op_t op, float a, float b) {
    return op == KEL_BINARY_OP_LESS      ? a < b
        : op == KEL_BINARY_OP_MORE       ? a > b
        : op == KEL_BINARY_OP_LESS_EQUAL ? a <= b
                                         : a >= b;
}

// Arithmetic and ordering of two floats, or of a float and a small integer
// (arithmetic only: mixed comparisons are exact, in the runtime), with the
// runtime's results; false when the runtime must do it (other operands or
// operators, division by zero).
inline bool vm_float_fast_op(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs, kel_obj_t *out) {
    float a, b;
    if (!vm_float_operands(lhs, rhs, &a, &b)) {
        return false;
    }
    bool lf = kel_obj_is_float(lhs), rf = kel_obj_is_float(rhs);
    switch (op) {
        case KEL_BINARY_OP_LESS:
        case KEL_BINARY_OP_MORE:
        case KEL_BINARY_OP_LESS_EQUAL:
        case KEL_BINARY_OP_MORE_EQUAL:
            if (!(lf && rf)) {
                return false;
            }
            *out = KEL_OBJ_NEW_BOOL(vm_float_order(op, a, b));
            return true;
        case KEL_BINARY_OP_ADD:
        case KEL_BINARY_OP_INPLACE_ADD:
            *out = kel_obj_new_float(a + b);
            return true;
        case KEL_BINARY_OP_SUBTRACT:
        case KEL_BINARY_OP_INPLACE_SUBTRACT:
            *out = kel_obj_new_float(a - b);
            return true;
        case KEL_BINARY_OP_MULTIPLY:
        case KEL_BINARY_OP_INPLACE_MULTIPLY:
            *out = kel_obj_new_float(a * b);
            return true;
        case KEL_BINARY_OP_TRUE_DIVIDE:
        case KEL_BINARY_OP_INPLACE_TRUE_DIVIDE:
            if (b == 0.0f) {
                return false;
            }
            *out = kel_obj_new_float(a / b);
            return true;
        default:
            return false;
    }
}

// Unwinding markers on the value stack are small integers; destinations of
// unwinding jumps are raw bytecode addresses.
inline kel_obj_t raw_addr(const uint8_t *p) {
    return (kel_obj_t)(uintptr_t)p;
}
inline const uint8_t *addr_of(kel_obj_t o) {
    return (const uint8_t *)(uintptr_t)o;
}

inline kel_obj_cell_t *cell_of(kel_obj_t o) {
    return KEL_OBJ_TO_PTR<kel_obj_cell_t>(o);
}

// Leaving finally code that is already running (a break, continue or return
// inside it): its pending work goes, and the destination or return value at
// TOS moves down to just above the entry's stack level.
inline kel_obj_t *cancel_finally(const kel_exc_stack_t *e, kel_obj_t *sp) {
    kel_obj_t *base = kel_exc_stack_sp(e);
    base[1] = sp[0];
    return base + 1;
}

} // namespace

namespace {

// ---------------------------------------------------------------------------
// Clean frames for the interpreter.
//
// The collector scans the machine stack conservatively: every word between
// its own frame and the stack top counts as a possible pointer. A frame has
// slots that a run may never write (temporaries of handlers that do not run,
// spill slots, padding); they keep whatever deeper calls left there earlier,
// such as the address of a block freed since and reused for other data. For
// a frame that lives long (the dispatch loop of a module, or of a function
// that runs for rounds) such a word pins that data for the whole run.
//
// So the interpreter's own frames (vm_run's and vm_loop's) are always built
// on zeroed stack: kel_execute_bytecode zeroes, right below its own stack
// pointer and without calling anything (a call would leave its own return
// address and saved registers there), as many bytes as those frames take,
// then calls vm_run. The size is not a guess about the compiler's layout:
// vm_loop measures it on every entry (from the entry's stack pointer down to
// its own), and the largest size seen is what later entries clear. Frame
// sizes are fixed at compile time (neither function has alloca or variable
// arrays), so from the first entry on the clearing covers both frames
// exactly, for any layout, on the host and on the board. What the frames then
// hold is only what they wrote themselves: words of objects they handled.
// ---------------------------------------------------------------------------

// Bytes of machine stack cleared on entry: the frames of vm_run and vm_loop
// as measured (vm_frames_measured), or a generous guess before the first entry.
size_t vm_frames_bytes = KEL_VM_FRAME_CLEAR_BYTES;
size_t vm_frames_measured = 0;

inline uintptr_t stack_pointer() {
    uintptr_t sp;
#if defined(__i386__)
    __asm__ volatile("movl %%esp, %0" : "=r"(sp));
#elif defined(__arm__)
    __asm__ volatile("mov %0, sp" : "=r"(sp));
#else
    sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
#endif
    return sp;
}

#if !defined(__i386__) && !defined(__arm__)
KEL_NOINLINE void clear_stack_ahead_fallback() {
    uintptr_t words[2 * KEL_VM_FRAME_CLEAR_BYTES / sizeof(uintptr_t)];
    memset(words, 0, sizeof(words));
    __asm__ volatile("" : : "r"(words) : "memory");
}
#endif

// Zeroes n bytes (a positive multiple of 8) right below the stack pointer. Always inlined: the stack pointer does not move, nothing is called.
__attribute__((always_inline)) inline void zero_below_stack_pointer(size_t n) {
#if defined(__i386__)
    size_t words = n / sizeof(uintptr_t);
    __asm__ volatile(
        "movl %%ecx, %%edi\n\t"
        "shll $2, %%edi\n\t"
        "negl %%edi\n\t"
        "addl %%esp, %%edi\n\t"
        "rep stosl"
        : "+c"(words)
        : "a"(0)
        : "edi", "cc", "memory");
#elif defined(__arm__)
    __asm__ volatile(
        "mov r3, sp\n\t"
        "sub r2, r3, %0\n\t"
        "movs r1, #0\n\t"
        "mov r12, #0\n"
        "1:\n\t"
        "strd r1, r12, [r2], #8\n\t"
        "cmp r2, r3\n\t"
        "blo 1b"
        :
        : "r"(n)
        : "r1", "r2", "r3", "r12", "cc", "memory");
#else
    (void)n;
    clear_stack_ahead_fallback();
#endif
}

// The frame's exception handling around vm_loop (its one handler point).
KEL_NOINLINE kel_vm_return_kind_t vm_run(
    kel_code_state_t *code_state, kel_obj_t inject_exc_in, uintptr_t entry_sp);

// The dispatch loop: returns how the frame ended, or VM_LOOP_UNASSIGNED.
// Kept out of vm_run so that no handler point (a register save and restore)
// lies in it, and ip and sp can stay in registers.
KEL_NOINLINE int vm_loop(kel_code_state_t *entry, kel_code_state_t *volatile *running,
    volatile kel_obj_t *inject_exc, uintptr_t entry_sp);

// vm_loop met an unassigned opcode; vm_run makes the exception outside the
// handler point.
constexpr int VM_LOOP_UNASSIGNED = 3;

} // namespace

kel_vm_return_kind_t kel_execute_bytecode(kel_code_state_t *const code_state, kel_obj_t inject_exc) {
    uintptr_t entry_sp = stack_pointer();
    zero_below_stack_pointer(vm_frames_bytes);
    return vm_run(code_state, inject_exc, entry_sp);
}

namespace {

// Writes the local exception-stack top through to the frame.
#define SYNC_EXC_SP() (code_state->exc_sp_idx = (uint16_t)(exc_sp - exc_stack + 1))

// Frames the dispatch loop runs for another frame it runs: the callee of a
// CALL_FUNCTION / CALL_METHOD (a frame on the frame stack), or a generator
// that FOR_ITER or YIELD_FROM resumes (the frame inside the generator). The
// caller's instruction tells which. Its globals wait in the caller's value
// stack: in the result slot of a call, in the slot FOR_ITER pushes to, in the
// slot of the value YIELD_FROM sends.
//
// A CALL_FUNCTION of sum() with one generator runs that generator here too
// (the caller waits at the call): its result slot then addresses a record on
// the frame stack holding the caller's globals and the running total (the
// generator stays in the argument slot). The record lives only while the
// generator runs: at each yield the total comes back to the result slot, the
// item is added in the caller (so an error of the addition is the call's,
// with the generator suspended), and the generator is resumed again.
inline bool vm_resumed_generator(const kel_code_state_t *caller) {
    return *caller->ip == KEL_BC_FOR_ITER || *caller->ip == KEL_BC_YIELD_FROM;
}

// The generator frame of a sum() the loop runs (its caller waits at CALL_FUNCTION).
inline bool vm_summed_generator(const kel_code_state_t *callee) {
    return callee->fun_bc->base.type == &kel_type_gen_wrap;
}

struct vm_sum_t {
    kel_obj_t globals; // the caller's
    kel_obj_t total;
};
static_assert(sizeof(vm_sum_t) % KEL_PYSTACK_ALIGN == 0);

inline vm_sum_t *vm_sum_of(const kel_code_state_t *caller) {
    return reinterpret_cast<vm_sum_t *>(static_cast<uintptr_t>(*caller->sp));
}

// Room for the record (a full frame stack leaves the sum to the runtime).
inline bool vm_sum_room() {
    return KEL_STATE_THREAD(pystack_end) - KEL_STATE_THREAD(pystack_cur) >= (ptrdiff_t)sizeof(vm_sum_t);
}

// Releases the record of the sum that caller waits for: the total goes back
// to the result slot, the globals become current again.
inline void vm_sum_leave(kel_code_state_t *caller) {
    vm_sum_t *rec = vm_sum_of(caller);
    KEL_STATE_THREAD(dict_globals) = KEL_OBJ_TO_PTR<kel_obj_dict_t>(rec->globals);
    *caller->sp = rec->total;
    KEL_STATE_THREAD(pystack_cur) = reinterpret_cast<uint8_t *>(rec);
}

inline kel_obj_gen_instance_t *vm_generator_of(kel_code_state_t *cs) {
    return reinterpret_cast<kel_obj_gen_instance_t *>(
        reinterpret_cast<uint8_t *>(cs) - offsetof(kel_obj_gen_instance_t, code_state));
}

inline kel_obj_t *vm_caller_globals_slot(kel_code_state_t *caller) {
    return *caller->ip == KEL_BC_FOR_ITER ? caller->sp + 1 : caller->sp;
}

// A class call whose __init__ runs in the loop marks the globals word it
// leaves in the result slot; the new instance waits in the slot after it.
constexpr kel_obj_t VM_INIT_CALL_TAG = 2;

inline kel_obj_dict_t *vm_caller_globals(kel_code_state_t *caller) {
    return KEL_OBJ_TO_PTR<kel_obj_dict_t>(*vm_caller_globals_slot(caller) & ~VM_INIT_CALL_TAG);
}

// The generator frame that the loop resumes itself with send (None for
// iteration): a plain generator, idle, not finished, no exception pending,
// not just started unless send is None. Marked running and given the value
// as a resume does; null for every other case.
inline kel_code_state_t *vm_generator_to_resume(kel_obj_t it, kel_obj_t send) {
    if (!KEL_OBJ_IS_OBJ(it) || KEL_OBJ_TO_PTR<kel_obj_base_t>(it)->type != &kel_type_gen_instance) {
        return nullptr;
    }
    kel_obj_gen_instance_t *gen = KEL_OBJ_TO_PTR<kel_obj_gen_instance_t>(it);
    kel_code_state_t *cs = &gen->code_state;
    if (cs->ip == nullptr || gen->pend_exc != kel_const_none) {
        return nullptr;
    }
    if (cs->sp != &cs->state[0] - 1) {
        *cs->sp = send; // what the suspended yield evaluates to
    } else if (send != kel_const_none) {
        return nullptr; // the resume raises TypeError
    }
    gen->pend_exc = KEL_OBJ_NULL;
    return cs;
}

// Leaves such a frame as an exception escapes it: the caller's globals come
// back, a call's frame is released, a generator is finished (a StopIteration
// escaping it becomes RuntimeError, in *exc). Returns the calling frame.
kel_code_state_t *vm_leave_callee(kel_code_state_t *callee, kel_obj_t *exc) {
    kel_code_state_t *caller = callee->caller;
    bool summed = *caller->ip == KEL_BC_CALL_FUNCTION && vm_summed_generator(callee);
    if (summed) {
        vm_sum_leave(caller);
    } else {
        KEL_STATE_THREAD(dict_globals) = vm_caller_globals(caller);
    }
    if (summed || vm_resumed_generator(caller)) {
        callee->ip = nullptr;
        vm_generator_of(callee)->pend_exc = kel_const_none;
        if (kel_obj_exception_match(*exc, &kel_type_StopIteration)) {
            *exc = kel_obj_new_exception_msg(
                &kel_type_RuntimeError, KEL_ERROR_TEXT("generator raised StopIteration"));
        }
    } else {
        kel_pystack_free(callee);
    }
    return caller;
}

// A call of class cls = sp[0] with the arguments after it. When it makes a
// plain instance whose __init__ (bound to it) the loop can run, returns that
// frame with the instance in sp[1] (the first argument's slot: its value is
// bound by then) for the loop to enter; otherwise makes the call the runtime
// way, leaves the result in sp[0] and returns null.
KEL_NOINLINE kel_code_state_t *vm_class_call(kel_obj_t *sp, size_t n_pos, size_t n_kw) {
    kel_obj_t init[2];
    kel_obj_t instance = kel_obj_instance_new_for_init(*sp, init);
    if (instance == KEL_OBJ_NULL) {
        *sp = kel_call_function_n_kw(*sp, n_pos, n_kw, sp + 1);
        return nullptr;
    }
    kel_obj_instance_check_no_init_arguments(KEL_OBJ_TO_PTR<const kel_obj_type_t>(*sp), init, n_pos + n_kw);
    *sp = instance; // self before the arguments
    if (init[1] == instance && n_pos + n_kw != 0) {
        kel_code_state_t *callee = vm_frame_for_call(init[0], n_pos + 1, n_kw, sp);
        if (callee != nullptr) {
            sp[1] = instance;
            return callee;
        }
    }
    kel_obj_instance_run_init(init, n_pos, n_kw, sp + 1);
    return nullptr;
}

// A call of the bound method in *result with the arguments after self_slot
// (the slot before them, free): self goes there, then the method is called
// as the loop calls functions; returns that frame for the loop to enter, or
// makes the call the runtime way (result in *result) and returns null.
KEL_NOINLINE kel_code_state_t *vm_bound_method_call(
    kel_obj_t *result, kel_obj_t *self_slot, size_t n_pos, size_t n_kw) {
    const kel_obj_bound_meth_t *bound = KEL_OBJ_TO_PTR<kel_obj_bound_meth_t>(*result);
    kel_obj_t meth = bound->meth;
    *self_slot = bound->self;
    kel_code_state_t *callee = vm_frame_for_call(meth, n_pos + 1, n_kw, self_slot);
    if (callee == nullptr) {
        *result = kel_call_function_n_kw(meth, n_pos + 1, n_kw, self_slot);
    }
    return callee;
}

// Takes exc, raised in code_state (its ip is the instruction that raised
// it), to its handler: frames without one are left for their callers, down
// to the entry frame. Returns the frame to resume at its handler, or null
// when the exception escapes the entry frame (then in its state[0]).
KEL_NOINLINE kel_code_state_t *vm_unwind(
    kel_code_state_t *const entry, kel_code_state_t *code_state, kel_obj_t exc) {
    for (;;) {
        const uint8_t *ip = code_state->ip;
        kel_exc_stack_t *const exc_stack = kel_code_state_exc_stack(code_state);
        if ((*ip == KEL_BC_FOR_ITER || *ip == KEL_BC_YIELD_FROM) && kel_obj_is_exception_instance(exc) &&
            kel_obj_exception_match(exc, &kel_type_StopIteration)) {
            if (*ip == KEL_BC_FOR_ITER) {
                // The iterator's __next__ ended the loop.
                const uint8_t *p = ip + 1;
                int32_t off = decode_uoff(p);
                code_state->ip = p + off;
                code_state->sp -= 4;
                return code_state;
            }
            if (*ip == KEL_BC_YIELD_FROM) {
                // The delegation ended: its value replaces the sub-iterator.
                *code_state->sp = kel_obj_exception_get_value(exc);
                code_state->ip = ip + 1;
                return code_state;
            }
        }
        if (*ip != KEL_BC_END_FINALLY && *ip != KEL_BC_RAISE_LAST) {
            vm_add_traceback(code_state, exc);
        }

        kel_exc_stack_t *exc_sp = exc_stack + code_state->exc_sp_idx - 1;
        // The exception being handled anywhere in this frame becomes the new
        // one's context, even when the handler that held it is discarded below.
        vm_chain_context(exc, vm_handled_exception(exc_stack, exc_sp));
        while (exc_sp >= exc_stack && exc_sp->handler <= ip) {
            exc_sp--; // raised inside that handler's own code
        }
        if (exc_sp >= exc_stack) {
            exc_sp->prev_exc = exc;
            kel_obj_t *sp = kel_exc_stack_sp(exc_sp);
            *++sp = exc;
            code_state->sp = sp;
            code_state->ip = exc_sp->handler;
            SYNC_EXC_SP();
            return code_state;
        }
        code_state->exc_sp_idx = 0;
        if (code_state == entry) {
            code_state->state[0] = exc;
            return nullptr;
        }
        code_state = vm_leave_callee(code_state, &exc);
    }
}

kel_vm_return_kind_t vm_run(kel_code_state_t *const entry, kel_obj_t inject_exc_in, uintptr_t entry_sp) {
    // Read again after a raise, hence volatile: the exception to raise on
    // entry, and the frame running (entry or a frame called from it).
    volatile kel_obj_t inject_exc = inject_exc_in;
    kel_code_state_t *volatile running = entry;
    for (bool again = false;; again = true) {
        if (again) {
            // The handling of an exception ran where vm_loop's frame goes
            // next: that frame is built on zeroed stack again (see
            // kel_execute_bytecode), so it cannot keep the exception alive.
            zero_below_stack_pointer(vm_frames_bytes);
        }
        nlr_buf_t nlr;
        kel_code_state_t *code_state;
        if (nlr_push(&nlr) == 0) {
            int kind = vm_loop(entry, &running, &inject_exc, entry_sp);
            nlr_pop();
            if (kind != VM_LOOP_UNASSIGNED) {
                if (kind == KEL_VM_RETURN_NORMAL) {
                    background_callback_run_all();
                }
                return (kel_vm_return_kind_t)kind;
            }
            code_state = running;
            kel_obj_t exc = kel_obj_new_exception_msg_varg(&kel_type_NotImplementedError,
                KEL_ERROR_TEXT("opcode 0x%02x not supported"), (unsigned)*code_state->ip);
            if (code_state == entry) {
                code_state->state[0] = exc;
                return KEL_VM_RETURN_EXCEPTION;
            }
            // As if a called function returned the exception: its caller's
            // call instruction raises it.
            code_state = vm_leave_callee(code_state, &exc);
            code_state = vm_unwind(entry, code_state, exc);
        } else {
            // The handler point lives on for the frames this loop runs next:
            // it must not keep the exception.
            void *exc = nlr.ret_val;
            nlr.ret_val = nullptr;
            code_state = vm_unwind(entry, running, KEL_OBJ_FROM_PTR(exc));
        }
        if (code_state == nullptr) {
            return KEL_VM_RETURN_EXCEPTION;
        }
        running = code_state;
    }
}

// Every handler keeps its own dispatch jump (GCC would merge their identical
// tails into one): on a processor that predicts indirect jumps by their
// address, each jump then learns what follows its own instruction. Only
// there: on the board it would only cost flash.
#if defined(__GNUC__) && !defined(__clang__) && (defined(__i386__) || defined(__x86_64__))
__attribute__((optimize("no-crossjumping")))
#endif
int vm_loop(kel_code_state_t *const entry, kel_code_state_t *volatile *const running,
    volatile kel_obj_t *const inject_exc, uintptr_t entry_sp) {
    // Hazards of the dispatch loop:
    //  1. The frame's ip names the executing instruction: DISPATCH stores it
    //     before every handler, so tracebacks, exception matching and the
    //     handler search read the right instruction after any raise.
    //  2. A raise arrives by longjmp: ip, sp and exc_sp in locals are lost.
    //     exc_sp is written through to code_state->exc_sp_idx whenever it
    //     changes; FOR_ITER and YIELD_FROM store sp before calling out, as the
    //     handler needs their sp; everything else restores sp from an entry.
    //  3. Every live heap pointer sits on the value stack or in the locals
    //     (the whole frame is scanned); a value held only in a C local across
    //     an allocation is kept alive by the conservative machine-stack scan.
    //  4. No object with a destructor lives in this frame (raises jump over it).
    //  5. Unwinding markers (small integers) and raw bytecode addresses on the
    //     value stack are never visible to Python code.
    //  6. The running frame changes on calls of bytecode functions and on
    //     generators resumed here: *running always names it (the unwinding
    //     reads it after a raise), LOAD_FRAME reloads everything taken from
    //     it, and the handler point's saved frame-stack top follows the
    //     frames on the frame stack, so a raise releases exactly the frames
    //     above the one that handles it.
    {
        // The size of the clean frames (see kel_execute_bytecode).
        size_t frames = entry_sp - stack_pointer();
        if (frames > vm_frames_measured) {
            vm_frames_measured = KEL_ALIGN_UP(frames, 8);
            vm_frames_bytes = vm_frames_measured;
        }
    }
    static const void *const handlers[H_COUNT] = {
        &&entry_UNASSIGNED,
#define KEL_BC_OP(name, value, fmt, stack) &&entry_##name,
#define KEL_BC_OP_MULTI(name, first, count, stack) &&entry_##name,
#include "py/bc0.h"
        &&entry_BINARY_ADD_SUBTRACT,
        &&entry_BINARY_COMPARE,
    };

    // The running frame and what the handlers take from it.
    kel_code_state_t *code_state = *running;
    kel_obj_t *fastn; // local i: fastn[-i]
    kel_exc_stack_t *exc_stack;
    const kel_obj_fun_bc_t *fun_bc;
    const qstr_short_t *qstr_table;
    kel_obj_t *obj_table;
#define LOAD_FRAME()                                         \
    do {                                                     \
        fastn = &code_state->state[code_state->n_state - 1]; \
        exc_stack = kel_code_state_exc_stack(code_state);    \
        fun_bc = code_state->fun_bc;                         \
        qstr_table = fun_bc->context->constants.qstr_table;  \
        obj_table = fun_bc->context->constants.obj_table;    \
        ip = code_state->ip;                                 \
        sp = code_state->sp;                                 \
        exc_sp = exc_stack + code_state->exc_sp_idx - 1;     \
    } while (0)

#define DISPATCH()                             \
    do {                                       \
        code_state->ip = ip;                   \
        goto *handlers[handler_map.id[*ip++]]; \
    } while (0)
#define PUSH(v) (*++sp = (v))
#define POP() (*sp--)
#define TOP() (*sp)
#define DECODE_QSTR() ((qstr)qstr_table[decode_uint(ip)])
#define SAFE_POINT_DISPATCH() \
    do {                      \
        vm_safe_point();      \
        DISPATCH();           \
    } while (0)

    const uint8_t *ip;
    kel_obj_t *sp;
    kel_exc_stack_t *exc_sp;
    size_t unwind_count;
    kel_code_state_t *callee;
    LOAD_FRAME();

    if (*inject_exc != KEL_OBJ_NULL && *ip != KEL_BC_YIELD_FROM) {
        kel_obj_t e = *inject_exc;
        *inject_exc = KEL_OBJ_NULL;
        nlr_raise(kel_make_raise_obj(e));
    }
    DISPATCH();

entry_LOAD_CONST_FALSE:
    PUSH(kel_const_false);
    DISPATCH();
entry_LOAD_CONST_NONE:
    PUSH(kel_const_none);
    DISPATCH();
entry_LOAD_CONST_TRUE:
    PUSH(kel_const_true);
    DISPATCH();
entry_LOAD_NULL:
    PUSH(KEL_OBJ_NULL);
    DISPATCH();
entry_LOAD_CONST_SMALL_INT:
    PUSH(KEL_OBJ_NEW_SMALL_INT(decode_sint(ip)));
    DISPATCH();
entry_LOAD_CONST_SMALL_INT_MULTI:
    PUSH(KEL_OBJ_NEW_SMALL_INT(
        (kel_int_t)ip[-1] - KEL_BC_LOAD_CONST_SMALL_INT_MULTI - KEL_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS));
    DISPATCH();
entry_LOAD_CONST_STRING:
    PUSH(KEL_OBJ_NEW_QSTR(DECODE_QSTR()));
    DISPATCH();
entry_LOAD_CONST_OBJ:
    PUSH(obj_table[decode_uint(ip)]);
    DISPATCH();

entry_LOAD_FAST_MULTI : {
    kel_obj_t v = fastn[-(ptrdiff_t)(ip[-1] - KEL_BC_LOAD_FAST_MULTI)];
    if (v == KEL_OBJ_NULL) {
        vm_raise_unbound_local();
    }
    PUSH(v);
    DISPATCH();
}
entry_LOAD_FAST_N : {
    kel_obj_t v = fastn[-(ptrdiff_t)decode_uint(ip)];
    if (v == KEL_OBJ_NULL) {
        vm_raise_unbound_local();
    }
    PUSH(v);
    DISPATCH();
}
entry_LOAD_DEREF : {
    kel_obj_t v = cell_of(fastn[-(ptrdiff_t)decode_uint(ip)])->obj;
    if (v == KEL_OBJ_NULL) {
        vm_raise_unbound_local();
    }
    PUSH(v);
    DISPATCH();
}
entry_STORE_FAST_MULTI:
    fastn[-(ptrdiff_t)(ip[-1] - KEL_BC_STORE_FAST_MULTI)] = POP();
    DISPATCH();
entry_STORE_FAST_N:
    fastn[-(ptrdiff_t)decode_uint(ip)] = POP();
    DISPATCH();
entry_STORE_DEREF:
    cell_of(fastn[-(ptrdiff_t)decode_uint(ip)])->obj = POP();
    DISPATCH();
entry_DELETE_FAST : {
    kel_obj_t *slot = &fastn[-(ptrdiff_t)decode_uint(ip)];
    if (*slot == KEL_OBJ_NULL) {
        vm_raise_unbound_local();
    }
    *slot = KEL_OBJ_NULL;
    DISPATCH();
}
entry_DELETE_DEREF : {
    kel_obj_cell_t *cell = cell_of(fastn[-(ptrdiff_t)decode_uint(ip)]);
    if (cell->obj == KEL_OBJ_NULL) {
        vm_raise_unbound_local();
    }
    cell->obj = KEL_OBJ_NULL;
    DISPATCH();
}

entry_LOAD_NAME : {
    // Module code (its locals are the globals): the global-name cache first,
    // here rather than behind the call.
    qstr name = DECODE_QSTR();
    kel_obj_dict_t *globals = KEL_STATE_THREAD(dict_globals);
    kel_obj_t value = KEL_OBJ_NULL;
    if (KEL_STATE_THREAD(dict_locals) == globals) {
        value =
            kel_global_cache_load(globals, name, KEL_STATE_VM(kel_module_builtins_override_dict) == nullptr);
    }
    PUSH(value != KEL_OBJ_NULL ? value : kel_load_name(name));
    DISPATCH();
}
entry_LOAD_GLOBAL : {
    qstr name = DECODE_QSTR();
    kel_obj_t value = kel_global_cache_load(
        KEL_STATE_THREAD(dict_globals), name, KEL_STATE_VM(kel_module_builtins_override_dict) == nullptr);
    PUSH(value != KEL_OBJ_NULL ? value : kel_load_global(name));
    DISPATCH();
}
entry_STORE_NAME : {
    qstr name = DECODE_QSTR();
    kel_obj_dict_t *globals = KEL_STATE_THREAD(dict_globals);
    if (KEL_STATE_THREAD(dict_locals) != globals || !kel_global_cache_store(globals, name, TOP())) {
        kel_store_name(name, TOP());
    }
    sp--;
    DISPATCH();
}
entry_STORE_GLOBAL : {
    qstr name = DECODE_QSTR();
    if (!kel_global_cache_store(KEL_STATE_THREAD(dict_globals), name, TOP())) {
        kel_store_global(name, TOP());
    }
    sp--;
    DISPATCH();
}
entry_DELETE_NAME:
    kel_delete_name(DECODE_QSTR());
    DISPATCH();
entry_DELETE_GLOBAL:
    kel_delete_global(DECODE_QSTR());
    DISPATCH();

entry_LOAD_ATTR : {
    kel_obj_t getter;
    kel_obj_t value = kel_load_attr_or_getter(*sp, DECODE_QSTR(), &getter);
    if (value == KEL_OBJ_NULL) {
        // A property's getter runs in this loop as a function called with the
        // object; its result replaces the object as the load's would.
        callee = vm_frame_for_call(getter, 1, 0, sp);
        if (callee != nullptr) {
            goto enter_callee;
        }
        value = kel_call_function_n_kw(getter, 1, 0, sp);
    }
    *sp = value;
    DISPATCH();
}
entry_LOAD_METHOD : {
    qstr q = DECODE_QSTR();
    kel_load_method(*sp, q, sp);
    sp++;
    DISPATCH();
}
entry_LOAD_SUPER_METHOD : {
    // Stack: super, the class, the object -> the method pair.
    qstr q = DECODE_QSTR();
    sp -= 1;
    kel_load_super_method(q, sp - 1);
    DISPATCH();
}
entry_STORE_ATTR:
    kel_store_attr(sp[0], DECODE_QSTR(), sp[-1]);
    sp -= 2;
    DISPATCH();
entry_LOAD_SUBSCR : {
    // A dict's item without the type's subscript dispatch.
    kel_obj_t v = kel_obj_is_exact_dict(sp[-1]) ? kel_obj_dict_get(sp[-1], sp[0])
                                                : kel_obj_subscr(sp[-1], sp[0], KEL_OBJ_SENTINEL);
    *--sp = v;
    DISPATCH();
}
entry_STORE_SUBSCR:
    // A dict's store, or deletion (a null value), without the subscript dispatch.
    if (kel_obj_is_exact_dict(sp[-1])) {
        if (sp[-2] != KEL_OBJ_NULL) {
            kel_obj_dict_store(sp[-1], sp[0], sp[-2]);
        } else {
            kel_obj_dict_delete(sp[-1], sp[0]);
        }
    } else {
        kel_obj_subscr(sp[-1], sp[0], sp[-2]);
    }
    sp -= 3;
    DISPATCH();
entry_LOAD_BUILD_CLASS:
    PUSH(kel_load_build_class());
    DISPATCH();

entry_DUP_TOP:
    sp[1] = sp[0];
    sp++;
    DISPATCH();
entry_DUP_TOP_TWO:
    sp[1] = sp[-1];
    sp[2] = sp[0];
    sp += 2;
    DISPATCH();
entry_POP_TOP:
    sp--;
    DISPATCH();
entry_ROT_TWO : {
    kel_obj_t t = sp[0];
    sp[0] = sp[-1];
    sp[-1] = t;
    DISPATCH();
}
entry_ROT_THREE : {
    kel_obj_t t = sp[0];
    sp[0] = sp[-1];
    sp[-1] = sp[-2];
    sp[-2] = t;
    DISPATCH();
}

entry_JUMP : {
    int32_t off = decode_soff(ip);
    ip += off;
    if (off < 0) {
        vm_backward_jump();
    }
    SAFE_POINT_DISPATCH();
}
entry_POP_JUMP_IF_TRUE : {
    int32_t off = decode_soff(ip);
    kel_obj_t v = POP();
    if (v == kel_const_true || (v != kel_const_false && kel_obj_is_true(v))) {
        ip += off;
        if (off < 0) {
            vm_backward_jump();
        }
    }
    SAFE_POINT_DISPATCH();
}
entry_POP_JUMP_IF_FALSE : {
    int32_t off = decode_soff(ip);
    kel_obj_t v = POP();
    if (v == kel_const_false || (v != kel_const_true && !kel_obj_is_true(v))) {
        ip += off;
        if (off < 0) {
            vm_backward_jump();
        }
    }
    SAFE_POINT_DISPATCH();
}
entry_JUMP_IF_TRUE_OR_POP : {
    int32_t off = decode_uoff(ip);
    if (kel_obj_is_true(TOP())) {
        ip += off;
    } else {
        sp--;
    }
    SAFE_POINT_DISPATCH();
}
entry_JUMP_IF_FALSE_OR_POP : {
    int32_t off = decode_uoff(ip);
    if (!kel_obj_is_true(TOP())) {
        ip += off;
    } else {
        sp--;
    }
    SAFE_POINT_DISPATCH();
}

entry_SETUP_EXCEPT:
entry_SETUP_FINALLY : {
    bool is_finally = ip[-1] == KEL_BC_SETUP_FINALLY;
    int32_t off = decode_uoff(ip);
    ++exc_sp;
    exc_sp->handler = ip + off;
    exc_sp->val_sp = kel_exc_stack_make_sp(sp, is_finally);
    exc_sp->prev_exc = KEL_OBJ_NULL;
    SYNC_EXC_SP();
    DISPATCH();
}
entry_SETUP_WITH : {
    int32_t off = decode_uoff(ip);
    kel_obj_t mgr = TOP();
    kel_obj_t enter[2];
    kel_load_method(mgr, KEL_QSTR___exit__, sp);
    kel_load_method(mgr, KEL_QSTR___enter__, enter);
    kel_obj_t ret = kel_call_method_n_kw(0, 0, enter);
    sp++; // at the exit pair's self word
    ++exc_sp;
    exc_sp->handler = ip + off;
    exc_sp->val_sp = kel_exc_stack_make_sp(sp, true);
    exc_sp->prev_exc = KEL_OBJ_NULL;
    SYNC_EXC_SP();
    PUSH(ret);
    DISPATCH();
}
entry_WITH_CLEANUP : {
    // Stack: exit callable, exit self, X (None or an exception); or,
    // for a marker X, the destination or return value lies between.
    kel_obj_t x = sp[0];
    kel_obj_t call[5] = {sp[-2], sp[-1], kel_const_none, kel_const_none, kel_const_none};
    if (x == kel_const_none) {
        kel_call_method_n_kw(3, 0, call);
        sp -= 2;
        *sp = kel_const_none;
    } else if (KEL_OBJ_IS_SMALL_INT(x)) {
        // Stack: exit callable, exit self, destination or return value, marker.
        call[0] = sp[-3];
        call[1] = sp[-2];
        kel_call_method_n_kw(3, 0, call);
        sp[-3] = sp[-1];
        sp[-2] = sp[0];
        sp -= 2;
    } else if (kel_obj_is_exception_instance(x)) {
        call[2] = KEL_OBJ_FROM_PTR(kel_obj_get_type(x));
        call[3] = x;
        kel_obj_t r = kel_call_method_n_kw(3, 0, call);
        sp -= 2;
        *sp = kel_obj_is_true(r) ? kel_const_none : x;
    } else {
        KEL_ASSERT(!"vm: bad WITH_CLEANUP marker");
    }
    DISPATCH();
}
entry_END_FINALLY : {
    KEL_ASSERT(exc_sp >= exc_stack && "vm: END_FINALLY without handler");
    exc_sp--;
    SYNC_EXC_SP();
    kel_obj_t x = TOP();
    if (x == kel_const_none) {
        sp--;
        DISPATCH();
    }
    if (KEL_OBJ_IS_SMALL_INT(x)) {
        sp--;
        kel_int_t n = KEL_OBJ_SMALL_INT_VALUE(x);
        if (n < 0) {
            goto unwind_return;
        }
        unwind_count = (size_t)n;
        goto unwind_jump;
    }
    if (kel_obj_is_exception_instance(x)) {
        nlr_raise(x); // a re-raise: no new traceback entry
    }
    KEL_ASSERT(!"vm: bad END_FINALLY marker");
}
entry_POP_EXCEPT_JUMP : {
    int32_t off = decode_uoff(ip);
    KEL_ASSERT(exc_sp >= exc_stack && "vm: POP_EXCEPT_JUMP without handler");
    exc_sp--;
    SYNC_EXC_SP();
    ip += off;
    SAFE_POINT_DISPATCH();
}
entry_UNWIND_JUMP : {
    int32_t off = decode_soff(ip);
    const uint8_t *dest = ip + off;
    unwind_count = *ip++;
    PUSH(raw_addr(dest));
}
unwind_jump:
    // TOS is the destination; leave (count & 0x7f) entries. Handler
    // addresses are compared with the executing instruction.
    while ((unwind_count & 0x7f) != 0) {
        const uint8_t *cur = code_state->ip;
        unwind_count--;
        KEL_ASSERT(exc_sp >= exc_stack && "vm: unwinding past the exception stack");
        if (kel_exc_stack_is_finally(exc_sp)) {
            if (exc_sp->handler > cur) {
                // Run the finally/with code; it resumes the unwinding.
                kel_obj_t *base = kel_exc_stack_sp(exc_sp);
                KEL_ASSERT(sp >= base + 1 && "vm: unwinding with the stack at the wrong level");
                base[1] = sp[0];
                sp = base + 1;
                PUSH(KEL_OBJ_NEW_SMALL_INT((kel_int_t)unwind_count));
                ip = exc_sp->handler;
                DISPATCH();
            }
            sp = cancel_finally(exc_sp, sp);
        }
        exc_sp--;
        SYNC_EXC_SP();
    }
    ip = addr_of(POP());
    if (unwind_count & 0x80) {
        sp -= 4; // the loop's iterator slots
    }
    SAFE_POINT_DISPATCH();

entry_GET_ITER:
    *sp = kel_getiter(*sp, nullptr);
    DISPATCH();
entry_GET_ITER_STACK : {
    kel_obj_t *slots = sp;
    kel_obj_iter_buf_t *buf = reinterpret_cast<kel_obj_iter_buf_t *>(slots);
    kel_obj_t it = kel_getiter(slots[0], buf);
    if (it != KEL_OBJ_FROM_PTR(buf)) {
        slots[0] = KEL_OBJ_NULL;
        slots[1] = it;
    }
    sp += 3;
    DISPATCH();
}
entry_FOR_ITER : {
    int32_t off = decode_uoff(ip);
    code_state->sp = sp;
    kel_obj_t it = sp[-3] == KEL_OBJ_NULL ? sp[-2] : KEL_OBJ_FROM_PTR(&sp[-3]);
    callee = vm_generator_to_resume(it, kel_const_none);
    if (callee != nullptr) {
        // The generator runs in this loop until it yields, returns or raises.
        KEL_STATE_THREAD(stop_iteration_arg) = KEL_OBJ_NULL;
        sp[1] = KEL_OBJ_FROM_PTR(KEL_STATE_THREAD(dict_globals));
        goto enter_generator;
    }
    kel_obj_t v = kel_iternext_allow_raise(it);
    if (v == KEL_OBJ_STOP_ITERATION) {
        sp -= 4;
        ip += off;
    } else {
        PUSH(v);
    }
    DISPATCH();
}

entry_BUILD_TUPLE : {
    size_t n = decode_uint(ip);
    sp -= n;
    sp[1] = kel_obj_new_tuple_sealed(n, sp + 1);
    sp++;
    DISPATCH();
}
entry_BUILD_LIST : {
    size_t n = decode_uint(ip);
    sp -= n;
    sp[1] = kel_obj_new_list(n, sp + 1);
    sp++;
    DISPATCH();
}
entry_BUILD_MAP:
    PUSH(kel_obj_new_dict(decode_uint(ip)));
    DISPATCH();
entry_STORE_MAP:
    kel_obj_dict_store(sp[-2], sp[0], sp[-1]);
    sp -= 2;
    DISPATCH();
entry_BUILD_SET : {
    size_t n = decode_uint(ip);
    sp -= n;
    sp[1] = kel_obj_new_set(n, sp + 1);
    sp++;
    DISPATCH();
}
entry_BUILD_SLICE : {
    size_t n = decode_uint(ip);
    kel_obj_t step = n == 3 ? POP() : kel_const_none;
    kel_obj_t stop = POP();
    kel_obj_t start = sp[0];
    // Types that never keep the index get a slice on this frame for
    // the subscript that follows, saving a heap block.
    if ((*ip == KEL_BC_LOAD_SUBSCR || *ip == KEL_BC_STORE_SUBSCR) &&
        (kel_obj_get_type(sp[-1])->flags & KEL_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE)) {
        kel_obj_slice_t temp = {{&kel_type_slice}, start, stop, step};
        if (*ip++ == KEL_BC_LOAD_SUBSCR) {
            kel_obj_t v = kel_obj_subscr(sp[-1], KEL_OBJ_FROM_PTR(&temp), KEL_OBJ_SENTINEL);
            *--sp = v;
        } else {
            kel_obj_subscr(sp[-1], KEL_OBJ_FROM_PTR(&temp), sp[-2]);
            sp -= 3;
        }
        DISPATCH();
    }
    sp[0] = kel_obj_new_slice(start, stop, step);
    DISPATCH();
}
entry_STORE_COMP : {
    size_t x = decode_uint(ip);
    kel_obj_t coll = sp[-(ptrdiff_t)(x >> 2)];
    switch (x & 3) {
        case 0:
            kel_obj_list_append(coll, sp[0]);
            sp--;
            break;
        case 1:
            kel_obj_dict_store(coll, sp[0], sp[-1]);
            sp -= 2;
            break;
        default:
            kel_obj_set_store(coll, sp[0]);
            sp--;
            break;
    }
    DISPATCH();
}
entry_UNPACK_SEQUENCE : {
    size_t n = decode_uint(ip);
    kel_obj_t seq = sp[0];
    if (KEL_OBJ_IS_OBJ(seq) && KEL_OBJ_TO_PTR<kel_obj_base_t>(seq)->type == &kel_type_tuple &&
        KEL_OBJ_TO_PTR<kel_obj_tuple_t>(seq)->len == n) {
        // A tuple of the right length (`for a, b in pairs`): its items, last first.
        const kel_obj_t *items = KEL_OBJ_TO_PTR<kel_obj_tuple_t>(seq)->items;
        for (size_t i = 0; i < n; ++i) {
            sp[i] = items[n - 1 - i];
        }
    } else {
        kel_unpack_sequence(seq, n, sp);
    }
    sp += n - 1;
    DISPATCH();
}
entry_UNPACK_EX : {
    size_t x = decode_uint(ip);
    kel_unpack_ex(sp[0], x, sp);
    sp += (x & 0xff) + ((x >> 8) & 0xff);
    DISPATCH();
}

entry_MAKE_FUNCTION:
    PUSH(kel_make_function_from_proto_fun(fun_bc->child_table[decode_uint(ip)], fun_bc->context, nullptr));
    DISPATCH();
entry_MAKE_FUNCTION_DEFARGS : {
    size_t i = decode_uint(ip);
    sp--;
    sp[0] = kel_make_function_from_proto_fun(fun_bc->child_table[i], fun_bc->context, sp);
    DISPATCH();
}
entry_MAKE_CLOSURE:
entry_MAKE_CLOSURE_DEFARGS : {
    bool defargs = ip[-1] == KEL_BC_MAKE_CLOSURE_DEFARGS;
    size_t i = decode_uint(ip);
    size_t n = *ip++;
    size_t taken = n + (defargs ? 2 : 0);
    sp -= taken - 1;
    sp[0] = kel_make_closure_from_proto_fun(
        fun_bc->child_table[i], fun_bc->context, n | (defargs ? 0x100 : 0), sp);
    DISPATCH();
}

entry_CALL_FUNCTION : {
    size_t x = decode_uint(ip);
    size_t n_pos = x & 0xff, n_kw = (x >> 8) & 0xff;
    sp -= n_pos + 2 * n_kw;
    callee = vm_frame_for_call(*sp, n_pos, n_kw, sp + 1);
    if (callee != nullptr) {
        goto enter_callee;
    }
    if (KEL_OBJ_IS_OBJ(*sp) && KEL_OBJ_TO_PTR<kel_obj_base_t>(*sp)->type == &kel_type_type) {
        callee = vm_class_call(sp, n_pos, n_kw);
        if (callee != nullptr) {
            goto enter_init;
        }
        DISPATCH();
    }
    if (KEL_OBJ_IS_OBJ(*sp) && KEL_OBJ_TO_PTR<kel_obj_base_t>(*sp)->type == &kel_type_bound_meth) {
        callee = vm_bound_method_call(sp, sp, n_pos, n_kw);
        if (callee != nullptr) {
            goto enter_callee;
        }
        DISPATCH();
    }
    if (*sp == KEL_OBJ_FROM_PTR(&kel_builtin_sum_obj) && x == 1 && vm_sum_room()) {
        callee = vm_generator_to_resume(sp[1], kel_const_none);
        if (callee != nullptr) {
            *sp = KEL_OBJ_NEW_SMALL_INT(0);
            goto enter_sum;
        }
    }
    *sp = kel_call_function_n_kw(*sp, n_pos, n_kw, sp + 1);
    DISPATCH();
}
entry_CALL_FUNCTION_VAR_KW : {
    size_t x = decode_uint(ip);
    sp -= (x & 0xff) + 2 * ((x >> 8) & 0xff) + 1;
    *sp = kel_call_method_n_kw_var(false, x, sp);
    DISPATCH();
}
entry_CALL_METHOD : {
    size_t x = decode_uint(ip);
    size_t n_pos = x & 0xff, n_kw = (x >> 8) & 0xff;
    sp -= n_pos + 2 * n_kw + 1;
    // sp[1] is self, or null for a call without one.
    size_t has_self = sp[1] != KEL_OBJ_NULL;
    callee = vm_frame_for_call(sp[0], n_pos + has_self, n_kw, sp + 2 - has_self);
    if (callee != nullptr) {
        goto enter_callee;
    }
    if (!has_self && KEL_OBJ_IS_OBJ(*sp) &&
        KEL_OBJ_TO_PTR<kel_obj_base_t>(*sp)->type == &kel_type_bound_meth) {
        callee = vm_bound_method_call(sp, sp + 1, n_pos, n_kw);
        if (callee != nullptr) {
            goto enter_callee;
        }
        SAFE_POINT_DISPATCH();
    }
    *sp = kel_call_method_n_kw(n_pos, n_kw, sp);
    SAFE_POINT_DISPATCH();
}
enter_sum : {
    // sum() of the generator in sp[1] runs it in this loop, total in sp[0].
    vm_sum_t *rec = reinterpret_cast<vm_sum_t *>(KEL_STATE_THREAD(pystack_cur));
    KEL_STATE_THREAD(pystack_cur) += sizeof(vm_sum_t);
    KEL_STATE_THREAD(nlr_top)->pystack = KEL_STATE_THREAD(pystack_cur);
    rec->globals = KEL_OBJ_FROM_PTR(KEL_STATE_THREAD(dict_globals));
    rec->total = *sp;
    *sp = static_cast<kel_obj_t>(reinterpret_cast<uintptr_t>(rec));
    code_state->sp = sp;
    KEL_STATE_THREAD(stop_iteration_arg) = KEL_OBJ_NULL;
}
enter_generator:
    callee->caller = code_state;
    KEL_STATE_THREAD(dict_globals) = callee->fun_bc->context->module.globals;
    code_state = callee;
    *running = code_state;
    LOAD_FRAME();
    DISPATCH();
enter_init:
    // A class call running __init__ (see vm_class_call): as enter_callee,
    // with the globals word marked.
    code_state->sp = sp;
    callee->caller = code_state;
    *sp = KEL_OBJ_FROM_PTR(KEL_STATE_THREAD(dict_globals)) | VM_INIT_CALL_TAG;
    KEL_STATE_THREAD(dict_globals) = callee->fun_bc->context->module.globals;
    KEL_STATE_THREAD(nlr_top)->pystack = KEL_STATE_THREAD(pystack_cur);
    code_state = callee;
    *running = code_state;
    LOAD_FRAME();
    DISPATCH();
enter_callee:
    // A bytecode function called from this frame runs in this loop: the
    // caller waits with sp at its result slot and ip at its call instruction
    // (so a raise in the callee is recorded at the call), and the result
    // slot keeps the caller's globals meanwhile. The handler point's
    // frame-stack top moves with the running frame.
    code_state->sp = sp;
    callee->caller = code_state;
    *sp = KEL_OBJ_FROM_PTR(KEL_STATE_THREAD(dict_globals));
    KEL_STATE_THREAD(dict_globals) = callee->fun_bc->context->module.globals;
    KEL_STATE_THREAD(nlr_top)->pystack = KEL_STATE_THREAD(pystack_cur);
    code_state = callee;
    *running = code_state;
    LOAD_FRAME();
    DISPATCH();
entry_CALL_METHOD_VAR_KW : {
    size_t x = decode_uint(ip);
    sp -= (x & 0xff) + 2 * ((x >> 8) & 0xff) + 2;
    *sp = kel_call_method_n_kw_var(true, x, sp);
    DISPATCH();
}

entry_RETURN_VALUE:
unwind_return:
    // TOS is the return value; run or cancel finally code on the way out.
    while (exc_sp >= exc_stack) {
        if (kel_exc_stack_is_finally(exc_sp)) {
            if (exc_sp->handler > code_state->ip) {
                kel_obj_t r = sp[0];
                sp = kel_exc_stack_sp(exc_sp);
                PUSH(r);
                PUSH(KEL_OBJ_NEW_SMALL_INT(-1));
                ip = exc_sp->handler;
                DISPATCH();
            }
            sp = cancel_finally(exc_sp, sp);
        }
        exc_sp--;
        SYNC_EXC_SP();
    }
    if (code_state != entry) {
        kel_obj_t result = *sp;
        kel_code_state_t *caller = code_state->caller;
        if (vm_resumed_generator(caller)) {
            // The generator is finished: the caller's loop ends (the value
            // kept as a native iteration keeps it), or the delegation ends
            // with the value.
            code_state->ip = nullptr;
            code_state->sp = sp;
            code_state->exc_sp_idx = 0;
            vm_generator_of(code_state)->pend_exc = kel_const_none;
            KEL_STATE_THREAD(dict_globals) = KEL_OBJ_TO_PTR<kel_obj_dict_t>(*vm_caller_globals_slot(caller));
            code_state = caller;
            *running = code_state;
            LOAD_FRAME();
            if (*ip++ == KEL_BC_YIELD_FROM) {
                *--sp = result;
                DISPATCH();
            }
            KEL_STATE_THREAD(stop_iteration_arg) = result;
            int32_t off = decode_uoff(ip);
            ip += off;
            sp -= 4;
            DISPATCH();
        }
        if (vm_summed_generator(code_state)) {
            // The generator of a sum() is finished: the total is the call's result.
            code_state->ip = nullptr;
            code_state->sp = sp;
            code_state->exc_sp_idx = 0;
            vm_generator_of(code_state)->pend_exc = kel_const_none;
            vm_sum_leave(caller);
            KEL_STATE_THREAD(nlr_top)->pystack = KEL_STATE_THREAD(pystack_cur);
            KEL_STATE_THREAD(stop_iteration_arg) = result;
            code_state = caller;
            *running = code_state;
            LOAD_FRAME();
            ip = decode_uint_skip(ip + 1);
            DISPATCH();
        }
        // Back to the calling frame, past its call instruction; CALL_METHOD
        // is a safe point there (background work runs at safe points).
        kel_obj_t globals_word = *caller->sp;
        KEL_STATE_THREAD(dict_globals) = KEL_OBJ_TO_PTR<kel_obj_dict_t>(globals_word & ~VM_INIT_CALL_TAG);
        KEL_STATE_THREAD(pystack_cur) = reinterpret_cast<uint8_t *>(code_state); // the top frame
        code_state = caller;
        KEL_STATE_THREAD(nlr_top)->pystack = KEL_STATE_THREAD(pystack_cur);
        *running = code_state;
        LOAD_FRAME();
        if (globals_word & VM_INIT_CALL_TAG) {
            // The class call's result is the instance; raised at the call.
            if (result != kel_const_none) {
                kel_obj_instance_init_result_error(result);
            }
            result = sp[1];
        }
        *sp = result;
        bool safe_point = *ip == KEL_BC_CALL_METHOD;
        ip = decode_uint_skip(ip + 1);
        if (safe_point) {
            SAFE_POINT_DISPATCH();
        }
        DISPATCH();
    }
    code_state->sp = sp;
    code_state->exc_sp_idx = 0;
    return KEL_VM_RETURN_NORMAL;

entry_RAISE_LAST : {
    kel_obj_t h = vm_handled_exception(exc_stack, exc_sp);
    if (h == KEL_OBJ_NULL) {
        // Not a re-raise after all: give the error its own entry.
        kel_obj_t e = kel_obj_new_exception_msg(
            &kel_type_RuntimeError, KEL_ERROR_TEXT("no active exception to reraise"));
        vm_add_traceback(code_state, e);
        nlr_raise(e);
    }
    nlr_raise(h);
}
entry_RAISE_OBJ:
    nlr_raise(kel_make_raise_obj(TOP()));
entry_RAISE_FROM : {
    kel_obj_t e = kel_make_raise_obj(sp[-1]);
    sp[-1] = e;
    vm_set_cause(e, sp[0]);
    nlr_raise(e);
}

entry_YIELD_VALUE:
    code_state->ip = ip;
    code_state->sp = sp;
    SYNC_EXC_SP();
    if (code_state != entry) {
    yield_to_caller:
        // A generator that FOR_ITER resumed in this loop: the value goes to
        // the caller's loop, None stays where the yield's result goes.
        kel_obj_t v = *sp;
        *sp = kel_const_none;
        vm_generator_of(code_state)->pend_exc = kel_const_none;
        code_state = code_state->caller;
        if (*code_state->ip == KEL_BC_CALL_FUNCTION) {
            // A sum() run here: the item is added at the call, then the
            // generator goes on (or the runtime's sum() takes over when
            // the addition left it in a state the loop does not resume).
            vm_sum_leave(code_state);
            KEL_STATE_THREAD(nlr_top)->pystack = KEL_STATE_THREAD(pystack_cur);
            *running = code_state;
            LOAD_FRAME();
            kel_obj_t total = *sp;
            int32_t r; // small integers add as tagged words (see BINARY_ADD_SUBTRACT)
            if ((total & v & 1) && !__builtin_add_overflow((int32_t)total, (int32_t)(v - 1), &r)) {
                total = (kel_obj_t)r;
            } else {
                total = kel_binary_op(KEL_BINARY_OP_ADD, total, v);
            }
            *sp = total;
            if (vm_sum_room()) {
                callee = vm_generator_to_resume(sp[1], kel_const_none);
                if (callee != nullptr) {
                    goto enter_sum;
                }
            }
            *sp = kel_builtin_sum_from(sp[1], total);
            ip = decode_uint_skip(ip + 1);
            DISPATCH();
        }
        KEL_STATE_THREAD(dict_globals) = KEL_OBJ_TO_PTR<kel_obj_dict_t>(*vm_caller_globals_slot(code_state));
        *running = code_state;
        LOAD_FRAME();
        if (*ip == KEL_BC_YIELD_FROM) {
            // The delegating generator yields the value in turn; resuming
            // it repeats the delegation.
            *sp = v;
            SYNC_EXC_SP();
            if (code_state != entry) {
                goto yield_to_caller;
            }
            return KEL_VM_RETURN_YIELD;
        }
        ip++;
        decode_uoff(ip);
        PUSH(v);
        DISPATCH();
    }
    return KEL_VM_RETURN_YIELD;
entry_YIELD_FROM : {
    code_state->sp = sp - 1;
    kel_obj_t send = sp[0];
    kel_obj_t thrown = *inject_exc;
    if (thrown != KEL_OBJ_NULL) {
        *inject_exc = KEL_OBJ_NULL;
        send = KEL_OBJ_NULL;
    } else {
        callee = vm_generator_to_resume(sp[-1], send);
        if (callee != nullptr) {
            // The delegate runs in this loop; this frame waits at YIELD_FROM.
            code_state->sp = sp;
            sp[0] = KEL_OBJ_FROM_PTR(KEL_STATE_THREAD(dict_globals));
            goto enter_generator;
        }
    }
    kel_obj_t result;
    kel_vm_return_kind_t kind = kel_resume(sp[-1], send, thrown, &result);
    if (kind == KEL_VM_RETURN_YIELD) {
        sp[0] = result;
        code_state->ip = ip - 1; // resuming repeats the delegation
        code_state->sp = sp;
        SYNC_EXC_SP();
        if (code_state != entry) {
            goto yield_to_caller;
        }
        return KEL_VM_RETURN_YIELD;
    }
    sp--;
    if (kind == KEL_VM_RETURN_NORMAL) {
        sp[0] = result;
        if (thrown != KEL_OBJ_NULL && kel_obj_exception_match(thrown, &kel_type_GeneratorExit)) {
            nlr_raise(kel_make_raise_obj(thrown));
        }
        DISPATCH();
    }
    sp--;
    nlr_raise(result);
}

entry_IMPORT_NAME : {
    qstr q = DECODE_QSTR();
    kel_obj_t m = kel_import_name(q, sp[0], sp[-1]);
    *--sp = m;
    DISPATCH();
}
entry_IMPORT_FROM : {
    qstr q = DECODE_QSTR();
    kel_obj_t v = kel_import_from(TOP(), q);
    PUSH(v);
    DISPATCH();
}
entry_IMPORT_STAR:
    kel_import_all(TOP());
    sp--;
    DISPATCH();

entry_UNARY_OP_MULTI:
    *sp = kel_unary_op((kel_unary_op_t)(ip[-1] - KEL_BC_UNARY_OP_MULTI), *sp);
    DISPATCH();
entry_BINARY_ADD_SUBTRACT : {
    // Small integers: v << 1 | 1 words add (subtract) as words once one
    // operand's tag bit is taken off; the word overflows exactly when the
    // result does not fit a small integer.
    kel_obj_t lhs = sp[-1], rhs = sp[0];
    if (lhs & rhs & 1) {
        kel_binary_op_t op = (kel_binary_op_t)(ip[-1] - KEL_BC_BINARY_OP_MULTI);
        int32_t r;
        bool overflow = op == KEL_BINARY_OP_ADD || op == KEL_BINARY_OP_INPLACE_ADD
            ? __builtin_add_overflow((int32_t)lhs, (int32_t)(rhs - 1), &r)
            : __builtin_sub_overflow((int32_t)lhs, (int32_t)(rhs - 1), &r);
        if (!overflow) {
            *--sp = (kel_obj_t)r;
            DISPATCH();
        }
    } else {
        float a, b;
        if (vm_float_operands(lhs, rhs, &a, &b)) {
            kel_binary_op_t op = (kel_binary_op_t)(ip[-1] - KEL_BC_BINARY_OP_MULTI);
            bool add = op == KEL_BINARY_OP_ADD || op == KEL_BINARY_OP_INPLACE_ADD;
            *--sp = kel_obj_new_float(add ? a + b : a - b);
            DISPATCH();
        }
    }
    goto binary_op;
}
entry_BINARY_COMPARE : {
    // Two small integers compare as signed words; two floats order as
    // floats. Followed by a conditional jump, the jump is taken here.
    kel_obj_t lhs = sp[-1], rhs = sp[0];
    kel_binary_op_t op = (kel_binary_op_t)(ip[-1] - KEL_BC_BINARY_OP_MULTI);
    bool holds;
    if (lhs & rhs & 1) {
        int32_t a = (int32_t)lhs, b = (int32_t)rhs;
        // Bits of the operators that hold for a < b, a == b, a > b, three
        // per operator in operator order.
        constexpr uint32_t HOLDS = 0b001 | 0b100 << 3 | 0b010 << 6 | 0b011 << 9 | 0b110 << 12 | 0b101 << 15;
        unsigned c = (unsigned)((a > b) - (a < b) + 1);
        holds = (HOLDS >> (3 * op + c)) & 1;
    } else if (kel_obj_is_float(lhs) && kel_obj_is_float(rhs) && op != KEL_BINARY_OP_EQUAL &&
        op != KEL_BINARY_OP_NOT_EQUAL) {
        holds = vm_float_order(op, kel_obj_float_get(lhs), kel_obj_float_get(rhs));
    } else {
        goto binary_op;
    }
    sp -= 2;
    if (*ip == KEL_BC_POP_JUMP_IF_FALSE || *ip == KEL_BC_POP_JUMP_IF_TRUE) {
        code_state->ip = ip;
        bool jump_if = *ip++ == KEL_BC_POP_JUMP_IF_TRUE;
        int32_t off = decode_soff(ip);
        if (holds == jump_if) {
            ip += off;
            if (off < 0) {
                vm_backward_jump();
            }
        }
        SAFE_POINT_DISPATCH();
    }
    PUSH(KEL_OBJ_NEW_BOOL(holds));
    DISPATCH();
}
entry_BINARY_OP_MULTI:
binary_op : {
    kel_obj_t rhs = POP();
    kel_binary_op_t op = (kel_binary_op_t)(ip[-1] - KEL_BC_BINARY_OP_MULTI);
    kel_obj_t r;
    if (KEL_OBJ_IS_SMALL_INT(*sp) && KEL_OBJ_IS_SMALL_INT(rhs)) {
        // The commonest products and remainders here; the rest in the
        // runtime's small-int path.
        kel_int_t a = KEL_OBJ_SMALL_INT_VALUE(*sp), b = KEL_OBJ_SMALL_INT_VALUE(rhs), v;
        if (op == KEL_BINARY_OP_MULTIPLY || op == KEL_BINARY_OP_INPLACE_MULTIPLY) {
            if (!__builtin_mul_overflow(a, b, &v) && KEL_SMALL_INT_FITS(v)) {
                *sp = KEL_OBJ_NEW_SMALL_INT(v);
                DISPATCH();
            }
        } else if ((op == KEL_BINARY_OP_MODULO || op == KEL_BINARY_OP_INPLACE_MODULO) && a >= 0 && b > 0) {
            *sp = KEL_OBJ_NEW_SMALL_INT(a % b); // both signs positive: as C's remainder
            DISPATCH();
        }
        if (kel_small_int_fast_op(op, *sp, rhs, &r)) {
            *sp = r;
            DISPATCH();
        }
    } else if (vm_float_fast_op(op, *sp, rhs, &r)) {
        *sp = r;
        DISPATCH();
    } else if (op == KEL_BINARY_OP_IN || op == KEL_BINARY_OP_NOT_IN) {
        // Membership in a dict or set, or of a str in a str, without the
        // operator dispatch.
        int found = kel_obj_dict_or_set_contains(rhs, *sp);
        if (found < 0 && kel_obj_is_str(rhs) && kel_obj_is_str(*sp)) {
            found = kel_obj_str_binary_op(KEL_BINARY_OP_CONTAINS, rhs, *sp) == kel_const_true;
        }
        if (found >= 0) {
            *sp = KEL_OBJ_NEW_BOOL((found != 0) == (op == KEL_BINARY_OP_IN));
            DISPATCH();
        }
    }
    *sp = kel_binary_op(op, *sp, rhs);
    DISPATCH();
}

entry_UNASSIGNED:
    return VM_LOOP_UNASSIGNED;
}

} // namespace
