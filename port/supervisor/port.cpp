// The board layer of the supervisor on the RTOS: main-thread priority, the
// tick clock (RTOS uptime at 10000 ticks/s scaled to 1/1024 s), the 1 ms tick
// timer, wake-ups of the main thread, the saved word, stack bounds, reboot.
#include "supervisor/port.h"

#include <zephyr/kernel.h>
#include <zephyr/sys/reboot.h>

#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"

namespace {

// RTOS ticks per second; the conversions below assume this rate.
constexpr int64_t RTOS_TICKS_PER_SECOND = 10000;
static_assert(CONFIG_SYS_CLOCK_TICKS_PER_SEC == RTOS_TICKS_PER_SECOND);
constexpr int MAIN_THREAD_PRIORITY = 14;
constexpr uint64_t NEVER = UINT64_MAX;

struct k_timer tick_timer;
struct k_event main_needed;
// Earliest wake-up requested since the last idle, in RTOS ticks since boot.
uint64_t next_timepoint = NEVER;

void tick_timer_expired(struct k_timer *timer) {
    (void)timer;
    supervisor_tick();
}

} // namespace

// Survives a warm reset: start-up code leaves the section alone.
__noinit uint32_t orrery_saved_word;

safe_mode_t port_init(void) {
    k_thread_priority_set(k_current_get(), K_PRIO_PREEMPT(MAIN_THREAD_PRIORITY));
    k_timer_init(&tick_timer, tick_timer_expired, nullptr);
    k_event_init(&main_needed);
    next_timepoint = NEVER;
    // A warm reset stops every timer and forgets pending interrupts; the
    // services' own state starts afresh with it.
    background_callback_init();
    supervisor_tick_init();
    return SAFE_MODE_NONE;
}

uint64_t port_get_raw_ticks(uint8_t *subticks) {
    int64_t all_subticks =
        k_uptime_ticks() * (PORT_TICKS_PER_SECOND * PORT_SUBTICKS_PER_TICK) / RTOS_TICKS_PER_SECOND;
    if (subticks != nullptr) {
        *subticks = static_cast<uint8_t>(all_subticks % PORT_SUBTICKS_PER_TICK);
    }
    return static_cast<uint64_t>(all_subticks / PORT_SUBTICKS_PER_TICK);
}

void port_enable_tick(void) {
    k_timer_start(&tick_timer, K_TICKS(10), K_TICKS(10));
}

void port_disable_tick(void) {
    k_timer_stop(&tick_timer);
}

void port_interrupt_after_ticks(uint32_t ticks) {
    // ticks < 2^32, so ticks * 10000 stays far inside 64 bits.
    uint64_t rtos_ticks = static_cast<uint64_t>(ticks) * RTOS_TICKS_PER_SECOND / PORT_TICKS_PER_SECOND;
    uint64_t now = static_cast<uint64_t>(k_uptime_ticks());
    uint64_t point = now + rtos_ticks < now ? NEVER : now + rtos_ticks;
    if (point < 1) {
        point = 0; // already passed
    }
    if (point < next_timepoint) {
        next_timepoint = point;
    }
}

void port_idle_until_interrupt(void) {
    k_timeout_t timeout =
        next_timepoint == NEVER ? K_FOREVER : K_TIMEOUT_ABS_TICKS(static_cast<int64_t>(next_timepoint));
    // Clears the event first, so a wake signalled before this point is not
    // remembered; callers always ask for a wake-up time first.
    k_event_wait(&main_needed, 1, true, timeout);
    next_timepoint = NEVER;
}

void port_wake_main_task(void) {
    k_event_post(&main_needed, 1);
}

uint32_t port_get_saved_word(void) {
    return orrery_saved_word;
}

void port_set_saved_word(uint32_t value) {
    orrery_saved_word = value;
}

uintptr_t port_stack_get_limit(void) {
    return k_current_get()->stack_info.start;
}

uintptr_t port_stack_get_top(void) {
    const struct _thread_stack_info &info = k_current_get()->stack_info;
    return info.start + info.size - info.delta;
}

void reset_cpu(void) {
    sys_reboot(SYS_REBOOT_WARM);
}

bool port_boot_button_pressed(void) {
    return false;
}
