// DigitalInOut on the RTOS GPIO port: configuration flags for each mode, the
// level written through the port's set/clear operations, inputs read raw and
// corrected by the port's inversion mask.
#include "shared-bindings/digitalio/DigitalInOut.h"

#include <zephyr/drivers/gpio.h>
#include <zephyr/sys/printk.h>

namespace {

// Pull values other than up and down, PULL_NONE among them, fall to the default and give a plain
// input.
gpio_flags_t input_flags(digitalio_pull_t pull) {
    switch (pull) {
        case PULL_UP:
            return GPIO_INPUT | GPIO_PULL_UP;
        case PULL_DOWN:
            return GPIO_INPUT | GPIO_PULL_DOWN;
        default:
            return GPIO_INPUT;
    }
}

// Every mode change in the file ends here. The flags replace the pin's whole configuration, so
// each caller passes the full set and not just what changed.
int configure(const digitalio_digitalinout_obj_t *self, gpio_flags_t flags) {
    return gpio_pin_configure(self->pin->port, self->pin->number, flags);
}

} // namespace

// The fields are filled in before the port is checked, so an object whose construction failed
// still holds its pin and counts as not deinited until deinit is called.
bool common_hal_digitalio_digitalinout_construct(
    digitalio_digitalinout_obj_t *self, const mcu_pin_obj_t *pin) {
    claim_pin(pin);
    self->pin = pin;
    self->direction = DIRECTION_INPUT;
    self->value = false;
    self->drive_mode = DRIVE_MODE_PUSH_PULL;
    self->pull = PULL_NONE;
    if (!device_is_ready(pin->port)) {
        printk("Port device not ready\n");
        return false;
    }
    return configure(self, GPIO_INPUT) == 0;
}

bool common_hal_digitalio_digitalinout_deinited(const digitalio_digitalinout_obj_t *self) {
    return self->pin == nullptr;
}

// A null pin is the mark of a deinited object, which makes a second call harmless. The pin is
// handed to reset_pin first, since the pointer is gone afterwards.
void common_hal_digitalio_digitalinout_deinit(digitalio_digitalinout_obj_t *self) {
    if (self->pin != nullptr) {
        reset_pin(self->pin);
        self->pin = nullptr;
    }
}

bool common_hal_digitalio_digitalinout_switch_to_input(
    digitalio_digitalinout_obj_t *self, digitalio_pull_t pull) {
    self->direction = DIRECTION_INPUT;
    if (configure(self, input_flags(pull)) != 0) {
        return false;
    }
    // Recorded after the driver accepted the flags, so a failed call leaves the earlier pull on
    // record.
    self->pull = pull;
    return true;
}

// Reconfigures the pin as an output in the given mode; switch_to_output relies on this for its own
// configuration step.
bool common_hal_digitalio_digitalinout_set_drive_mode(
    digitalio_digitalinout_obj_t *self, digitalio_drive_mode_t drive_mode) {
    gpio_flags_t flags = drive_mode == DRIVE_MODE_OPEN_DRAIN ? GPIO_OUTPUT | GPIO_OPEN_DRAIN : GPIO_OUTPUT;
    if (configure(self, flags) != 0) {
        printk("Failed to set drive mode %d\n", (int)drive_mode);
        return false;
    }
    self->drive_mode = drive_mode;
    return true;
}

bool common_hal_digitalio_digitalinout_switch_to_output(
    digitalio_digitalinout_obj_t *self, bool value, digitalio_drive_mode_t drive_mode) {
    self->direction = DIRECTION_OUTPUT;
    if (!common_hal_digitalio_digitalinout_set_drive_mode(self, drive_mode)) {
        return false;
    }
    // The level comes after the configuration because set_value only drives a pin that is already
    // an output.
    common_hal_digitalio_digitalinout_set_value(self, value);
    return true;
}

void common_hal_digitalio_digitalinout_set_value(digitalio_digitalinout_obj_t *self, bool value) {
    // The port calls take a mask, not a pin number: pin 5 becomes 0x20, and the other pins of the
    // port keep their levels.
    gpio_port_pins_t bit = BIT(self->pin->number);
    int ret = value ? gpio_port_set_bits(self->pin->port, bit) : gpio_port_clear_bits(self->pin->port, bit);
    if (ret != 0) {
        printk("Failed to set value %d\n", ret);
    }
    self->value = value;
}

// An output reports the level last asked for, without reading the pin, so an open-drain line held
// low from outside still reads as true after a true was written. A failed port read gives false.
bool common_hal_digitalio_digitalinout_get_value(const digitalio_digitalinout_obj_t *self) {
    if (self->direction == DIRECTION_OUTPUT) {
        return self->value;
    }
    gpio_port_value_t raw = 0;
    if (gpio_port_get_raw(self->pin->port, &raw) != 0) {
        return false;
    }
    // Set and clear work on logical levels but the raw read does not, so active-low pins are
    // flipped here. For pin 2 with raw 0x4 and inversion mask 0x4, the XOR gives 0 and the result
    // is false; with mask 0 it is true.
    return ((raw ^ z_gpio_invert(self->pin->port)) >> self->pin->number) & 1u;
}

digitalio_direction_t common_hal_digitalio_digitalinout_get_direction(
    const digitalio_digitalinout_obj_t *self) {
    return (digitalio_direction_t)self->direction;
}

digitalio_drive_mode_t common_hal_digitalio_digitalinout_get_drive_mode(
    const digitalio_digitalinout_obj_t *self) {
    return (digitalio_drive_mode_t)self->drive_mode;
}

digitalio_pull_t common_hal_digitalio_digitalinout_get_pull(const digitalio_digitalinout_obj_t *self) {
    return (digitalio_pull_t)self->pull;
}
