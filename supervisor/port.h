// What the board layer provides to the shared supervisor: start-up, the raw
// tick clock and wake-ups of the main thread, the word that survives a warm
// reset, the stack bounds and the reboot. Implemented in port/supervisor/.
#ifndef ORRERY_SUPERVISOR_PORT_H
#define ORRERY_SUPERVISOR_PORT_H

#include <stddef.h>
#include <stdint.h>

#include "supervisor/shared/safe_mode.h"

// Time units: a tick is 1/1024 s, a subtick 1/32768 s (32 per tick).
constexpr uint32_t PORT_SUBTICKS_PER_TICK = 32;
constexpr uint32_t PORT_TICKS_PER_SECOND = 1024;

// Lowers the main thread to priority 14 and sets up the tick timer and the
// wake event. Returns the safe mode the port asks for (none on this board).
safe_mode_t port_init(void);

// Ticks since boot; stores the subtick within the current tick (0-31) when
// subticks is not null.
uint64_t port_get_raw_ticks(uint8_t *subticks);
// Start and stop the 1 ms tick timer (supervisor_tick runs on each expiry).
void port_enable_tick(void);
void port_disable_tick(void);
// Asks for a wake-up of the main thread after `ticks` ticks; the earliest
// request since the last idle wins.
void port_interrupt_after_ticks(uint32_t ticks);
// Sleeps the main thread until woken or the requested wake-up time passes.
void port_idle_until_interrupt(void);
// Wakes the main thread; callable from any context.
void port_wake_main_task(void);

// The word that survives a warm reset (undefined after power-up).
uint32_t port_get_saved_word(void);
void port_set_saved_word(uint32_t value);

// Lowest address of the current thread's stack, and its usable top.
uintptr_t port_stack_get_limit(void);
uintptr_t port_stack_get_top(void);

// Warm reboot. Does not return.
[[noreturn]] void reset_cpu(void);

// This board has no boot button the firmware can read.
bool port_boot_button_pressed(void);

#endif // ORRERY_SUPERVISOR_PORT_H
