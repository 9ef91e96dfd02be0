// GPIO driver API: pin configuration, raw and logical port access, pin
// interrupts and callbacks. Pins are numbered within their port (0-29 on gpio0).
#pragma once

#include <errno.h>
#include <stdint.h>
#include <zephyr/device.h>
#include <zephyr/sys/util.h>

// Gives firmware pin-level access to a GPIO port in two views: raw electrical levels, and logical
// levels in which an active-low pin reads 1 while its line is low. The raw port functions are
// implemented by the driver; the inline helpers build the logical view on them by XORing with the
// invert mask at the start of the port's driver data. The single-pin helpers reduce to port-wide
// operations on a one-bit mask, and the _dt helpers unpack a pin description and forward to these.
// A pin is configured before its logical level is used, since the invert mask records which pins
// were configured active-low.
typedef uint8_t gpio_pin_t;
typedef uint32_t gpio_flags_t;
typedef uint32_t gpio_port_pins_t;
typedef uint32_t gpio_port_value_t;

/* configuration flags */
#define GPIO_ACTIVE_HIGH (0u << 0)
#define GPIO_ACTIVE_LOW (1u << 0)
#define GPIO_SINGLE_ENDED (1u << 1)
#define GPIO_LINE_OPEN_DRAIN (1u << 2)
// Zero, so it cannot be tested with a mask: push-pull is the absence of GPIO_SINGLE_ENDED.
#define GPIO_PUSH_PULL (0u << 1)
#define GPIO_OPEN_DRAIN (GPIO_SINGLE_ENDED | GPIO_LINE_OPEN_DRAIN)
// Differs from open drain only by the missing GPIO_LINE_OPEN_DRAIN bit, so telling the two apart
// takes both bits.
#define GPIO_OPEN_SOURCE (GPIO_SINGLE_ENDED)
#define GPIO_PULL_UP (1u << 4)
#define GPIO_PULL_DOWN (1u << 5)
#define GPIO_INPUT (1u << 16)
#define GPIO_OUTPUT (1u << 17)
#define GPIO_OUTPUT_INIT_LOW (1u << 18)
#define GPIO_OUTPUT_INIT_HIGH (1u << 19)
#define GPIO_OUTPUT_INIT_LOGICAL (1u << 20)
#define GPIO_DISCONNECTED 0u
#define GPIO_OUTPUT_LOW (GPIO_OUTPUT | GPIO_OUTPUT_INIT_LOW)
#define GPIO_OUTPUT_HIGH (GPIO_OUTPUT | GPIO_OUTPUT_INIT_HIGH)
// The LOW and HIGH bits here name a logical level because GPIO_OUTPUT_INIT_LOGICAL is set; on an
// active-low pin, inactive therefore means a high line.
#define GPIO_OUTPUT_INACTIVE (GPIO_OUTPUT | GPIO_OUTPUT_INIT_LOW | GPIO_OUTPUT_INIT_LOGICAL)
#define GPIO_OUTPUT_ACTIVE (GPIO_OUTPUT | GPIO_OUTPUT_INIT_HIGH | GPIO_OUTPUT_INIT_LOGICAL)

/* interrupt flags */
#define GPIO_INT_DISABLE (1u << 21)
#define GPIO_INT_ENABLE (1u << 22)
#define GPIO_INT_LEVELS_LOGICAL (1u << 23)
// Without this bit an enabled interrupt is level-triggered, as the GPIO_INT_LEVEL_ combinations
// show.
#define GPIO_INT_EDGE (1u << 24)
#define GPIO_INT_LOW_0 (1u << 25)
#define GPIO_INT_HIGH_1 (1u << 26)
#define GPIO_INT_EDGE_RISING (GPIO_INT_ENABLE | GPIO_INT_EDGE | GPIO_INT_HIGH_1)
#define GPIO_INT_EDGE_FALLING (GPIO_INT_ENABLE | GPIO_INT_EDGE | GPIO_INT_LOW_0)
#define GPIO_INT_EDGE_BOTH (GPIO_INT_ENABLE | GPIO_INT_EDGE | GPIO_INT_LOW_0 | GPIO_INT_HIGH_1)
#define GPIO_INT_LEVEL_LOW (GPIO_INT_ENABLE | GPIO_INT_LOW_0)
#define GPIO_INT_LEVEL_HIGH (GPIO_INT_ENABLE | GPIO_INT_HIGH_1)
#define GPIO_INT_EDGE_TO_ACTIVE (GPIO_INT_ENABLE | GPIO_INT_LEVELS_LOGICAL | GPIO_INT_EDGE | GPIO_INT_HIGH_1)
#define GPIO_INT_EDGE_TO_INACTIVE (GPIO_INT_ENABLE | GPIO_INT_LEVELS_LOGICAL | GPIO_INT_EDGE | GPIO_INT_LOW_0)
#define GPIO_INT_LEVEL_ACTIVE (GPIO_INT_ENABLE | GPIO_INT_LEVELS_LOGICAL | GPIO_INT_HIGH_1)
#define GPIO_INT_LEVEL_INACTIVE (GPIO_INT_ENABLE | GPIO_INT_LEVELS_LOGICAL | GPIO_INT_LOW_0)

// Common first member of every GPIO driver's data: the pins configured
// active-low (logical level = raw level XOR invert).
struct gpio_driver_data {
    gpio_port_pins_t invert;
};

