// One source through lexer, parser, compiler and interpreter, with Ctrl-C
// armed while the code runs; the way the run ended becomes a result code.
#include "shared/runtime/pyexec.h"

#include <string.h>

#include "py/compile.h"
#include "py/exception.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/print.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "py/state.h"
#include "py/vstr.h"
#include "supervisor/shared/interrupt_char.h"

namespace {

// A program held in memory under its own source name (EXEC_OPT_SOURCE_NAMED).
struct named_source_t {
    const char *text;
    size_t len;
    const char *name;
};

void write_eot() {
    kel_plat_print.print_strn(kel_plat_print.data, "\x04", 1);
}

// The source bits are tested in turn and a path is the fallback, so EXEC_OPT_SOURCE_FILENAME
// itself is never looked at. The casts are unchecked: what source points to must match the bit
// given.
kel_lexer_t *lexer_for(const void *source, int options) {
    if (options & EXEC_OPT_SOURCE_BUFFER) {
        const vstr_t *buf = static_cast<const vstr_t *>(source);
        return kel_lexer_new_from_str_len(KEL_QSTR__lt_stdin_gt_, buf->buf, buf->len, 0);
    }
    if (options & EXEC_OPT_SOURCE_NAMED) {
        const named_source_t *named = static_cast<const named_source_t *>(source);
        return kel_lexer_new_from_str_len(qstr_from_str(named->name), named->text, named->len, 0);
    }
    if (options & EXEC_OPT_SOURCE_READER) {
        return kel_lexer_new(KEL_QSTR__lt_stdin_gt_, *static_cast<const kel_reader_t *>(source));
    }
    return kel_lexer_new_from_file(qstr_from_str(static_cast<const char *>(source)));
}

// The status a SystemExit carries: None is 0, an integer its value truncated
// (bool included) to a machine word; any other value is printed on its own line and gives 1.
int system_exit_status(kel_obj_t exc) {
    kel_obj_t value = kel_obj_exception_get_value(exc);
    if (value == kel_const_none) {
        return 0;
    }
    if (kel_obj_is_int(value) || kel_obj_get_type(value) == &kel_type_bool) {
        return (int)kel_obj_get_int_truncated(value);
    }
    kel_obj_print_helper(&kel_plat_print, value, PRINT_STR);
    kel_print_str(&kel_plat_print, "\n");
    return 1;
}

// The order matters: SystemExit and the reload exception return before the traceback is printed.
// Reload is recognised by identity with the one object in the VM state, not by its type. A
// KeyboardInterrupt is printed like any other exception and differs only in its code.
int classify_exception(kel_obj_t exc) {
    if (kel_obj_exception_match(exc, &kel_type_SystemExit)) {
        // An exit status of 3 gives 0x100 | 3 = 0x103.
        return RESULT_SYSTEM_EXIT | system_exit_status(exc);
    }
    if (exc == KEL_OBJ_FROM_PTR(&KEL_STATE_VM(kel_reload_exception))) {
        return RESULT_RELOAD;
    }
    kel_obj_print_exception(&kel_plat_print, exc);
    if (kel_obj_exception_match(exc, &kel_type_KeyboardInterrupt)) {
        return RESULT_KEYBOARD_INTERRUPT;
    }
    return RESULT_EXCEPTION;
}

// On success only return_code is written, so the other fields keep what the caller had put there.
// On failure exception_filename is set only when there is a traceback.
void fill_result(pyexec_result_t *result, int ret, kel_obj_t exc) {
    result->return_code = ret;
    if (ret == RESULT_OK) {
        return;
    }
    result->exception = exc;
    result->exception_line = -1;
    if (!kel_obj_is_exception_instance(exc)) {
        return;
    }
    size_t n;
    size_t *values;
    kel_obj_exception_get_traceback(exc, &n, &values);
    // A traceback entry takes three words, the first two being file name and line; fewer than
    // three means there is no entry, and the line stays -1.
    if (n < 3) {
        return;
    }
    result->exception_line = (int32_t)values[1];
    const char *name = qstr_str((qstr)values[0]);
    size_t len = strlen(name);
    if (len > PYEXEC_FILENAME_MAX) {
        len = PYEXEC_FILENAME_MAX;
    }
    memcpy(result->exception_filename, name, len);
    result->exception_filename[len] = '\0';
}

} // namespace

// nlr_push returns 0 on the first pass; anything raised before nlr_pop comes back as nonzero and
// takes the else branch. Opening and compiling the source are inside that range too, so a syntax
// error becomes a result code just as a runtime error does.
int parse_compile_execute(
    const void *source, kel_parse_input_kind_t input_kind, int options, pyexec_result_t *result) {
    int ret;
    kel_obj_t exc = KEL_OBJ_NULL;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kel_lexer_t *lex = lexer_for(source, options);
        qstr source_name = lex->source_name;
        if (input_kind == KEL_PARSE_FILE_INPUT) {
            kel_store_global(KEL_QSTR___file__, KEL_OBJ_NEW_QSTR(source_name));
        }
        kel_parse_tree_t tree = kel_parse(lex, input_kind);
        kel_obj_t module_fun = kel_compile(&tree, source_name, (options & EXEC_OPT_REPL) != 0);
        if (input_kind == KEL_PARSE_FILE_INPUT) {
            gc_collect();
        }
        if (!(options & EXEC_OPT_NO_INTERRUPT)) {
            // Character 3 is Ctrl-C. It is armed only after compiling, because a raw paste is read
            // from the console during kel_parse and its reader has to receive that byte itself.
            kel_hal_set_interrupt_char(3);
        }
        kel_call_function_0(module_fun);
        // Disarming comes first so that no further interrupt can arrive. One that is already
        // pending is then raised by the next call, which must stay before nlr_pop for the else
        // branch to catch it.
        kel_hal_set_interrupt_char(-1);
        kel_handle_pending_internal(KEL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        nlr_pop();
        if (options & EXEC_OPT_PRINT_EOT) {
            write_eot();
        }
        ret = RESULT_OK;
    } else {
        exc = KEL_OBJ_FROM_PTR(nlr.ret_val);
        kel_hal_set_interrupt_char(-1);
        // The nlr buffer is used up here, so a pending exception is cleared, not raised; raised
        // now, it would escape to the caller.
        kel_handle_pending_internal(KEL_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
        if (options & EXEC_OPT_SOURCE_READER) {
            const kel_reader_t *reader = static_cast<const kel_reader_t *>(source);
            reader->close(reader->data);
        }
        if (options & EXEC_OPT_PRINT_EOT) {
            // Written before classify_exception prints the traceback: the host gets output, 0x04,
            // error text and the final 0x04.
            write_eot();
        }
        ret = classify_exception(exc);
    }
    if (result != nullptr) {
        fill_result(result, ret, exc);
    }
    if (options & EXEC_OPT_PRINT_EOT) {
        write_eot();
    }
    return ret;
}

int pyexec_file(const char *filename, pyexec_result_t *result) {
    return parse_compile_execute(filename, KEL_PARSE_FILE_INPUT, EXEC_OPT_SOURCE_FILENAME, result);
}

int pyexec_memory(const char *text, size_t len, const char *name, pyexec_result_t *result) {
    // The record can live on this stack frame because the run is over before the call returns.
    named_source_t source = {text, len, name};
    return parse_compile_execute(&source, KEL_PARSE_FILE_INPUT, EXEC_OPT_SOURCE_NAMED, result);
}
