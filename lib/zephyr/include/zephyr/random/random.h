// Random numbers: a fast generator and a cryptographically secure source.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {
uint32_t sys_rand32_get(void);
void sys_rand_get(void *dst, size_t len);
// 0, or -EIO when the entropy source fails.
[[nodiscard]] int sys_csrand_get(void *dst, size_t len);
}
