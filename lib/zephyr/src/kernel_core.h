// The processor model that the kernel objects and the disk registry are
// written against, shared by both back-ends of the board (the host simulation
// and the emulated Cortex-M33). Portable: no host headers.
#pragma once

#include <stdint.h>

#include <zephyr/kernel.h>

namespace sim::detail {

// Take / give back the processor (recursive per thread): interrupt handlers
// cannot run while it is held.
void cpu_enter();
void cpu_exit();

enum class Wake { Notified, Timeout, Reboot };
// With the processor held: wait for a kernel state change or until the tick
// `deadline` (INT64_MAX: none). Gives the processor up while waiting.
Wake cpu_wait(int64_t deadline);
// Any kernel object changed: wake waiters. Call with the processor held.
void kernel_changed();

// Ticks since boot; deadline (absolute tick, INT64_MAX = forever) of a time-out.
int64_t now_ticks();
int64_t deadline_of(k_timeout_t timeout);

// The back-end's list of active timers: timer_link adds a started timer (its
// next_tick set), unlink removes one (a timer not on the list is left alone).
void timer_link(struct k_timer *timer);
void timer_unlink(struct k_timer *timer);

// Main-thread reboot (does not return): releases the processor and restarts
// the firmware entry. Checked by blocking calls when a reboot was requested
// from another context.
[[noreturn]] void reboot_now();
bool reboot_pending_for_me();

// The disk registry forgets its disks at a warm reboot.
void disk_reset();

// Scoped processor hold for driver code that never longjmps past it.
struct CpuHold {
    CpuHold() { cpu_enter(); }
    ~CpuHold() { cpu_exit(); }
    CpuHold(const CpuHold &) = delete;
    CpuHold &operator=(const CpuHold &) = delete;
};

} // namespace sim::detail
