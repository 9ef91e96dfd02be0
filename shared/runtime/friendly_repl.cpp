// The friendly prompt: statements are edited line by line, continued while
// they are incomplete, and run one at a time; paste mode takes a block of
// text verbatim.
#include "py/exception.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/print.h"
#include "py/scheduler.h"
#include "py/state.h"
#include "py/vstr.h"
#include "shared/readline/readline.h"
#include "shared/runtime/banner.h"
#include "shared/runtime/console_io.h"
#include "shared/runtime/pyexec.h"
#include "shared/runtime/pyexec_repl.h"
#include "shared/runtime/repl_complete.h"

pyexec_mode_kind_t pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;

namespace {

constexpr int kExitMask = RESULT_SYSTEM_EXIT | RESULT_RELOAD;
// Options of a statement: interactive, from a buffer, and the friendly bit.
constexpr int kStatementOptions = EXEC_OPT_REPL | EXEC_OPT_SOURCE_BUFFER | 0x02;

void print_banner() {
    pyexec_console_write_str("\r\n");
    kel_print_str(&kel_plat_print, supervisor_boot_banner);
    pyexec_console_write_str("\r\n");
}

// Paste mode: the text is taken byte for byte until Ctrl-D runs it or Ctrl-C
// drops it. Returns the run's result code, or 0 when nothing ran.
int paste_mode(vstr_t *line) {
    pyexec_console_write_str("\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ");
    vstr_reset(line);
    for (;;) {
        int c = pyexec_console_read();
        if (c == 3) {
            pyexec_console_write_str("\r\n");
            return 0;
        }
        if (c == 4 || c < 0) {
            pyexec_console_write_str("\r\n");
            return parse_compile_execute(line, KEL_PARSE_FILE_INPUT, kStatementOptions, nullptr);
        }
        vstr_add_byte(line, (uint8_t)c);
        if (c == 13) {
            pyexec_console_write_str("\r\n=== ");
        } else {
            char ch = (char)c;
            pyexec_console_write(&ch, 1);
        }
    }
}

// Reads the first line of a statement; an exception raised while waiting
// (background work) is printed and the statement goes on with what was typed.
int read_first_line(vstr_t *line) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        int ret = readline(line, ">>> ");
        nlr_pop();
        return ret;
    }
    kel_handle_pending_internal(KEL_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
    pyexec_console_write_str("\r\n");
    kel_obj_print_exception(&kel_plat_print, KEL_OBJ_FROM_PTR(nlr.ret_val));
    return READLINE_LINE_DONE;
}

} // namespace

int pyexec_friendly_repl(void) {
    vstr_t line;
    vstr_init(&line, 32);
banner:
    print_banner();
    for (;;) {
        if (KEL_STATE_THREAD(gc_lock_depth) != 0) {
            KEL_STATE_THREAD(gc_lock_depth) = 0;
        }
        vstr_reset(&line);
        int ret = read_first_line(&line);
        switch (ret) {
            case 1:
                pyexec_console_write_str("\r\n");
                vstr_clear(&line);
                pyexec_mode_kind = PYEXEC_MODE_RAW_REPL;
                return 0;
            case 2:
                pyexec_console_write_str("\r\n");
                goto banner;
            case 3:
                pyexec_console_write_str("\r\n");
                continue;
            case 4:
                pyexec_console_write_str("\r\n");
                vstr_clear(&line);
                return RESULT_SYSTEM_EXIT;
            case 5: {
                int r = paste_mode(&line);
                if (r & kExitMask) {
                    vstr_clear(&line);
                    return r;
                }
                continue;
            }
            default:
                break;
        }
        if (line.len == 0) {
            continue;
        }
        bool abandoned = false;
        while (kel_repl_continue_with_input(vstr_null_terminated_str(&line))) {
            vstr_add_byte(&line, '\n');
            ret = readline(&line, "... ");
            if (ret == 3) {
                pyexec_console_write_str("\r\n");
                abandoned = true;
                break;
            }
            if (ret == 4) {
                break;
            }
        }
        if (abandoned) {
            continue;
        }
        int r = parse_compile_execute(&line, KEL_PARSE_SINGLE_INPUT, kStatementOptions, nullptr);
        if (r & kExitMask) {
            vstr_clear(&line);
            return r;
        }
    }
}
