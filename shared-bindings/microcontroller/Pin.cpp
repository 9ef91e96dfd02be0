// microcontroller.Pin: the type, how a pin prints (its board name when the
// board names it), and the pin validation routines.
#include "shared-bindings/microcontroller/Pin.h"

#include "py/exception.h"
#include "py/map.h"
#include "py/objmodule.h"
#include "py/print.h"
#include "shared-bindings/board/board.h"

namespace {

// The key of the first entry of map whose value is obj, or null.
kel_obj_t first_name_of(const kel_map_t &map, kel_obj_t obj) {
    // Walks the allocated slots instead of a count of used ones, since free slots can lie in
    // between; a null key marks a free slot. Values match by object identity.
    for (size_t i = 0; i < map.alloc; i++) {
        if (map.table[i].key != KEL_OBJ_NULL && map.table[i].value == obj) {
            return map.table[i].key;
        }
    }
    return KEL_OBJ_NULL;
}

void pin_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    (void)kind;
    // The board's name wins: a pin the board lists as D5 prints as board.D5, otherwise the name
    // comes from the microcontroller pin table.
    kel_obj_t name = first_name_of(board_module_globals.map, self_in);
    if (name != KEL_OBJ_NULL) {
        kel_printf(print, "board.%q", KEL_OBJ_QSTR_VALUE(name));
        return;
    }
    kel_printf(print, "microcontroller.pin.%q", mcu_pin_name(KEL_OBJ_TO_PTR<const mcu_pin_obj_t>(self_in)));
}

} // namespace

// Falls back to "Pin" for a pin the table does not list, so messages still have a name to show.
qstr mcu_pin_name(const mcu_pin_obj_t *pin) {
    kel_obj_t name = first_name_of(mcu_pin_module.globals->map, KEL_OBJ_FROM_PTR(pin));
    return name != KEL_OBJ_NULL ? KEL_OBJ_QSTR_VALUE(name) : (qstr)KEL_QSTR_Pin;
}

KEL_DEFINE_CONST_OBJ_TYPE(mcu_pin_type, KEL_QSTR_Pin, KEL_TYPE_FLAG_NONE, print, pin_print);

// Tests the type only, so a pin in use is still returned.
const mcu_pin_obj_t *validate_obj_is_pin(kel_obj_t obj, qstr arg_name) {
    if (!kel_obj_is_type(obj, &mcu_pin_type)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("%q must be of type %q, not %q"), arg_name,
            (qstr)KEL_QSTR_Pin, kel_obj_get_type_qstr(obj));
    }
    return KEL_OBJ_TO_PTR<const mcu_pin_obj_t>(obj);
}

// Null is let through, so an optional pin needs no test by the caller.
void assert_pin_free(const mcu_pin_obj_t *pin) {
    if (pin != nullptr && !common_hal_mcu_pin_is_free(pin)) {
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("%q in use"), mcu_pin_name(pin));
    }
}

// Type first, then availability, since the second test needs the cast pointer. This only checks;
// it does not take the pin.
const mcu_pin_obj_t *validate_obj_is_free_pin(kel_obj_t obj, qstr arg_name) {
    const mcu_pin_obj_t *pin = validate_obj_is_pin(obj, arg_name);
    assert_pin_free(pin);
    return pin;
}

// Turns None into null for optional pins; anything else must be a free pin.
const mcu_pin_obj_t *validate_obj_is_free_pin_or_none(kel_obj_t obj, qstr arg_name) {
    if (obj == kel_const_none) {
        return nullptr;
    }
    return validate_obj_is_free_pin(obj, arg_name);
}
