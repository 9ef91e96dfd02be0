// Kernel time: tick counts, time-out values and absolute time points.
#pragma once

#include <stdint.h>
#include <stdbool.h>
#include <zephyr/autoconf.h>

typedef int64_t k_ticks_t;

// A time-out: a relative number of ticks, K_TICKS_FOREVER, or an absolute
// tick count encoded as -2 - ticks.
typedef struct {
    k_ticks_t ticks;
} k_timeout_t;

// A point in time in ticks since boot; 0 is "now/expired", UINT64_MAX "never".
typedef struct {
    uint64_t tick;
} k_timepoint_t;

#define K_TICKS_FOREVER ((k_ticks_t)-1)
#define Z_TICK_ABS(t) (K_TICKS_FOREVER - 1 - (t))

constexpr k_timeout_t z_timeout_ticks(k_ticks_t t) {
    return k_timeout_t{t};
}
constexpr k_ticks_t z_ceil_div64(int64_t n, int64_t d) {
    return (n + d - 1) / d;
}

#define K_NO_WAIT z_timeout_ticks(0)
#define K_FOREVER z_timeout_ticks(K_TICKS_FOREVER)
#define K_TICKS(t) z_timeout_ticks((k_ticks_t)(t) < 0 ? 0 : (k_ticks_t)(t))
#define K_NSEC(t) K_TICKS(z_ceil_div64((int64_t)(t)*CONFIG_SYS_CLOCK_TICKS_PER_SEC, 1000000000))
#define K_USEC(t) K_TICKS(z_ceil_div64((int64_t)(t)*CONFIG_SYS_CLOCK_TICKS_PER_SEC, 1000000))
#define K_MSEC(ms) K_TICKS(z_ceil_div64((int64_t)(ms)*CONFIG_SYS_CLOCK_TICKS_PER_SEC, 1000))
#define K_SECONDS(s) K_MSEC((int64_t)(s)*1000)
#define K_MINUTES(m) K_SECONDS((int64_t)(m)*60)
#define K_TIMEOUT_ABS_TICKS(t) z_timeout_ticks(Z_TICK_ABS((k_ticks_t)((t) < 0 ? 0 : (t))))
#define K_TIMEOUT_ABS_MS(t) K_TIMEOUT_ABS_TICKS(k_ms_to_ticks_ceil64(t))
#define K_TIMEOUT_EQ(a, b) ((a).ticks == (b).ticks)

constexpr int64_t k_ms_to_ticks_ceil64(int64_t ms) {
    return z_ceil_div64(ms * CONFIG_SYS_CLOCK_TICKS_PER_SEC, 1000);
}
constexpr int64_t k_ms_to_ticks_floor64(int64_t ms) {
    return ms * CONFIG_SYS_CLOCK_TICKS_PER_SEC / 1000;
}
constexpr int64_t k_us_to_ticks_ceil64(int64_t us) {
    return z_ceil_div64(us * CONFIG_SYS_CLOCK_TICKS_PER_SEC, 1000000);
}
constexpr int64_t k_ticks_to_ms_floor64(int64_t t) {
    return t * 1000 / CONFIG_SYS_CLOCK_TICKS_PER_SEC;
}
constexpr int64_t k_ticks_to_ms_ceil64(int64_t t) {
    return z_ceil_div64(t * 1000, CONFIG_SYS_CLOCK_TICKS_PER_SEC);
}
constexpr int64_t k_ticks_to_us_floor64(int64_t t) {
    return t * 1000000 / CONFIG_SYS_CLOCK_TICKS_PER_SEC;
}
constexpr uint32_t k_ticks_to_ms_floor32(int64_t t) {
    return (uint32_t)k_ticks_to_ms_floor64(t);
}

extern "C" {
// Current tick count since boot (monotonic, 64-bit).
int64_t sys_clock_tick_get(void);

// The point in time at which `timeout` expires, counted from now.
k_timepoint_t sys_timepoint_calc(k_timeout_t timeout);
// The time-out that remains until `timepoint` (K_NO_WAIT once it has passed).
k_timeout_t sys_timepoint_timeout(k_timepoint_t timepoint);
}

// -1, 0 or 1 as `a` is before, at or after `b`.
static inline int sys_timepoint_cmp(k_timepoint_t a, k_timepoint_t b) {
    return a.tick == b.tick ? 0 : (a.tick < b.tick ? -1 : 1);
}
static inline bool sys_timepoint_expired(k_timepoint_t timepoint) {
    return K_TIMEOUT_EQ(sys_timepoint_timeout(timepoint), K_NO_WAIT);
}
