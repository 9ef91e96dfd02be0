// digitalio.DigitalInOut: one digital signal on a pin, and the board layer
// below it (common_hal_digitalio_digitalinout_*).
#pragma once

#include "py/obj.h"
#include "shared-bindings/digitalio/enums.h"
#include "shared-bindings/microcontroller/Pin.h"

typedef struct _digitalio_digitalinout_obj_t {
    kel_obj_base_t base;
    const mcu_pin_obj_t *pin; // null once deinitialised
    uint8_t direction; // digitalio_direction_t
    bool value; // the last written level
    uint8_t drive_mode; // digitalio_drive_mode_t
    uint8_t pull; // digitalio_pull_t
} digitalio_digitalinout_obj_t;

extern const kel_obj_type_t digitalio_digitalinout_type;

// Takes the pin and makes it an input without pull. False when the port is
// not ready (the object keeps its defaults).
bool common_hal_digitalio_digitalinout_construct(
    digitalio_digitalinout_obj_t *self, const mcu_pin_obj_t *pin);
void common_hal_digitalio_digitalinout_deinit(digitalio_digitalinout_obj_t *self);
bool common_hal_digitalio_digitalinout_deinited(const digitalio_digitalinout_obj_t *self);
// False when the port refused the configuration.
bool common_hal_digitalio_digitalinout_switch_to_input(
    digitalio_digitalinout_obj_t *self, digitalio_pull_t pull);
bool common_hal_digitalio_digitalinout_switch_to_output(
    digitalio_digitalinout_obj_t *self, bool value, digitalio_drive_mode_t drive_mode);
bool common_hal_digitalio_digitalinout_set_drive_mode(
    digitalio_digitalinout_obj_t *self, digitalio_drive_mode_t drive_mode);
void common_hal_digitalio_digitalinout_set_value(digitalio_digitalinout_obj_t *self, bool value);
bool common_hal_digitalio_digitalinout_get_value(const digitalio_digitalinout_obj_t *self);
digitalio_direction_t common_hal_digitalio_digitalinout_get_direction(
    const digitalio_digitalinout_obj_t *self);
digitalio_drive_mode_t common_hal_digitalio_digitalinout_get_drive_mode(
    const digitalio_digitalinout_obj_t *self);
digitalio_pull_t common_hal_digitalio_digitalinout_get_pull(const digitalio_digitalinout_obj_t *self);

// For modules that take a pin and drive it as a DigitalInOut: only a Pin is
// accepted (TypeError otherwise), None when allow_none (returns null); the
// object comes from outside the collected heap when use_port_allocation.
// *owns_pin tells whether a new object was made.
digitalio_digitalinout_obj_t *digitalinout_protocol_from_pin(
    kel_obj_t pin_obj, qstr arg_name, bool allow_none, bool use_port_allocation, bool *owns_pin);
