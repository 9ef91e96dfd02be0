// The supervisor: start-up of the board services, the boot script, and the
// main loop between running the code file, waiting for the user, and the
// prompt. Every run of Python is one VM run (vm_session.cpp).
#include "port/main.h"

#include "port/board_hooks.h"
#include "port/boot_script.h"
#include "port/run_files.h"
#include "port/vm_session.h"
#include "py/message.h"
#include "py/print.h"
#include "py/runtime.h"
#include "shared/runtime/pyexec.h"
#include "shared/runtime/pyexec_repl.h"
#include "shared/runtime/run_state.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/flash.h"
#include "supervisor/shared/next_code.h"
#include "supervisor/shared/port_heap.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/status_led.h"
#include "supervisor/shared/tick.h"

// Brings the board up once, then alternates between running a code file, waiting for the user and
// running the prompt. The loop in orrery_main repeats run_code_py until it returns false, then
// calls run_prompt, whose exit code picks the next step. maybe_run_list leaves each file's outcome
// in _exec_result, which the status text, the LED pattern of the wait and the choice about the
// next-code request read afterwards. Both kinds of run open with start_kel and close with
// cleanup_after_vm, so no Python object may be kept from one to the next.
pyexec_result_t _exec_result;

namespace {

// Either bit in the prompt's exit code sends the main loop back to the code file.
constexpr int kExitMask = RESULT_SYSTEM_EXIT | RESULT_RELOAD;
const char kClearLine[] = "\x1b[2K\x1b[0G";

// Order is priority: with both code.txt and code.py present, code.txt runs. run_code_py passes the
// count 4 by hand, so a name added here needs that number changed too.
const char *const supported_filenames[] = {"code.txt", "code.py", "main.py", "main.txt"};
// Tried only when no name above was found; the count 8 is likewise written at the call.
const char *const double_extension_filenames[] = {
    "code.txt.py",
    "code.py.txt",
    "code.txt.txt",
    "code.py.py",
    "main.txt.py",
    "main.py.txt",
    "main.txt.txt",
    "main.py.py",
};
const char *const repl_hook_filenames[] = {"repl.py"};

// Blinks of the status LED while waiting.
constexpr uint32_t kBlinkPeriodMs = 400;
// The lit part opens each period: with two blinks the LED is on at 0-100 ms and 400-500 ms, then
// dark until the cycle restarts after 5800 ms.
constexpr uint32_t kBlinkLitMs = 100;
constexpr uint32_t kBlinkPauseMs = 5000;
// How often the wait after a run looks whether a pending auto-reload is ready.
constexpr uint32_t kReloadPollMs = 10;
constexpr uint32_t kColorPromptStart = 0x303030;
constexpr uint32_t kColorException = 0x300000;
constexpr uint32_t kColorSafeMode = 0x303000;
constexpr uint32_t kColorDone = 0x003000;

// Null while nothing runs. It borrows the caller's string, so it is cleared as soon as the run
// returns.
const char *_current_executing_filename = nullptr;

void write_message(kel_rom_error_text_t message) {
    serial_write_compressed(message);
}

} // namespace

// Runs the first name that exists. The return value tells whether a file was found, not whether it
// succeeded; the outcome is in _exec_result, which is reset even when nothing is found.
bool maybe_run_list(const char *const *filenames, size_t count) {
    _exec_result.return_code = 0;
    _exec_result.exception = KEL_OBJ_NULL;
    _exec_result.exception_line = 0;
    const char *found = nullptr;
    for (size_t i = 0; i < count && found == nullptr; i++) {
        if (run_files_is_file(filenames[i])) {
            found = filenames[i];
        }
    }
    if (found == nullptr) {
        _current_executing_filename = nullptr;
        return false;
    }
    _current_executing_filename = found;
    serial_write(kClearLine);
    kel_print_str(&kel_plat_print, found);
    write_message(KEL_ERROR_TEXT(" output:\n"));
    supervisor_status_bar_update();
    pyexec_file(found, &_exec_result);
    // Cleared before the second status bar update, so that supervisor_execution_status reports the
    // outcome instead of the file name.
    _current_executing_filename = nullptr;
    supervisor_status_bar_update();
    return true;
}

void supervisor_execution_status(void) {
    if (_current_executing_filename != nullptr) {
        // A running name takes precedence over any stored result.
        serial_write(_current_executing_filename);
    } else if (_exec_result.return_code == RESULT_EXCEPTION && _exec_result.exception_line > 0 &&
        _exec_result.exception != KEL_OBJ_NULL) {
        kel_printf(&kel_plat_print, "%d@%s %q", (int)_exec_result.exception_line,
            _exec_result.exception_filename, kel_obj_get_type_qstr(_exec_result.exception));
    } else {
        write_message(KEL_ERROR_TEXT("Done"));
    }
}

