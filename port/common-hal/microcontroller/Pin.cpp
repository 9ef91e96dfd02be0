// The processor's pins P_00-P_29 on the one GPIO port, the module
// microcontroller.pin that names them, and pin bookkeeping: this board does
// not track claims, so every pin is always free and resets do nothing.
#include "shared-bindings/microcontroller/Pin.h"

#include <zephyr/device.h>

#include "py/map.h"
#include "py/objmodule.h"

// Constant tables tie each pin number to its object and each Python name to that object, and the
// module is built from the second table. Other drivers take the port and number out of a pin
// object and hand them to the GPIO driver. The claim and reset functions at the end keep no state,
// so they can be called in any order and any number of times. The macro only shortens the table
// below and is undefined right after it.
#define PORT DEVICE_DT_GET(DT_NODELABEL(gpio0))

// The index equals the pin number in every row, and the name table below relies on it.
// DigitalInOut shifts by this number to form its port mask, so a wrong one would drive another
// pin.
const mcu_pin_obj_t mcu_pin_objs[MCU_PIN_COUNT] = {
    {{&mcu_pin_type}, PORT, 0},
    {{&mcu_pin_type}, PORT, 1},
    {{&mcu_pin_type}, PORT, 2},
    {{&mcu_pin_type}, PORT, 3},
    {{&mcu_pin_type}, PORT, 4},
    {{&mcu_pin_type}, PORT, 5},
    {{&mcu_pin_type}, PORT, 6},
    {{&mcu_pin_type}, PORT, 7},
    {{&mcu_pin_type}, PORT, 8},
    {{&mcu_pin_type}, PORT, 9},
    {{&mcu_pin_type}, PORT, 10},
    {{&mcu_pin_type}, PORT, 11},
    {{&mcu_pin_type}, PORT, 12},
    {{&mcu_pin_type}, PORT, 13},
    {{&mcu_pin_type}, PORT, 14},
    {{&mcu_pin_type}, PORT, 15},
    {{&mcu_pin_type}, PORT, 16},
    {{&mcu_pin_type}, PORT, 17},
    {{&mcu_pin_type}, PORT, 18},
    {{&mcu_pin_type}, PORT, 19},
    {{&mcu_pin_type}, PORT, 20},
    {{&mcu_pin_type}, PORT, 21},
    {{&mcu_pin_type}, PORT, 22},
    {{&mcu_pin_type}, PORT, 23},
    {{&mcu_pin_type}, PORT, 24},
    {{&mcu_pin_type}, PORT, 25},
    {{&mcu_pin_type}, PORT, 26},
    {{&mcu_pin_type}, PORT, 27},
    {{&mcu_pin_type}, PORT, 28},
    {{&mcu_pin_type}, PORT, 29},
};

#undef PORT

