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

// Compiles src and prints its disassembly to the platform console; 0 on
// success, 1 after printing the SyntaxError.
int orrery_dis_source(const orrery_vm_config_t *config, const char *src, size_t len,
    const char *filename);