namespace {

// The LED pattern of the wait: `blinks` short flashes, then a long pause.
struct blinker_t {
    uint32_t color;
    uint32_t blinks;
    // Start of the current cycle; all phases are measured from it.
    uint64_t start_ms;
    // True exactly while the LED is initialised by this pattern, which keeps init and deinit calls
    // paired.
    bool lit;
};

// Advances the pattern; returns the milliseconds until its next change.
uint32_t blink_step(blinker_t *b) {
    uint64_t now = supervisor_ticks_ms64();
    uint64_t d = now - b->start_ms;
    // Two blinks give an active span of 800 ms.
    uint64_t active = (uint64_t)b->blinks * kBlinkPeriodMs;
    if (d > active + kBlinkPauseMs) {
        // Restarting from now, rather than adding one cycle length, means a long delay in
        // background work causes no burst of catch-up blinks.
        b->start_ms = now;
        d = 0;
    }
    if (d < active) {
        // At d = 450 the phase is 50, so the LED is lit and 50 ms remain; at d = 500 the phase is
        // 100, so it goes dark for 300 ms.
        uint32_t phase = (uint32_t)(d % kBlinkPeriodMs);
        bool want_lit = phase < kBlinkLitMs;
        if (want_lit && !b->lit) {
            status_led_init();
            new_status_color(b->color);
            b->lit = true;
        } else if (!want_lit && b->lit) {
            new_status_color(0);
            status_led_deinit();
            b->lit = false;
        }
        return want_lit ? kBlinkLitMs - phase : kBlinkPeriodMs - phase;
    }
    // A late call can land in the pause without having seen the dark part of the last blink, so
    // the LED may still be on.
    if (b->lit) {
        new_status_color(0);
        status_led_deinit();
        b->lit = false;
    }
    // The restart test above is a strict comparison, so the extra millisecond carries the next
    // call past the boundary. With one blink, d = 5400 returns 1 and d = 5401 starts a new cycle.
    return (uint32_t)(b->start_ms + active + kBlinkPauseMs - now) + 1;
}

void print_waiting_text(safe_mode_t safe_mode) {
    serial_write(kClearLine);
    if (autoreload_is_enabled()) {
        write_message(KEL_ERROR_TEXT("Auto-reload is on: saving a file over USB runs it again.\n"));
    } else {
        write_message(KEL_ERROR_TEXT("Auto-reload is off.\n"));
    }
    if (safe_mode != SAFE_MODE_NONE) {
        write_message(KEL_ERROR_TEXT("Safe mode: the saved code is not run.\n"));
    }
    print_safe_mode_message(safe_mode);
    serial_write("\r\n");
    write_message(KEL_ERROR_TEXT("Press any key for the prompt, or Ctrl-D to run the code again.\n"));
}

// Waits after a code run: background work, auto-reload, the console. Returns
// true to run code again, false to start the prompt. Adds sticky_on_reload to
// *situation when an auto-reload ended the wait.
bool wait_for_user(safe_mode_t safe_mode, uint8_t *situation) {
    blinker_t blink = {kColorDone, 1, supervisor_ticks_ms64(), false};
    // An exception outranks safe mode in the choice of colour and blink count.
    if (_exec_result.return_code == RESULT_EXCEPTION) {
        blink.color = kColorException;
        blink.blinks = 2;
    } else if (safe_mode != SAFE_MODE_NONE) {
        blink.color = kColorSafeMode;
        blink.blinks = 3;
    }
    bool prompt_printed = false;
    bool run_again = false;
    for (;;) {
        background_callback_run_all();
        // Tested before the console, so a ready auto-reload wins over a key that is already
        // queued.
        if (autoreload_ready()) {
            autoreload_reset();
            *situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
            run_again = true;
            break;
        }
        // While an auto-reload is pending, keys stay in the queue and do not end the wait.
        if (serial_connected() && serial_bytes_available() != 0 && !autoreload_pending()) {
            char c = serial_read();
            // The key is consumed here and does not reach the prompt. Only Ctrl-D (0x04) asks for
            // another run; any other key leaves run_again false.
            if (c == 0x04) {
                supervisor_set_run_reason(RUN_REASON_REPL_RELOAD);
                run_again = true;
            }
            break;
        }
        if (!prompt_printed && serial_connected() && !autoreload_pending()) {
            print_waiting_text(safe_mode);
            prompt_printed = true;
        }
        // Losing the connection clears the flag, so a console that connects later gets the text
        // again.
        prompt_printed = prompt_printed && serial_connected();
        uint32_t sleep_ms = blink_step(&blink);
        // A pending auto-reload becomes ready by time alone, with no event to
        // wake the loop: look again soon rather than after a long blink pause.
        if (autoreload_pending() && sleep_ms > kReloadPollMs) sleep_ms = kReloadPollMs;
        if (sleep_ms != 0) {
            // Idling forgets the requested wake-up time when it returns, so the time is set anew
            // before every sleep.
            port_interrupt_after_ticks(sleep_ms);
            port_idle_until_interrupt();
        }
    }
    // The wait can end in the middle of a blink; the LED must be released before the next run or
    // prompt uses it.
    if (blink.lit) {
        new_status_color(0);
        status_led_deinit();
    }
    return run_again;
}

// Runs the next-code request's file, if it names one; false when none ran.
bool run_requested_file(uint8_t *options) {
    supervisor_next_code_info_t *info = next_code_configuration;
    if (info == nullptr) {
        *options = 0;
        return false;
    }
    // Cleared before the run, so that a request carrying this bit afterwards can be told from the
    // one being served now. run_code_py relies on this when it decides what to keep.
    info->options &= (uint8_t)~SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
    *options = info->options;
    // A request without a file name still delivers its options, and the caller goes on to the
    // standard names.
    if (info->filename[0] == '\0') {
        return false;
    }
    // Must come before the lookup, because a relative file name is resolved against the current
    // directory.
    if (info->working_directory != nullptr) {
        run_files_chdir(info->working_directory);
    }
    const char *const list[] = {info->filename};
    if (maybe_run_list(list, 1)) {
        return true;
    }
    kel_print_str(&kel_plat_print, info->filename);
    write_message(KEL_ERROR_TEXT(" was not found.\n"));
    return false;
}

} // namespace

