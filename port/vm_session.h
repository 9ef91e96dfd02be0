// One interpreter session outside the supervisor: the heap and frame stack come
// from the outside-heap allocator, the interpreter is initialised, a body runs
// under a top-level handler, and everything is given back afterwards.
#pragma once

#include <stddef.h>

struct orrery_vm_config_t {
    size_t heap_bytes;     // initial heap; 0: the default
    size_t pystack_bytes;  // frame stack; 0: the default
};

// Runs body(arg) in a fresh session and returns its result, or -1 when the
// heap or frame stack could not be had. An exception escaping body is printed
// with its traceback to the platform console and gives 1.
int orrery_vm_session(const orrery_vm_config_t *config, int (*body)(void *arg), void *arg);

// Result codes of one run and their flags.
enum : int {
    ORRERY_RESULT_OK = 0,
    ORRERY_RESULT_EXCEPTION = 1,
    ORRERY_RESULT_KEYBOARD_INTERRUPT = 130,
    ORRERY_RESULT_SYSTEM_EXIT = 0x100,
    ORRERY_RESULT_RELOAD = 0x800,
};

// Runs src as the main module: lexes, parses, compiles and calls it. An
// escaping exception is classified: SystemExit gives its status OR-ed into
// ORRERY_RESULT_SYSTEM_EXIT (a non-integer value is printed and gives 1),
// KeyboardInterrupt gives 130 and anything else 1, both after the traceback
// is printed to the platform console. -1 when there is no memory for a session.
int orrery_run_source(const orrery_vm_config_t *config, const char *src, size_t len,
    const char *filename);

// Compiles src and prints its disassembly to the platform console; 0 on
// success, 1 after printing the SyntaxError.
int orrery_dis_source(const orrery_vm_config_t *config, const char *src, size_t len,
    const char *filename);
