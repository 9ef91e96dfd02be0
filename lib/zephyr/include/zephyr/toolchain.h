// Compiler attributes the RTOS offers: section placement and the like.
#pragma once

// Memory that start-up code leaves alone: its contents survive a warm reset.
// The simulated board keeps this section across warm restarts and scrambles
// it at power-up.
#define __noinit __attribute__((section("orrery_noinit"), used))
#define __aligned(x) __attribute__((aligned(x)))
#define __packed __attribute__((packed))
#define __unused __attribute__((unused))
#define __weak __attribute__((weak))
#define FUNC_NORETURN __attribute__((noreturn))
#define ALWAYS_INLINE inline __attribute__((always_inline))
#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)
