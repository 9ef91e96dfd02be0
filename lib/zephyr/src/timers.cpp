// Kernel timers and time points, shared by both back-ends: the calls over the
// back-end's active-timer list (timer_link/timer_unlink), which its tick or
// interrupt context fires.
#include <zephyr/kernel.h>

#include "kernel_core.h"

using namespace sim::detail;

extern "C" {

k_timepoint_t sys_timepoint_calc(k_timeout_t timeout) {
    if (timeout.ticks == K_TICKS_FOREVER) return {UINT64_MAX};
    if (timeout.ticks == 0) return {0};
    if (timeout.ticks < K_TICKS_FOREVER) return {static_cast<uint64_t>(Z_TICK_ABS(timeout.ticks))};
    return {static_cast<uint64_t>(now_ticks() + timeout.ticks)};
}

k_timeout_t sys_timepoint_timeout(k_timepoint_t timepoint) {
    if (timepoint.tick == UINT64_MAX) return K_FOREVER;
    if (timepoint.tick == 0) return K_NO_WAIT;
    int64_t left = static_cast<int64_t>(timepoint.tick) - now_ticks();
    return left > 0 ? K_TICKS(left) : K_NO_WAIT;
}

void k_timer_init(struct k_timer *timer, k_timer_expiry_t expiry_fn, k_timer_stop_t stop_fn) {
    CpuHold hold;
    // The record may be uninitialised memory: find it on the active list by
    // address instead of trusting its `linked` flag.
    timer_unlink(timer);
    *timer = {};
    timer->expiry_fn = expiry_fn;
    timer->stop_fn = stop_fn;
}

void k_timer_start(struct k_timer *timer, k_timeout_t duration, k_timeout_t period) {
    if (K_TIMEOUT_EQ(duration, K_FOREVER)) return;
    CpuHold hold;
    if (timer->linked) timer_unlink(timer);
    timer->status = 0;
    timer->period = (period.ticks > 0) ? period.ticks : 0;
    timer->next_tick = deadline_of(duration);
    timer_link(timer);
}

void k_timer_stop(struct k_timer *timer) {
    CpuHold hold;
    if (!timer->linked) return;
    timer_unlink(timer);
    if (timer->stop_fn) timer->stop_fn(timer);
}

uint32_t k_timer_status_get(struct k_timer *timer) {
    CpuHold hold;
    uint32_t status = timer->status;
    timer->status = 0;
    return status;
}

k_ticks_t k_timer_remaining_ticks(const struct k_timer *timer) {
    CpuHold hold;
    int64_t left = timer->next_tick - now_ticks();
    return timer->linked && left > 0 ? left : 0;
}

} // extern "C"
