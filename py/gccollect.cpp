// A full collection: the roots in the interpreter state, the frame stack, the
// registers and machine stack, the current string chunk and subsystem roots.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "py/gc.h"
#include "py/kelconfig.h"
#include "py/state.h"

gc_collect_root_hook_t gc_collect_root_hook = nullptr;

namespace {

// The state-record root range runs from thread.dict_locals through
// vm.vfs_mount_table; the chunk fields follow vfs_mount_table directly.
constexpr size_t ROOTS_BEGIN = offsetof(kel_state_ctx_t, thread) + offsetof(kel_state_thread_t, dict_locals);
constexpr size_t ROOTS_END =
    offsetof(kel_state_ctx_t, vm) + offsetof(kel_state_vm_t, vfs_mount_table) + sizeof(void *);
static_assert(ROOTS_BEGIN < ROOTS_END, "thread record must precede the vm record");
static_assert(ROOTS_BEGIN % sizeof(void *) == 0);
static_assert(
    offsetof(kel_state_vm_t, qstr_last_chunk) == offsetof(kel_state_vm_t, vfs_mount_table) + sizeof(void *));
static_assert(offsetof(kel_state_vm_t, qstr_last_used) ==
    offsetof(kel_state_vm_t, vfs_mount_table) + 3 * sizeof(void *));

// Registers saved for the scan: callee-saved ones, the scratch register the
// calling convention lets calls clobber between functions, and the stack pointer.
#if defined(__i386__)
constexpr size_t REG_WORDS = 5; // ebx esi edi ebp esp
#elif defined(__arm__) && defined(__ARM_FP)
// r4-r11, r12 (ip), sp, and the callee-saved s16-s31: the compiler may park
// a pointer in a floating-point register instead of on the stack.
constexpr size_t REG_WORDS = 26;
#elif defined(__arm__)
constexpr size_t REG_WORDS = 10; // r4-r11, r12 (ip), sp
#else
constexpr size_t REG_WORDS = 1;
#endif

// Saves the registers into a buffer at the bottom of this frame and scans from
// it up to the recorded stack top. Not inlined, so every caller's frame (and
// the registers they saved) lies above the buffer.
__attribute__((noinline, no_sanitize_address)) void collect_regs_and_stack() {
    volatile uintptr_t regs[REG_WORDS];
#if defined(__i386__)
    __asm__ volatile(
        "movl %%ebx, 0(%0)\n\t"
        "movl %%esi, 4(%0)\n\t"
        "movl %%edi, 8(%0)\n\t"
        "movl %%ebp, 12(%0)\n\t"
        "movl %%esp, 16(%0)\n\t"
        :
        : "r"(regs)
        : "memory");
#elif defined(__arm__)
    __asm__ volatile(
        "stmia %0, {r4-r11, r12}\n\t"
        "mov r1, sp\n\t"
        "str r1, [%0, #36]\n\t"
#if defined(__ARM_FP)
        "add r1, %0, #40\n\t"
        "vstmia r1, {s16-s31}\n\t"
#endif
        :
        : "r"(regs)
        : "r1", "memory");
#else
    __builtin_unwind_init();
    regs[0] = 0;
#endif
    char *top = kel_state_ctx.thread.stack_top;
    uintptr_t bottom = reinterpret_cast<uintptr_t>(regs);
    uintptr_t end = reinterpret_cast<uintptr_t>(top);
    if (top != nullptr && bottom < end) {
        gc_collect_root((void **)regs, (end - bottom) / sizeof(void *));
    }
}

// Zeroes the machine stack that the collection's own calls used below
// gc_collect. Marking keeps block addresses in locals; a frame built there
// later that never writes one of those slots would show a freed, then reused
// block to the next collection as a live pointer.
__attribute__((noinline)) void clear_collector_stack() {
    uintptr_t words[KEL_GC_STACK_CLEAR_BYTES / sizeof(uintptr_t)];
    memset(words, 0, sizeof(words));
    __asm__ volatile("" : : "r"(words) : "memory");
}

} // namespace

void gc_collect(void) {
    // A __del__ that asks for a collection: the running one already does it.
    if (kel_state_ctx.thread.gc_lock_depth & 1) {
        return;
    }
    gc_collect_start();
    char *state = reinterpret_cast<char *>(&kel_state_ctx);
    gc_collect_root(
        reinterpret_cast<void **>(state + ROOTS_BEGIN), (ROOTS_END - ROOTS_BEGIN) / sizeof(void *));
    kel_state_thread_t &thread = kel_state_ctx.thread;
    if (thread.pystack_start != nullptr && thread.pystack_cur > thread.pystack_start) {
        gc_collect_root(reinterpret_cast<void **>(thread.pystack_start),
            (size_t)(thread.pystack_cur - thread.pystack_start) / sizeof(void *));
    }
    collect_regs_and_stack();
    gc_collect_root(reinterpret_cast<void **>(&kel_state_ctx.vm.vfs_mount_table), 4);
    if (gc_collect_root_hook != nullptr) {
        gc_collect_root_hook();
    }
    gc_collect_end();
    clear_collector_stack();
}
