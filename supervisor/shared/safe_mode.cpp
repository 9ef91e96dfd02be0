// Safe mode: the start-up decision with its window, the restart into safe
// mode through the saved word, and the explanation texts.
#include "supervisor/shared/safe_mode.h"

#include <stdint.h>

#include <zephyr/drivers/hwinfo.h>
#include <zephyr/kernel.h>
#include <zephyr/sys/printk.h>

#include "py/message.h"
#include "supervisor/port.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/status_led.h"
#include "supervisor/shared/tick.h"

// Carries a safe-mode reason across a reset in the port's saved word and turns it back into a
// decision at start-up. A restart writes marker and reason, then resets the CPU; the start-up
// check reads the word first and opens the timed window only if it holds no request. During the
// window the word itself is armed, so a plain reset needs no other detection. The reason in force
// stays in a static that the restart path consults to avoid looping, and the message printer picks
// its wording from the reason it is given.
safe_mode_reset_hook_t safe_mode_reset_hook = nullptr;

namespace {

uint8_t _safe_mode = SAFE_MODE_NONE;

constexpr uint32_t WINDOW_COLOR = 0x303000; // yellow
constexpr uint64_t BLINK_PERIOD_MS = 250;
constexpr uint64_t BLINK_LIT_MS = 125;
constexpr uint32_t DEFAULT_WINDOW_MS = 1000;

// The window length from "ORRERY_SAFE_MODE_DELAY" (seconds, may be fractional).
uint32_t window_ms(void) {
    // Stays at one second unless the settings call stores another value.
    float seconds = 1.0f;
    settings_get_float("ORRERY_SAFE_MODE_DELAY", &seconds);
    // Written as a negated range test so that NaN, which fails every comparison, also falls back
    // to the default along with negative values.
    if (!(seconds >= 0.0f && seconds <= 4294967296.0f)) {
        return DEFAULT_WINDOW_MS;
    }
    // 0.5 gives 500 ms and 0 closes the window on the first pass. Large values are clamped before
    // the cast, since converting a float beyond the range of uint32_t is undefined.
    float ms = seconds * 1000.0f;
    return ms >= 4294967295.0f ? UINT32_MAX : static_cast<uint32_t>(ms);
}

} // namespace

safe_mode_t get_safe_mode(void) {
    return static_cast<safe_mode_t>(_safe_mode);
}

void set_safe_mode(safe_mode_t reason) {
    _safe_mode = static_cast<uint8_t>(reason);
}

safe_mode_t wait_for_safe_mode_reset(void) {
    uint32_t saved = port_get_saved_word();
    // 0xAD0011AF yields 0x11, and masking it leaves 0xAD0000AF, the marker. A word with the marker
    // but a zero reason is no request and goes on to the window.
    safe_mode_t requested = static_cast<safe_mode_t>((saved >> 8) & 0xFF);
    if ((saved & SAFE_MODE_SAVED_WORD_MASK) == SAFE_MODE_SAVED_WORD_MARKER && requested != SAFE_MODE_NONE) {
        // Only the reason bits need to go: the marker stays, and the following reset does not find
        // the same request again.
        port_set_saved_word(saved & SAFE_MODE_SAVED_WORD_MASK); // the request is consumed
        set_safe_mode(requested);
        return requested;
    }
    set_safe_mode(SAFE_MODE_NONE);
    uint32_t cause = 0;
    if (hwinfo_get_reset_cause(&cause) != 0) {
        cause = 0; // no cause known: treat as a power-up
    }
    // Leaves before the word is armed, so these restarts neither delay the start nor change the
    // saved word.
    if (cause & (RESET_BROWNOUT | RESET_WATCHDOG | RESET_DEBUG)) {
        return SAFE_MODE_NONE;
    }
    // From here until the window closes, a reset leads to SAFE_MODE_USER.
    port_set_saved_word(SAFE_MODE_SAVED_WORD_MARKER | (SAFE_MODE_USER << 8));
    status_led_init();
    uint64_t length = window_ms();
    uint64_t start = supervisor_ticks_ms64();
    bool pressed = false;
    for (;;) {
        uint64_t elapsed = supervisor_ticks_ms64() - start;
        if (elapsed >= length) {
            break;
        }
        // While the button is held each pass restarts the window, so it closes one second after
        // the last pass that saw it down, whatever length was configured. The LED then stays lit,
        // because blinking is skipped once pressed is set.
        if (port_boot_button_pressed()) {
            pressed = true;
            new_status_color(WINDOW_COLOR);
            start = supervisor_ticks_ms64();
            length = DEFAULT_WINDOW_MS;
            continue;
        }
        if (!pressed) {
            bool lit = elapsed % BLINK_PERIOD_MS < BLINK_LIT_MS;
            new_status_color(lit ? WINDOW_COLOR : 0);
        }
        // Sleep until the next change of the LED or the end of the window.
        uint64_t next = elapsed - elapsed % BLINK_LIT_MS + BLINK_LIT_MS;
        // At 130 ms the next edge is 130 - 5 + 125 = 250 ms; a 200 ms window cuts that to 200.
        if (next > length) {
            next = length;
        }
        // Converts milliseconds to ticks of 1/1024 s. The division rounds down, so one tick is
        // added to avoid waking before the edge: 120 ms becomes 122 + 1 = 123 ticks.
        port_interrupt_after_ticks(static_cast<uint32_t>((next - elapsed) * 1024 / 1000 + 1));
        port_idle_until_interrupt();
    }
    new_status_color(0);
    status_led_deinit();
    if (pressed) {
        return SAFE_MODE_USER;
    }
    // Disarms the window by putting the earlier word back; otherwise a reset during normal running
    // would lead to SAFE_MODE_USER.
    port_set_saved_word(saved);
    return SAFE_MODE_NONE;
}

