// Ellipsis and NotImplemented: read-only objects of one unnamed type that
// print their own names.
#include "py/obj.h"

namespace {

void singleton_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    const kel_obj_singleton_t *self = KEL_OBJ_TO_PTR<const kel_obj_singleton_t>(self_in);
    kel_printf(print, "%q", self->name);
}

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_singleton, KEL_QSTRnull, KEL_TYPE_FLAG_NONE, print, singleton_print);

const kel_obj_singleton_t kel_const_ellipsis_obj = {{&kel_type_singleton}, KEL_QSTR_Ellipsis};
const kel_obj_singleton_t kel_const_notimplemented_obj = {{&kel_type_singleton}, KEL_QSTR_NotImplemented};
