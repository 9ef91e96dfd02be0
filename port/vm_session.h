// VM runs: start_kel takes the frame stack and the collected heap from the
// allocator for memory outside the heap and starts the interpreter with the
// board's module search path; cleanup_after_vm releases everything on the
// heap again. The host's tools (run, dis, compile) run one body in one VM run.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"
#include "supervisor/shared/safe_mode.h"

// Starts a VM run (memory, interpreter state, search path, current directory
// "/"). Without memory even for the default sizes the board restarts into
// safe mode.
void start_kel(safe_mode_t safe_mode);
// Ends a VM run. exception: what ended it (its traceback text is kept for
// supervisor.get_previous_traceback), null, or KEL_OBJ_SENTINEL to leave the
// kept text unchanged.
void cleanup_after_vm(kel_obj_t exception);

// What a single tool run needs of the board (time base, console): started
// once by the firmware entries of the host's tools.
void orrery_tool_services_start(void);

struct orrery_vm_config_t {
    size_t heap_bytes; // initial heap; 0: the settings key, then the default
    size_t pystack_bytes; // frame stack; 0: the settings key, then the default
    // Called once the interpreter is up, before the body (e.g. to mount a
    // file system for the session); may be null.
    void (*on_start)(void *arg);
    void *on_start_arg;
};

// Runs body(arg) in one VM run and stores its result in *result. An exception
// escaping on_start or body is printed with its traceback to the platform
// console and gives 1. Returns true (a run without memory restarts the board
// into safe mode instead of returning).
bool orrery_vm_session(const orrery_vm_config_t *config, int (*body)(void *arg), void *arg, int *result);

// Runs src as the code file `filename` (parse_compile_execute) and stores its
// result code (RESULT_...) in *result.
bool orrery_run_source(
    const orrery_vm_config_t *config, const char *src, size_t len, const char *filename, int *result);

// Compiles src and prints its disassembly to the platform console; *result is
// 0 on success, 1 after printing the SyntaxError.
bool orrery_dis_source(
    const orrery_vm_config_t *config, const char *src, size_t len, const char *filename, int *result);

// Compiles src (named filename in tracebacks) and hands the precompiled
// module file (.kel) to write; *result is 0, or 1 after printing the
// SyntaxError.
bool orrery_compile_source(const orrery_vm_config_t *config, const char *src, size_t len,
    const char *filename, void (*write)(void *ctx, const uint8_t *data, size_t len), void *ctx, int *result);
