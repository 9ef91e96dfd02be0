// Executing one source: a file, a text buffer or a byte reader is compiled
// into a module function and run; however the run ends is condensed into one
// result code and a small result record, from which the supervisor's run
// cycle and the prompts decide what follows.
#pragma once

#include <stdint.h>

#include "py/obj.h"
#include "py/parse.h"

// Result codes and flags. SystemExit ORs its status into the code without
// masking; callers test RESULT_SYSTEM_EXIT and RESULT_RELOAD with 0x900.
enum : int {
    RESULT_OK = 0,
    RESULT_EXCEPTION = 1,
    RESULT_KEYBOARD_INTERRUPT = 130,
    RESULT_SYSTEM_EXIT = 0x100,
    RESULT_DEEP_SLEEP = 0x400,
    RESULT_RELOAD = 0x800,
};

// Execution options; exactly one of the three source bits is given.
enum : int {
    EXEC_OPT_PRINT_EOT = 0x01, // 0x04 after the run and again at the end
    EXEC_OPT_REPL = 0x04, // interactive input: expression values are printed
    EXEC_OPT_SOURCE_BUFFER = 0x10, // source is a vstr_t
    EXEC_OPT_SOURCE_FILENAME = 0x20, // source is a NUL-terminated path
    EXEC_OPT_SOURCE_READER = 0x40, // source is a kel_reader_t, closed if the run fails
    EXEC_OPT_NO_INTERRUPT = 0x80, // Ctrl-C stays disarmed while the code runs
    EXEC_OPT_SOURCE_NAMED = 0x200, // source is text in memory with a source name (pyexec_memory)
};

constexpr size_t PYEXEC_FILENAME_MAX = 32;

typedef struct _pyexec_result_t {
    int32_t return_code;
    kel_obj_t exception; // the exception that ended the run, or null
    int32_t exception_line; // innermost traceback line; -1 failed without a line; 0 reset
    char exception_filename[PYEXEC_FILENAME_MAX + 1];
} pyexec_result_t;

// Runs the source and returns its result code; nothing escapes. result may be
// null. A traceback is printed with the platform print sink.
int parse_compile_execute(
    const void *source, kel_parse_input_kind_t input_kind, int options, pyexec_result_t *result);

// parse_compile_execute of a path as file input.
int pyexec_file(const char *filename, pyexec_result_t *result);

// A program in memory run as the file `name` would be (file input, its name
// in tracebacks and __file__); for hosts and tests that hold the text already.
int pyexec_memory(const char *text, size_t len, const char *name, pyexec_result_t *result);
