// Read-only enumerations of the hardware modules (digitalio.Direction,
// microcontroller.RunMode ...): constant members kept in their type's
// attribute table, printed as module.Type.NAME.
#pragma once

#include <stdint.h>

#include "py/obj.h"
#include "py/print.h"

// One member: its type, value and name.
typedef struct _orrery_enum_obj_t {
    kel_obj_base_t base;
    uint16_t value;
    uint16_t name; // qstr
} orrery_enum_obj_t;

// The member of `type` whose value is `value`, or None.
kel_obj_t orrery_enum_find(const kel_obj_type_t *type, int value);
// The value of obj, which must be a member of `type` (TypeError naming
// arg_name otherwise).
int orrery_enum_value(const kel_obj_type_t *type, kel_obj_t obj, qstr arg_name);
// True when obj is a member of `type`.
bool orrery_enum_is(const kel_obj_type_t *type, kel_obj_t obj);
// Prints a member as "module.Type.NAME".
void orrery_enum_print(const kel_print_t *print, kel_obj_t self_in, qstr module);

// Defines the type record `id` of an enumeration named `name` in `module`
// (both qstr constants) whose members are in `locals`, a const dict.
#define ORRERY_DEFINE_ENUM_TYPE(id, module, name, locals)                                        \
    static void id##_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) { \
        (void)kind;                                                                              \
        orrery_enum_print(print, self_in, (module));                                             \
    }                                                                                            \
    KEL_DEFINE_CONST_OBJ_TYPE(id, name, KEL_TYPE_FLAG_NONE, print, id##_print, locals_dict, &(locals))
