// microcontroller.Pin: one pin of the processor (a GPIO port and a number),
// and the routines other modules use to validate, claim and reset pins.
#pragma once

#include <stdint.h>

#include "py/objmodule.h"

struct device;

typedef struct _mcu_pin_obj_t {
    kel_obj_base_t base;
    const struct device *port; // the RTOS GPIO device
    uint8_t number; // pin number within the port
} mcu_pin_obj_t;

constexpr unsigned MCU_PIN_COUNT = 30;

extern const kel_obj_type_t mcu_pin_type;
// P_00-P_29, all on the one GPIO port (board layer).
extern const mcu_pin_obj_t mcu_pin_objs[MCU_PIN_COUNT];
// microcontroller.pin: the module holding P_00-P_29.
extern const kel_obj_module_t mcu_pin_module;

// The processor name of a pin (P_00 ...).
qstr mcu_pin_name(const mcu_pin_obj_t *pin);

// The pin obj is, or TypeError naming arg_name.
const mcu_pin_obj_t *validate_obj_is_pin(kel_obj_t obj, qstr arg_name);
// As above, and ValueError naming the pin when it is in use.
const mcu_pin_obj_t *validate_obj_is_free_pin(kel_obj_t obj, qstr arg_name);
// As above, with None accepted (returns null).
const mcu_pin_obj_t *validate_obj_is_free_pin_or_none(kel_obj_t obj, qstr arg_name);
// ValueError naming the pin when it is in use.
void assert_pin_free(const mcu_pin_obj_t *pin);

// Pin bookkeeping of the board layer.
bool common_hal_mcu_pin_is_free(const mcu_pin_obj_t *pin);
void common_hal_never_reset_pin(const mcu_pin_obj_t *pin);
void claim_pin(const mcu_pin_obj_t *pin);
void reset_pin(const mcu_pin_obj_t *pin);
void reset_all_pins(void);
