// One interpreter session outside the supervisor: the heap and frame stack come
// from the outside-heap allocator, the interpreter is initialised, a body runs
// under a top-level handler, and everything is given back afterwards.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct orrery_vm_config_t {
    size_t heap_bytes;     // initial heap; 0: the default
    size_t pystack_bytes;  // frame stack; 0: the default
    // Called once the interpreter is up, before the body (e.g. to mount a
    // file system for the session); may be null.
    void (*on_start)(void *arg);
    void *on_start_arg;
};

// Runs body(arg) in a fresh session and stores its result in *result. Returns
// false (body not run) when the heap or frame stack could not be had. An
// exception escaping body is printed with its traceback to the platform
// console and gives 1.
bool orrery_vm_session(const orrery_vm_config_t *config, int (*body)(void *arg), void *arg, int *result);

// Runs src as the code file `filename` (parse_compile_execute) and stores its
// result code (RESULT_...) in *result; false when there is no memory for a session.
bool orrery_run_source(const orrery_vm_config_t *config, const char *src, size_t len,
    const char *filename, int *result);

// Compiles src and prints its disassembly to the platform console; *result is
// 0 on success, 1 after printing the SyntaxError.
bool orrery_dis_source(const orrery_vm_config_t *config, const char *src, size_t len,
    const char *filename, int *result);

// Compiles src (named filename in tracebacks) and hands the precompiled
// module file (.kel) to write; *result is 0, or 1 after printing the
// SyntaxError. False when there is no memory for a session.
bool orrery_compile_source(const orrery_vm_config_t *config, const char *src, size_t len,
    const char *filename, void (*write)(void *ctx, const uint8_t *data, size_t len), void *ctx,
    int *result);
