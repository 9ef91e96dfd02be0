// Small utility macros of the RTOS (bit masks, array size, container_of, sizes).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifndef BIT
#define BIT(n) (1UL << (n))
#endif
#define BIT64(n) (1ULL << (n))
#define BIT_MASK(n) (BIT(n) - 1UL)
#define GENMASK(h, l) (((~0UL) - (1UL << (l)) + 1) & (~0UL >> (31 - (h))))
#define ARRAY_SIZE(array) (sizeof(array) / sizeof((array)[0]))
#define CONTAINER_OF(ptr, type, field) ((type *)(((char *)(ptr)) - offsetof(type, field)))
#define KB(x) ((x) << 10)
#define MB(x) (KB(x) << 10)
#define MIN(a, b) (((a) < (b)) ? (a) : (b))
#define MAX(a, b) (((a) > (b)) ? (a) : (b))
#define CLAMP(val, low, high) (((val) <= (low)) ? (low) : MIN(val, high))
#define ROUND_UP(x, align) \
    ((((unsigned long)(x) + ((unsigned long)(align)-1)) / (unsigned long)(align)) * (unsigned long)(align))
#define ROUND_DOWN(x, align) (((unsigned long)(x) / (unsigned long)(align)) * (unsigned long)(align))
#define DIV_ROUND_UP(n, d) (((n) + (d)-1) / (d))
#define IS_ENABLED(config) Z_IS_ENABLED_1(config)
#define Z_IS_ENABLED_1(config) Z_IS_ENABLED_2(_XXXX##config)
#define _XXXX1 _YYYY,
#define Z_IS_ENABLED_2(one_or_two_args) Z_IS_ENABLED_3(one_or_two_args 1, 0)
#define Z_IS_ENABLED_3(ignore_this, val, ...) val
#define STRINGIFY(s) Z_STRINGIFY(s)
#define Z_STRINGIFY(s) #s
#define ARG_UNUSED(x) (void)(x)