struct gpio_callback;
typedef void (*gpio_callback_handler_t)(
    const struct device *port, struct gpio_callback *cb, gpio_port_pins_t pins);

// A callback record owned by the caller, linked into the port's list by
// gpio_add_callback. The handler runs in interrupt context.
struct gpio_callback {
    // The list runs through the record itself, so the record must stay alive and in place while it
    // is linked.
    struct gpio_callback *next;
    gpio_callback_handler_t handler;
    gpio_port_pins_t pin_mask;
};

// A pin as the device tree describes it.
struct gpio_dt_spec {
    const struct device *port;
    gpio_pin_t pin;
    gpio_flags_t dt_flags;
};

extern "C" {
// 0; -EINVAL for a pin the port lacks or contradictory flags; -ENOTSUP for a
// mode the pads cannot do (open source).
[[nodiscard]] int gpio_pin_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags);
[[nodiscard]] int gpio_pin_interrupt_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags);
int gpio_port_get_raw(const struct device *port, gpio_port_value_t *value);
int gpio_port_set_masked_raw(const struct device *port, gpio_port_pins_t mask, gpio_port_value_t value);
int gpio_port_set_bits_raw(const struct device *port, gpio_port_pins_t pins);
int gpio_port_clear_bits_raw(const struct device *port, gpio_port_pins_t pins);
int gpio_port_toggle_bits(const struct device *port, gpio_port_pins_t pins);
int gpio_add_callback(const struct device *port, struct gpio_callback *callback);
// 0, or -EINVAL when the callback is not on the port's list.
int gpio_remove_callback(const struct device *port, struct gpio_callback *callback);
}

static inline void gpio_init_callback(
    struct gpio_callback *callback, gpio_callback_handler_t handler, gpio_port_pins_t pin_mask) {
    // Clears the link, so calling this on a record still on a port's list would cut off the
    // records behind it.
    callback->next = nullptr;
    callback->handler = handler;
    callback->pin_mask = pin_mask;
}

static inline gpio_port_pins_t z_gpio_invert(const struct device *port) {
    // Valid only because every driver's data begins with gpio_driver_data.
    return ((const struct gpio_driver_data *)port->data)->invert;
}
static inline int gpio_port_get(const struct device *port, gpio_port_value_t *value) {
    int ret = gpio_port_get_raw(port, value);
    // After a failed read the value is left without inversion.
    if (ret == 0) *value ^= z_gpio_invert(port);
    return ret;
}
static inline int gpio_port_set_masked(
    const struct device *port, gpio_port_pins_t mask, gpio_port_value_t value) {
    // Example: mask 0b0110, value 0b0010 and invert 0b0100 give raw 0b0110, so pin 2, logically 0,
    // is driven high. Bits outside the mask may flip too, but the mask excludes them.
    return gpio_port_set_masked_raw(port, mask, value ^ z_gpio_invert(port));
}
static inline int gpio_port_set_bits(const struct device *port, gpio_port_pins_t pins) {
    // The pins serve as both mask and value, so each selected pin gets logical 1, which is raw 0
    // if active-low.
    return gpio_port_set_masked(port, pins, pins);
}
static inline int gpio_port_clear_bits(const struct device *port, gpio_port_pins_t pins) {
    return gpio_port_set_masked(port, pins, 0);
}
static inline int gpio_pin_get_raw(const struct device *port, gpio_pin_t pin) {
    gpio_port_value_t value;
    int ret = gpio_port_get_raw(port, &value);
    return ret == 0 ? (int)((value >> pin) & 1u) : ret;
}
static inline int gpio_pin_get(const struct device *port, gpio_pin_t pin) {
    gpio_port_value_t value;
    int ret = gpio_port_get(port, &value);
    // Yields 0 or 1, or the port read's error code, so a plain nonzero test would take an error
    // for an active pin.
    return ret == 0 ? (int)((value >> pin) & 1u) : ret;
}
static inline int gpio_pin_set_raw(const struct device *port, gpio_pin_t pin, int value) {
    return value ? gpio_port_set_bits_raw(port, BIT(pin)) : gpio_port_clear_bits_raw(port, BIT(pin));
}
static inline int gpio_pin_set(const struct device *port, gpio_pin_t pin, int value) {
    // Any nonzero value counts as 1, and the negation keeps that.
    if (z_gpio_invert(port) & BIT(pin)) value = !value;
    return gpio_pin_set_raw(port, pin, value);
}
static inline int gpio_pin_toggle(const struct device *port, gpio_pin_t pin) {
    // Needs no inversion: flipping the raw level flips the logical one as well.
    return gpio_port_toggle_bits(port, BIT(pin));
}
static inline bool gpio_is_ready_dt(const struct gpio_dt_spec *spec) {
    return device_is_ready(spec->port);
}
[[nodiscard]] static inline int gpio_pin_configure_dt(
    const struct gpio_dt_spec *spec, gpio_flags_t extra_flags) {
    // Flags are ORed, so extra_flags can add to the device tree's flags but not clear them.
    return gpio_pin_configure(spec->port, spec->pin, spec->dt_flags | extra_flags);
}
static inline int gpio_pin_set_dt(const struct gpio_dt_spec *spec, int value) {
    return gpio_pin_set(spec->port, spec->pin, value);
}
static inline int gpio_pin_get_dt(const struct gpio_dt_spec *spec) {
    return gpio_pin_get(spec->port, spec->pin);
}
