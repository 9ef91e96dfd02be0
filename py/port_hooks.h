// The hooks the interpreter core calls and the layers above it supply: the
// supervisor (background work, safe mode, memory outside the heap) and the
// board layer (fatal error, console output and input). The core reaches those
// layers only through these declarations and includes none of their headers.
#ifndef KEL_PY_PORT_HOOKS_H
#define KEL_PY_PORT_HOOKS_H

#include <stddef.h>
#include <stdint.h>

// ---- background work (supervisor) ----

// Runs the pending background callbacks; called at the interpreter's safe
// points, by the print helper and in long native operations.
void background_callback_run_all(void);

// ---- safe mode (supervisor) ----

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

// ---- fatal error (board layer) ----

// Stops the firmware after an internal fault, reporting message on the
// board's log console. KEL_ASSERT (py/fault.h) ends here.
[[noreturn]] void port_fatal_error(const char *message);

// ---- memory outside the collected heap (supervisor) ----

// A block of at least size bytes, 8-byte aligned, or null (also for size 0).
// The DMA-capable flag makes no difference on this board (all RAM is
// DMA-capable).
void *port_malloc(size_t size, bool dma_capable);
// Gives a block back; null is ignored. A pointer that the allocator did not
// hand out stops the firmware (port_fatal_error).
void port_free(void *ptr);
// Resizes a block, moving it when needed; null ptr acts as port_malloc, size 0
// frees. Returns null (the old block intact) when the request cannot be met.
void *port_realloc(void *ptr, size_t size, bool dma_capable);
// The largest request that is guaranteed to succeed right now.
size_t port_heap_get_largest_free_size(void);

// ---- console (board layer) ----

// Console output with newline conversion; both fixed print sinks write
// through it.
void kel_hal_stdout_tx_strn_cooked(const char *str, size_t len);
// The next console input byte, waiting for it; -1 when the input has ended.
int kel_hal_stdin_rx_chr(void);
// Console input readiness for stream polls: the readable flag (1) when flags
// include it and input is waiting, else 0 (supplied by the supervisor's console).
uintptr_t kel_hal_stdio_poll(uintptr_t flags);

#endif // KEL_PY_PORT_HOOKS_H
