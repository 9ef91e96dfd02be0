// The NoneType type: None prints as None (null in JSON) and has no other slot.
#include "py/obj.h"

namespace {

void none_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    kel_print_str(print, kind == PRINT_JSON ? "null" : "None");
}

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_NoneType, KEL_QSTR_NoneType, KEL_TYPE_FLAG_PRINT_JSON, print, none_print);