// Runs the code file unless safe mode or a pending auto-reload forbids it, then normally waits for
// the user. Returns true to be called again and false to move on to the prompt. `situation`
// collects how the run ended, for the decision about the next-code request at the end.
bool run_code_py(safe_mode_t safe_mode) {
    uint8_t situation = SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
    bool skip_wait = false;
    bool run_again = false;

    if (safe_mode == SAFE_MODE_NONE) {
        run_files_flush();
    }
    if (safe_mode == SAFE_MODE_NONE && !autoreload_pending()) {
        start_kel(SAFE_MODE_NONE);
        usb_setup_with_vm();
        uint8_t options = 0;
        bool found = run_requested_file(&options);
        if (!found) {
            found = maybe_run_list(supported_filenames, 4);
            if (!found && maybe_run_list(double_extension_filenames, 8)) {
                // Appears after the program's own output, since maybe_run_list returns only when
                // the file has finished.
                write_message(KEL_ERROR_TEXT("Warning: the code file name has two extensions.\n"));
            }
        }
        int r = _exec_result.return_code;
        if ((r & RESULT_RELOAD) && supervisor_get_run_reason() == RUN_REASON_AUTO_RELOAD) {
            write_message(KEL_ERROR_TEXT("\nStopped by auto-reload; running again soon.\n"));
        } else {
            write_message(KEL_ERROR_TEXT("\nCode done running.\n"));
        }
        // The exception is handed to the cleanup and then forgotten, so nothing later touches an
        // object of a VM that has ended. The return code was copied to r and stays usable.
        cleanup_after_vm(_exec_result.exception);
        _exec_result.exception = KEL_OBJ_NULL;

        if (r & RESULT_RELOAD) {
            situation = SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET | SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
            // After an auto-reload stop this is false, which leads into wait_for_user; that
            // returns true once the reload is ready. Other reload reasons run again at once.
            run_again = supervisor_get_run_reason() != RUN_REASON_AUTO_RELOAD;
        } else if (r == RESULT_OK) {
            situation = SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET | SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS;
            // Without a next-code request options is 0, so a plain success ends in the wait.
            run_again = (options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS) != 0;
        } else {
            situation = SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET | SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR;
            run_again = (options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR) && !(r & RESULT_DEEP_SLEEP);
        }
        // A system exit overrides the choices above and goes straight to the prompt, without the
        // wait.
        if (r & RESULT_SYSTEM_EXIT) {
            skip_wait = true;
            run_again = false;
        } else if (run_again) {
            skip_wait = true;
        }
    }
    if (!skip_wait) {
        run_again = wait_for_user(safe_mode, &situation);
    }
    // situation always contains NEWLY_SET, so a request with that bit survives. An older one
    // survives only if one of its sticky options matches how the run or wait ended.
    if (next_code_configuration != nullptr && (situation & next_code_configuration->options) == 0) {
        supervisor_clear_next_code();
    }
    return run_again;
}

