// Console streams: output to the display terminal and the serial console with
// the boot-output capture and newline cooking, and input with background work
// kept running while waiting.
#include "supervisor/shared/serial.h"

#include <string.h>

#include "py/print.h"
#include "py/scheduler.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"

vstr_t *boot_output = nullptr;

namespace {

constexpr uintptr_t STDIO_POLL_READABLE = 1;
// Longest sleep between input checks (about 10 ms).
constexpr uint32_t IDLE_POLL_TICKS = 10;

bool _serial_console_early_inited = false;
bool _serial_console_write_disabled = false;
bool _serial_display_write_disabled = false;

// Appends a piece of output to the boot capture by the 512-byte rule.
void capture(const char *text, size_t n) {
    vstr_t *out = boot_output;
    if (out == nullptr) {
        return;
    }
    kel_rom_error_text_t notice = KEL_ERROR_TEXT("(boot output truncated)");
    size_t room = BOOT_OUTPUT_LIMIT - decompress_length(notice);
    size_t have = out->len;
    if (have + n <= room) {
        vstr_add_strn(out, text, n);
        return;
    }
    vstr_add_strn(out, text, room > have ? room - have : 0);
    char buf[KEL_ROM_ERROR_TEXT_MAX_LEN + 1];
    vstr_add_str(out, decompress(notice, buf));
    vstr_add_byte(out, '\n');
    boot_output = nullptr;
}

} // namespace

__attribute__((weak)) bool supervisor_terminal_started(void) {
    return false;
}

__attribute__((weak)) uint32_t supervisor_terminal_write(const char *text, uint32_t length) {
    (void)text;
    return length;
}

__attribute__((weak)) bool usb_cdc_console_enabled(void) {
    return true;
}

void serial_early_init(void) {
    if (_serial_console_early_inited) {
        return;
    }
    _serial_console_early_inited = true;
    // The board's and the port's early console hooks: nothing on this board.
}

void serial_init(void) {
    port_serial_init();
}

bool serial_connected(void) {
    return supervisor_terminal_started() || port_serial_connected();
}

uint32_t serial_bytes_available(void) {
    return port_serial_bytes_available();
}

char serial_read(void) {
    int c = port_serial_read();
    return c < 0 ? (char)0xFF : (char)c;
}

uint32_t serial_write_substring(const char *text, uint32_t length) {
    if (length == 0) {
        return 0;
    }
    uint32_t count = length;
    if (!_serial_display_write_disabled) {
        count = supervisor_terminal_write(text, length);
    }
    if (_serial_console_write_disabled || !usb_cdc_console_enabled()) {
        return _serial_console_write_disabled ? count : length;
    }
    port_serial_write_substring(text, length);
    return count;
}

uint32_t serial_write(const char *text) {
    return serial_write_substring(text, (uint32_t)strlen(text));
}

bool serial_console_write_disable(bool disabled) {
    bool previous = _serial_console_write_disabled;
    _serial_console_write_disabled = disabled;
    return previous;
}

bool serial_display_write_disable(bool disabled) {
    bool previous = _serial_display_write_disabled;
    _serial_display_write_disabled = disabled;
    return previous;
}

void serial_write_compressed(kel_rom_error_text_t message) {
    kel_printf(&kel_sys_stdout_print, "%S", message);
}

void kel_hal_stdout_tx_strn(const char *text, size_t length) {
    capture(text, length);
    serial_write_substring(text, (uint32_t)length);
}

void kel_hal_stdout_tx_str(const char *text) {
    kel_hal_stdout_tx_strn(text, strlen(text));
}

void serial_stdout_tx_strn_cooked(const char *text, size_t length) {
    size_t run = 0; // start of the bytes not yet sent
    for (size_t i = 0; i < length; i++) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            if (i > run) {
                kel_hal_stdout_tx_strn(text + run, i - run);
            }
            kel_hal_stdout_tx_strn("\r\n", 2);
            run = i + 1;
        }
    }
    if (length > run) {
        kel_hal_stdout_tx_strn(text + run, length - run);
    }
}

int serial_stdin_rx_chr(void) {
    for (;;) {
        background_callback_run_all();
        kel_handle_pending_internal(KEL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        if (serial_bytes_available() != 0) {
            return (unsigned char)serial_read();
        }
        // Sleep until a byte arrives (the receiver wakes the main thread), new
        // background work is queued, or at the latest one tick batch later.
        port_interrupt_after_ticks(IDLE_POLL_TICKS);
        port_idle_until_interrupt();
    }
}

uintptr_t kel_hal_stdio_poll(uintptr_t flags) {
    return (flags & STDIO_POLL_READABLE) && serial_bytes_available() > 0 ? STDIO_POLL_READABLE : 0;
}
