// The supervisor's time base (milliseconds since boot from the 1/1024 s tick
// clock), the reference-counted 1 ms tick and the per-tick background work,
// and sleeping that keeps background work going.
#ifndef ORRERY_SUPERVISOR_SHARED_TICK_H
#define ORRERY_SUPERVISOR_SHARED_TICK_H

#include <stdint.h>

// Milliseconds since boot: ticks * 1000 / 1024, rounded down; and its low 32 bits.
uint64_t supervisor_ticks_ms64(void);
uint32_t supervisor_ticks_ms32(void);
// The subtick clock (1/32768 s since boot): ticks * 32 + subtick.
uint64_t supervisor_subticks(void);

// Start-up: no tick users (the tick timer is stopped at every start).
void supervisor_tick_init(void);
// Reference-counted requests for the 1 ms tick: the timer runs while at least
// one user needs it.
void supervisor_enable_tick(void);
void supervisor_disable_tick(void);
// Number of users that currently need the tick.
uint32_t supervisor_tick_enable_count(void);

// The tick timer's expiry (interrupt context): counts down the file-system
// flush and queues supervisor_background_tick on the main thread.
void supervisor_tick(void);
// The per-tick work on the main thread: display refresh, file-system flush.
void supervisor_background_tick(void *data);

// Sleeps for ms milliseconds, running background work meanwhile. A pending
// exception (Ctrl-C, reload) ends the sleep early; the caller's next
// interpreter check raises it. A delay of 0 returns at once.
void kel_hal_delay_ms(uint32_t ms);

// Hooks of the services that run per tick. Their owners define them; until
// then these do nothing.
void filesystem_tick(void);
void filesystem_background(void);
void displayio_background(void);

#endif // ORRERY_SUPERVISOR_SHARED_TICK_H