namespace {

// Attribute lookup on the module ends here: P_07 yields the address of mcu_pin_objs[7], so each
// lookup of a name gives the same object. A new pin needs a row in both tables and a higher
// MCU_PIN_COUNT.
const kel_rom_map_elem_t mcu_pin_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_pin)},
    {KEL_ROM_QSTR(KEL_QSTR_P_00), KEL_ROM_PTR(&mcu_pin_objs[0])},
    {KEL_ROM_QSTR(KEL_QSTR_P_01), KEL_ROM_PTR(&mcu_pin_objs[1])},
    {KEL_ROM_QSTR(KEL_QSTR_P_02), KEL_ROM_PTR(&mcu_pin_objs[2])},
    {KEL_ROM_QSTR(KEL_QSTR_P_03), KEL_ROM_PTR(&mcu_pin_objs[3])},
    {KEL_ROM_QSTR(KEL_QSTR_P_04), KEL_ROM_PTR(&mcu_pin_objs[4])},
    {KEL_ROM_QSTR(KEL_QSTR_P_05), KEL_ROM_PTR(&mcu_pin_objs[5])},
    {KEL_ROM_QSTR(KEL_QSTR_P_06), KEL_ROM_PTR(&mcu_pin_objs[6])},
    {KEL_ROM_QSTR(KEL_QSTR_P_07), KEL_ROM_PTR(&mcu_pin_objs[7])},
    {KEL_ROM_QSTR(KEL_QSTR_P_08), KEL_ROM_PTR(&mcu_pin_objs[8])},
    {KEL_ROM_QSTR(KEL_QSTR_P_09), KEL_ROM_PTR(&mcu_pin_objs[9])},
    {KEL_ROM_QSTR(KEL_QSTR_P_10), KEL_ROM_PTR(&mcu_pin_objs[10])},
    {KEL_ROM_QSTR(KEL_QSTR_P_11), KEL_ROM_PTR(&mcu_pin_objs[11])},
    {KEL_ROM_QSTR(KEL_QSTR_P_12), KEL_ROM_PTR(&mcu_pin_objs[12])},
    {KEL_ROM_QSTR(KEL_QSTR_P_13), KEL_ROM_PTR(&mcu_pin_objs[13])},
    {KEL_ROM_QSTR(KEL_QSTR_P_14), KEL_ROM_PTR(&mcu_pin_objs[14])},
    {KEL_ROM_QSTR(KEL_QSTR_P_15), KEL_ROM_PTR(&mcu_pin_objs[15])},
    {KEL_ROM_QSTR(KEL_QSTR_P_16), KEL_ROM_PTR(&mcu_pin_objs[16])},
    {KEL_ROM_QSTR(KEL_QSTR_P_17), KEL_ROM_PTR(&mcu_pin_objs[17])},
    {KEL_ROM_QSTR(KEL_QSTR_P_18), KEL_ROM_PTR(&mcu_pin_objs[18])},
    {KEL_ROM_QSTR(KEL_QSTR_P_19), KEL_ROM_PTR(&mcu_pin_objs[19])},
    {KEL_ROM_QSTR(KEL_QSTR_P_20), KEL_ROM_PTR(&mcu_pin_objs[20])},
    {KEL_ROM_QSTR(KEL_QSTR_P_21), KEL_ROM_PTR(&mcu_pin_objs[21])},
    {KEL_ROM_QSTR(KEL_QSTR_P_22), KEL_ROM_PTR(&mcu_pin_objs[22])},
    {KEL_ROM_QSTR(KEL_QSTR_P_23), KEL_ROM_PTR(&mcu_pin_objs[23])},
    {KEL_ROM_QSTR(KEL_QSTR_P_24), KEL_ROM_PTR(&mcu_pin_objs[24])},
    {KEL_ROM_QSTR(KEL_QSTR_P_25), KEL_ROM_PTR(&mcu_pin_objs[25])},
    {KEL_ROM_QSTR(KEL_QSTR_P_26), KEL_ROM_PTR(&mcu_pin_objs[26])},
    {KEL_ROM_QSTR(KEL_QSTR_P_27), KEL_ROM_PTR(&mcu_pin_objs[27])},
    {KEL_ROM_QSTR(KEL_QSTR_P_28), KEL_ROM_PTR(&mcu_pin_objs[28])},
    {KEL_ROM_QSTR(KEL_QSTR_P_29), KEL_ROM_PTR(&mcu_pin_objs[29])},
};

} // namespace

// The dictionary wraps the constant table, so the names are fixed at build time.
KEL_DEFINE_CONST_DICT(mcu_pin_globals, mcu_pin_globals_table);
KEL_DEFINE_CONST_MODULE(mcu_pin_module, mcu_pin_globals);

// Since the answer does not depend on the pin, two objects can be built on the same one, and the
// later configuration wins.
bool common_hal_mcu_pin_is_free(const mcu_pin_obj_t *pin) {
    (void)pin;
    return true;
}

// With resets doing nothing, there is no reset to exempt a pin from.
void common_hal_never_reset_pin(const mcu_pin_obj_t *pin) {
    (void)pin;
}

// DigitalInOut calls this when it is constructed; it cannot refuse a pin or report a failure.
void claim_pin(const mcu_pin_obj_t *pin) {
    (void)pin;
}

// A pin keeps its last configuration after deinit, so an output goes on driving its level.
void reset_pin(const mcu_pin_obj_t *pin) {
    (void)pin;
}

// Pin settings likewise stay as they are across this call.
void reset_all_pins(void) {}
