// Hardware information: the device's unique ID and the cause of the last reset.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#define RESET_PIN (1u << 0)
#define RESET_SOFTWARE (1u << 1)
#define RESET_BROWNOUT (1u << 2)
#define RESET_POR (1u << 3)
#define RESET_WATCHDOG (1u << 4)
#define RESET_DEBUG (1u << 5)

extern "C" {
// Copies up to `length` bytes of the ID; returns the number copied.
[[nodiscard]] ssize_t hwinfo_get_device_id(uint8_t *buffer, size_t length);
[[nodiscard]] int hwinfo_get_reset_cause(uint32_t *cause);
int hwinfo_clear_reset_cause(void);
int hwinfo_get_supported_reset_cause(uint32_t *supported);
}
