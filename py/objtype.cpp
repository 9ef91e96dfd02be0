// The type of types: printing a type as <class 'name'>, type(x), calling a
// type to construct an instance, and class-level attribute lookup.
#include "py/runtime.h"

namespace {

void type_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    const kel_obj_type_t *self = KEL_OBJ_TO_PTR<const kel_obj_type_t>(self_in);
    kel_printf(print, "<class '%q'>", (qstr)self->name);
}

kel_obj_t type_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
    const kel_obj_t *args) {
    if (n_args == 1 && n_kw == 0) {
        return KEL_OBJ_FROM_PTR(kel_obj_get_type(args[0]));
    }
    kel_raise_TypeError(KEL_ERROR_TEXT("type takes 1 argument"));
}

// Calling a type constructs an instance through its make_new slot.
kel_obj_t type_call(kel_obj_t self_in, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    const kel_obj_type_t *self = KEL_OBJ_TO_PTR<const kel_obj_type_t>(self_in);
    if (!KEL_OBJ_TYPE_HAS_SLOT(self, make_new)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("cannot create '%q' instances"), (qstr)self->name);
    }
    return KEL_OBJ_TYPE_GET_SLOT(self, make_new)(self, n_args, n_kw, args);
}

// Finds attr in the dictionaries of type and its parents, depth first.
kel_obj_t type_lookup(const kel_obj_type_t *type, qstr attr) {
    while (type != nullptr) {
        if (KEL_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
            kel_map_t *map = const_cast<kel_map_t *>(&KEL_OBJ_TYPE_GET_SLOT(type, locals_dict)->map);
            kel_map_elem_t *elem = kel_map_lookup(map, KEL_OBJ_NEW_QSTR(attr), KEL_MAP_LOOKUP);
            if (elem != nullptr) {
                return elem->value;
            }
        }
        if (!KEL_OBJ_TYPE_HAS_SLOT(type, parent)) {
            break;
        }
        const void *parent = KEL_OBJ_TYPE_GET_SLOT(type, parent);
        const kel_obj_type_t *p = static_cast<const kel_obj_type_t *>(parent);
        if (p == nullptr || p->base.type != &kel_type_type) {
            break;  // several bases (a tuple) are searched by class objects
        }
        type = p;
    }
    return KEL_OBJ_NULL;
}

void type_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    const kel_obj_type_t *self = KEL_OBJ_TO_PTR<const kel_obj_type_t>(self_in);
    if (dest[0] != KEL_OBJ_NULL) {
        return;  // built-in types are read-only
    }
    if (attr == KEL_QSTR___name__) {
        dest[0] = KEL_OBJ_NEW_QSTR(self->name);
        return;
    }
    kel_obj_t member = type_lookup(self, attr);
    if (member != KEL_OBJ_NULL) {
        kel_convert_member_lookup(KEL_OBJ_NULL, self, member, dest);
    }
}

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_type, KEL_QSTR_type, KEL_TYPE_FLAG_NONE,
    make_new, type_make_new,
    print, type_print,
    call, type_call,
    attr, type_attr);
