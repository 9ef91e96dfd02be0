// Look-up, checking and printing of enumeration members.
#include "shared-bindings/util/enum.h"

#include "py/exception.h"
#include "py/map.h"

// Membership goes by the object's type, so a plain integer equal to a member's value is not a
// member. The look-up and the value check below rely on this before they read an object as a
// member record.
bool orrery_enum_is(const kel_obj_type_t *type, kel_obj_t obj) {
    return kel_obj_is_type(obj, type);
}

kel_obj_t orrery_enum_find(const kel_obj_type_t *type, int value) {
    if (!KEL_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        return kel_const_none;
    }
    const kel_map_t &map = KEL_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
    // The walk covers all allocated slots, so empty ones, with a null key, are skipped. The type
    // test passes over entries that are not members, and if two members share a value the first in
    // the table is returned.
    for (size_t i = 0; i < map.alloc; i++) {
        kel_obj_t member = map.table[i].value;
        if (map.table[i].key != KEL_OBJ_NULL && orrery_enum_is(type, member) &&
            KEL_OBJ_TO_PTR<const orrery_enum_obj_t>(member)->value == value) {
            return member;
        }
    }
    return kel_const_none;
}

int orrery_enum_value(const kel_obj_type_t *type, kel_obj_t obj, qstr arg_name) {
    // The check must come first, because the cast below does not look at the type.
    if (!orrery_enum_is(type, obj)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, (qstr)type->name,
            kel_obj_get_type_qstr(obj));
    }
    return KEL_OBJ_TO_PTR<const orrery_enum_obj_t>(obj)->value;
}

void orrery_enum_print(const kel_print_t *print, kel_obj_t self_in, qstr module) {
    const orrery_enum_obj_t *self = KEL_OBJ_TO_PTR<const orrery_enum_obj_t>(self_in);
    kel_printf(print, "%q.%q.%q", module, (qstr)self->base.type->name, (qstr)self->name);
}