void safe_mode_on_next_reset(safe_mode_t reason) {
    port_set_saved_word(SAFE_MODE_SAVED_WORD_MARKER | (static_cast<uint32_t>(reason) << 8));
}

void reset_into_safe_mode(safe_mode_t reason) {
    if (safe_mode_reset_hook != nullptr) {
        safe_mode_reset_hook(reason);
    }
    // Both values must lie above SAFE_MODE_BROWNOUT. From a normal run, or for a reason up to that
    // value, the restart still takes place.
    if (_safe_mode > SAFE_MODE_BROWNOUT && reason > SAFE_MODE_BROWNOUT) {
        // Already in a real safe mode: a restart would only loop.
        printk("Already in safe mode\n");
        printk("Reason: %d\n", static_cast<int>(reason));
        printk("Current safe mode: %d\n", static_cast<int>(_safe_mode));
        for (;;) {
            k_sleep(K_FOREVER);
        }
    }
    // The word has to be written before the reset, as it is what hands the reason to the next
    // start.
    safe_mode_on_next_reset(reason);
    reset_cpu();
}

namespace {

// Values without a case of their own, SAFE_MODE_NONE included, get the "Unknown reason." text.
kel_rom_error_text_t reason_message(safe_mode_t reason) {
    switch (reason) {
        case SAFE_MODE_BROWNOUT:
            return KEL_ERROR_TEXT("The power dipped. Make sure you are providing enough power.");
        case SAFE_MODE_FLASH_WRITE_FAIL:
            return KEL_ERROR_TEXT("Failed to write internal flash.");
        case SAFE_MODE_GC_ALLOC_OUTSIDE_VM:
            return KEL_ERROR_TEXT("Heap allocation when VM not running.");
        case SAFE_MODE_HARD_FAULT:
            return KEL_ERROR_TEXT("Fault detected by hardware.");
        case SAFE_MODE_INTERRUPT_ERROR:
            return KEL_ERROR_TEXT("Interrupt error.");
        case SAFE_MODE_MANUAL:
            return KEL_ERROR_TEXT("The safe mode was requested by hand.");
        case SAFE_MODE_NLR_JUMP_FAIL:
            return KEL_ERROR_TEXT("A non-local return found no handler.");
        case SAFE_MODE_NO_ORRERY:
            return KEL_ERROR_TEXT("The internal file system could not be mounted or created.");
        case SAFE_MODE_NO_HEAP:
            return KEL_ERROR_TEXT("There was not enough memory for the heap or the Python stack.");
        case SAFE_MODE_PROGRAMMATIC:
            return KEL_ERROR_TEXT("The program asked for safe mode with microcontroller.on_next_reset().");
        case SAFE_MODE_SAFEMODE_PY_ERROR:
            return KEL_ERROR_TEXT("Error in safemode.py.");
        case SAFE_MODE_SDK_FATAL_ERROR:
            return KEL_ERROR_TEXT("Fatal error in the board's software.");
        case SAFE_MODE_STACK_OVERFLOW:
            return KEL_ERROR_TEXT("The stack overflowed. Increase the stack size.");
        case SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO:
            return KEL_ERROR_TEXT("A USB boot device must be the first interface.");
        case SAFE_MODE_USB_TOO_MANY_ENDPOINTS:
            return KEL_ERROR_TEXT("USB devices need more endpoints than are available.");
        case SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES:
            return KEL_ERROR_TEXT("USB devices specify too many interface names.");
        case SAFE_MODE_USER:
            return KEL_ERROR_TEXT("The reset button was pressed while booting.");
        case SAFE_MODE_WATCHDOG:
            return KEL_ERROR_TEXT("The watchdog timer expired.");
        default:
            return KEL_ERROR_TEXT("Unknown reason.");
    }
}

// Reasons the user caused or can fix; the others are internal failures.
bool user_reason(safe_mode_t reason) {
    // A new reason needs an entry here as well as in reason_message if the user can act on it;
    // unlisted ones are presented as internal problems with a request to file an issue.
    switch (reason) {
        case SAFE_MODE_BROWNOUT:
        case SAFE_MODE_NO_ORRERY:
        case SAFE_MODE_PROGRAMMATIC:
        case SAFE_MODE_STACK_OVERFLOW:
        case SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO:
        case SAFE_MODE_USB_TOO_MANY_ENDPOINTS:
        case SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES:
        case SAFE_MODE_USER:
        case SAFE_MODE_WATCHDOG:
            return true;
        default:
            return false;
    }
}

// Ends the line separately, so the reason texts carry no newline themselves.
void write_line(kel_rom_error_text_t message) {
    serial_write_compressed(message);
    serial_write_compressed(KEL_ERROR_TEXT("\n"));
}

} // namespace

void print_safe_mode_message(safe_mode_t reason) {
    if (reason == SAFE_MODE_NONE) {
        return;
    }
    write_line(KEL_ERROR_TEXT("You are in safe mode because:"));
    if (user_reason(reason)) {
        write_line(reason_message(reason));
    } else {
        write_line(KEL_ERROR_TEXT("Orrery ran into an internal problem:"));
        write_line(reason_message(reason));
        write_line(KEL_ERROR_TEXT("Please file an issue with your program and how you started it."));
    }
    write_line(KEL_ERROR_TEXT("Press reset to leave safe mode."));
}