namespace {

// One run of the prompt; returns its exit code.
int run_prompt(safe_mode_t safe_mode) {
    run_files_flush();
    start_kel(safe_mode);
    usb_setup_with_vm();
    // Held until after the cleanup below, so that saving a file does not end a prompt session.
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL);
    if (safe_mode == SAFE_MODE_NONE) {
        maybe_run_list(repl_hook_filenames, 1);
    }
    status_led_init();
    new_status_color(kColorPromptStart);
    status_led_deinit();
    int exit_code;
    if (pyexec_mode_kind == PYEXEC_MODE_RAW_REPL) {
        supervisor_status_bar_suspend();
        exit_code = pyexec_raw_repl();
        supervisor_status_bar_resume();
    } else {
        _current_executing_filename = "REPL";
        supervisor_status_bar_update();
        exit_code = pyexec_friendly_repl();
        _current_executing_filename = nullptr;
        supervisor_status_bar_update();
    }
    // The sentinel stands where a code run passes its exception; the prompt has none to hand over.
    cleanup_after_vm(KEL_OBJ_SENTINEL);
    status_led_init();
    new_status_color(0);
    status_led_deinit();
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);
    supervisor_set_run_reason(RUN_REASON_REPL_RELOAD);
    return exit_code;
}

} // namespace

int orrery_main(void) {
    // Comes first because port_init sets up the timer and the wake-up event that later waits
    // depend on; its result is the initial safe mode.
    set_safe_mode(port_init());
    reset_all_pins();
    port_heap_init();
    // What lived in the last start's outside-heap pool is gone, as RAM is
    // after a reset: the traceback text, the next-code request, and the
    // flash's write-back cache (unwritten blocks are lost as at a power cut).
    supervisor_next_code_start();
    supervisor_flash_reset();
    serial_early_init();
    // The serial console comes up with USB, after the boot script; a warm
    // restart of the simulated board keeps the last start's console state,
    // so nothing may reach it before then.
    serial_console_write_disable(true);
    serial_write(kClearLine);
    supervisor_status_bar_init();

    // Creating a volume is allowed only outside safe mode. A failed mount switches to safe mode,
    // which also skips the reset wait, auto-reload and the code file.
    if (!run_files_init(get_safe_mode() == SAFE_MODE_NONE, false)) {
        set_safe_mode(SAFE_MODE_NO_ORRERY);
    }
    if (get_safe_mode() == SAFE_MODE_NONE) {
        set_safe_mode(wait_for_safe_mode_reset());
    }
    common_hal_displayio_auto_primary_display();
    serial_write(kClearLine);

    supervisor_set_run_reason(RUN_REASON_STARTUP);
    if (get_safe_mode() == SAFE_MODE_NONE) {
        autoreload_enable();
    }
    run_files_start_workflow();
    run_boot_py(get_safe_mode());

    // Follows the boot script because usb_init fixes the set of USB functions that the script may
    // still change.
    usb_init();
    serial_console_write_disable(false);
    serial_init();
    supervisor_status_bar_request_update(true);

    // Makes the first pass run the code file as if a prompt had just exited; first_pass suppresses
    // the "soft reboot" line.
    int exit_code = RESULT_SYSTEM_EXIT;
    bool first_pass = true;
    for (;;) {
        safe_mode_t safe_mode = get_safe_mode();
        if (exit_code & kExitMask) {
            if (!first_pass) {
                write_message(KEL_ERROR_TEXT("\nsoft reboot\n"));
            }
            first_pass = false;
            // In raw mode the code file is skipped and the prompt starts directly.
            if (pyexec_mode_kind != PYEXEC_MODE_RAW_REPL) {
                while (run_code_py(safe_mode)) {
                    write_message(KEL_ERROR_TEXT("\nsoft reboot\n"));
                }
            }
        } else if (exit_code != 0) {
            // A nonzero code without either mask bit shuts the firmware down; 0 only starts a
            // fresh prompt.
            break;
        }
        first_pass = false;
        exit_code = run_prompt(safe_mode);
    }
    kel_deinit();
    return 0;
}
