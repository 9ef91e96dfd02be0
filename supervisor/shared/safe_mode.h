// Safe-mode reasons and the restart into safe mode.
#ifndef ORRERY_SUPERVISOR_SHARED_SAFE_MODE_H
#define ORRERY_SUPERVISOR_SHARED_SAFE_MODE_H

typedef enum {
    SAFE_MODE_NONE = 0,
    SAFE_MODE_BROWNOUT = 1,
    SAFE_MODE_FLASH_WRITE_FAIL = 2,
    SAFE_MODE_GC_ALLOC_OUTSIDE_VM = 3,
    SAFE_MODE_HARD_FAULT = 4,
    SAFE_MODE_INTERRUPT_ERROR = 5,
    SAFE_MODE_MANUAL = 6,
    SAFE_MODE_NLR_JUMP_FAIL = 7,
    SAFE_MODE_NO_ORRERY = 8,
    SAFE_MODE_NO_HEAP = 9,
    SAFE_MODE_PROGRAMMATIC = 10,
    SAFE_MODE_SAFEMODE_PY_ERROR = 11,
    SAFE_MODE_SDK_FATAL_ERROR = 12,
    SAFE_MODE_STACK_OVERFLOW = 13,
    SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO = 14,
    SAFE_MODE_USB_TOO_MANY_ENDPOINTS = 15,
    SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES = 16,
    SAFE_MODE_USER = 17,
    SAFE_MODE_WATCHDOG = 18,
} safe_mode_t;

// Restarts the board into safe mode with the given reason. Does not return.
[[noreturn]] void reset_into_safe_mode(safe_mode_t reason);

// Called first by reset_into_safe_mode when set; a test points it at a
// function that leaves by longjmp. If it returns, the restart goes on.
typedef void (*safe_mode_reset_hook_t)(safe_mode_t reason);
extern safe_mode_reset_hook_t safe_mode_reset_hook;

// Stops the firmware after an internal fault, reporting message on the
// board's log console. The board layer provides the real one; the default
// writes the message to the standard error stream and aborts.
[[noreturn]] void port_fatal_error(const char *message);

#endif  // ORRERY_SUPERVISOR_SHARED_SAFE_MODE_H
