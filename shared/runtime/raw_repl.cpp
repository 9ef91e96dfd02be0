// The raw prompt for host tools. Protocol: the host sends a program and
// Ctrl-D; the board answers "OK", the program's output, 0x04, the error text
// (empty on success) and 0x04. Raw paste (0x05 'A' 0x01) streams a program of
// any length under window flow control instead of buffering it first.
#include "py/exception.h"
#include "py/nlr.h"
#include "py/reader.h"
#include "py/state.h"
#include "py/vstr.h"
#include "shared/runtime/console_io.h"
#include "shared/runtime/pyexec.h"
#include "shared/runtime/pyexec_repl.h"

namespace {

constexpr int kExitMask = RESULT_SYSTEM_EXIT | RESULT_RELOAD;
constexpr uint16_t kRawPasteWindow = 128;

struct raw_paste_reader_t {
    uint8_t end;
    uint16_t window_max;
    uint16_t window_remain;
};

void send_byte(uint8_t b) {
    pyexec_console_write((const char *)&b, 1);
}

// One byte of the program; Ctrl-D ends it, Ctrl-C abandons it. Every
// window_max bytes read give the host another window of credit.
uintptr_t raw_paste_readbyte(void *data) {
    raw_paste_reader_t *r = (raw_paste_reader_t *)data;
    if (r->end) {
        return KEL_READER_EOF;
    }
    int c = pyexec_console_read();
    if (c == 3 || c == 4 || c < 0) {
        r->end = 1;
        send_byte(0x04);
        if (c == 3) {
            kel_obj_t kbd = KEL_OBJ_FROM_PTR(&KEL_STATE_VM(kel_kbd_exception));
            kel_obj_exception_clear_traceback(kbd);
            nlr_raise(kbd);
        }
        return KEL_READER_EOF;
    }
    if (--r->window_remain == 0) {
        send_byte(0x01);
        r->window_remain = r->window_max;
    }
    return (uintptr_t)c;
}

// Called only when compiling or running failed: the rest of the upload is
// read and dropped, so that it is not taken for commands.
void raw_paste_close(void *data) {
    raw_paste_reader_t *r = (raw_paste_reader_t *)data;
    if (r->end) {
        return;
    }
    r->end = 1;
    send_byte(0x04);
    for (;;) {
        int c = pyexec_console_read();
        if (c == 3 || c == 4 || c < 0) {
            return;
        }
    }
}

int raw_paste() {
    static const char answer[] = {
        'R', 0x01, (char)(kRawPasteWindow & 0xff), (char)(kRawPasteWindow >> 8), 0x01};
    pyexec_console_write(answer, sizeof answer);
    raw_paste_reader_t state = {0, kRawPasteWindow, kRawPasteWindow};
    kel_reader_t reader = {&state, raw_paste_readbyte, raw_paste_close};
    return parse_compile_execute(
        &reader, KEL_PARSE_FILE_INPUT, EXEC_OPT_PRINT_EOT | EXEC_OPT_SOURCE_READER, nullptr);
}

} // namespace

int pyexec_raw_repl(void) {
    vstr_t line;
    vstr_init(&line, 32);
banner:
    pyexec_console_write_str("raw REPL; CTRL-B to exit\r\n");
    for (;;) {
        vstr_reset(&line);
        pyexec_console_write_str(">");
        for (;;) {
            int c = pyexec_console_read();
            if (c == 1) {
                if (line.len == 2 && line.buf[0] == 0x05) {
                    if (line.buf[1] == 'A') {
                        int r = raw_paste();
                        if (r & RESULT_SYSTEM_EXIT) {
                            vstr_clear(&line);
                            return r;
                        }
                    } else {
                        pyexec_console_write("R\x00", 2);
                    }
                    break; // a new program
                }
                goto banner;
            }
            if (c == 2) {
                pyexec_console_write_str("\r\n");
                vstr_clear(&line);
                pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
                return 0;
            }
            if (c == 3) {
                vstr_reset(&line);
                continue;
            }
            if (c == 4 || c < 0) {
                pyexec_console_write_str("OK");
                if (line.len == 0) {
                    pyexec_console_write_str("\r\n");
                    vstr_clear(&line);
                    return RESULT_SYSTEM_EXIT;
                }
                int r = parse_compile_execute(
                    &line, KEL_PARSE_FILE_INPUT, EXEC_OPT_PRINT_EOT | EXEC_OPT_SOURCE_BUFFER, nullptr);
                if (r & kExitMask) {
                    vstr_clear(&line);
                    return r;
                }
                break;
            }
            vstr_add_byte(&line, (uint8_t)c);
        }
    }
}
