// The type of types: printing a type as <class 'name'>, type(x) and
// type(name, bases, dict), calling a type to construct an instance, and
// attribute load and store on types (class dictionaries, __name__, __dict__,
// __bases__).
#include "py/classcache.h"
#include "py/objdict.h"
#include "py/objinstance.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

namespace {

void type_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    (void)kind;
    const kel_obj_type_t *self = KEL_OBJ_TO_PTR<const kel_obj_type_t>(self_in);
    kel_printf(print, "<class '%q'>", (qstr)self->name);
}

kel_obj_t type_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    (void)type;
    if (n_kw == 0 && n_args == 1) {
        return KEL_OBJ_FROM_PTR(kel_obj_get_type(args[0]));
    }
    if (n_kw == 0 && n_args == 3) {
        if (!kel_obj_is_str(args[0])) {
            kel_raise_TypeError(KEL_ERROR_TEXT("type() argument 1 must be str"));
        }
        return kel_obj_new_type(kel_obj_str_get_qstr(args[0]), args[1], args[2]);
    }
    kel_raise_TypeError(KEL_ERROR_TEXT("type takes 1 or 3 arguments"));
}

// Calling a type constructs an instance through its make_new slot.
kel_obj_t type_call(kel_obj_t self_in, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    const kel_obj_type_t *self = KEL_OBJ_TO_PTR<const kel_obj_type_t>(self_in);
    if (!KEL_OBJ_TYPE_HAS_SLOT(self, make_new)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("cannot create '%q' instances"), (qstr)self->name);
    }
    return KEL_OBJ_TYPE_GET_SLOT(self, make_new)(self, n_args, n_kw, args);
}

// __bases__: the parent slot as a tuple; (object,) for a class without
// bases, empty for object and built-ins without a parent.
kel_obj_t type_bases(const kel_obj_type_t *self) {
    if (!KEL_OBJ_TYPE_HAS_SLOT(self, parent) || KEL_OBJ_TYPE_GET_SLOT(self, parent) == nullptr) {
        if (kel_obj_is_instance_type(self)) {
            kel_obj_t object = KEL_OBJ_FROM_PTR(&kel_type_object);
            return kel_obj_new_tuple(1, &object);
        }
        return KEL_CONST_EMPTY_TUPLE;
    }
    const kel_obj_base_t *parent = static_cast<const kel_obj_base_t *>(KEL_OBJ_TYPE_GET_SLOT(self, parent));
    if (parent->type == &kel_type_tuple) {
        return KEL_OBJ_FROM_PTR(parent);
    }
    kel_obj_t base = KEL_OBJ_FROM_PTR(parent);
    return kel_obj_new_tuple(1, &base);
}

// A read-only copy of a type's dictionary (an empty one when it has none).
kel_obj_t type_dict(const kel_obj_type_t *self) {
    kel_obj_t d = kel_obj_new_dict(0);
    if (KEL_OBJ_TYPE_HAS_SLOT(self, locals_dict)) {
        const kel_map_t *map = &KEL_OBJ_TYPE_GET_SLOT(self, locals_dict)->map;
        for (size_t i = 0; i < map->alloc; ++i) {
            if (kel_map_slot_is_filled(map, i)) {
                kel_obj_dict_store(d, map->table[i].key, map->table[i].value);
            }
        }
    }
    kel_obj_dict_get_map(d)->is_fixed = 1;
    return d;
}

void type_load_attr(const kel_obj_type_t *self, qstr attr, kel_obj_t *dest) {
    if (attr == KEL_QSTR___name__) {
        dest[0] = KEL_OBJ_NEW_QSTR(self->name);
        return;
    }
    if (attr == KEL_QSTR___dict__) {
        dest[0] = type_dict(self);
        return;
    }
    if (attr == KEL_QSTR___bases__) {
        dest[0] = type_bases(self);
        return;
    }
    kel_obj_class_lookup_data_t lookup = {KEL_OBJ_FROM_PTR(self), attr, 0, true, dest};
    kel_obj_class_lookup(&lookup, self);
}

// Store (dest[1] a value) or delete (dest[1] null) on a class; only class
// dictionaries that are not fixed accept it. dest[0] becomes null when done.
void type_store_attr(kel_obj_type_t *self, qstr attr, kel_obj_t *dest) {
    if (!kel_obj_is_instance_type(self) || !KEL_OBJ_TYPE_HAS_SLOT(self, locals_dict)) {
        return; // built-in types are read-only
    }
    kel_map_t *map = const_cast<kel_map_t *>(&KEL_OBJ_TYPE_GET_SLOT(self, locals_dict)->map);
    if (map->is_fixed) {
        return;
    }
    kel_obj_t key = KEL_OBJ_NEW_QSTR(attr);
    kel_obj_t value = dest[1];
    if (value == KEL_OBJ_NULL) {
        if (kel_map_lookup(map, key, KEL_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr) {
            kel_class_cache_invalidate();
            dest[0] = KEL_OBJ_NULL;
        }
        return;
    }
    if (!(self->flags & KEL_TYPE_FLAG_HAS_SPECIAL_ACCESSORS) &&
        kel_obj_class_value_is_special_accessor(key, value)) {
        if (self->flags & KEL_TYPE_FLAG_IS_SUBCLASSED) {
            // Its subclasses' instances already take the fast attribute path.
            kel_raise_AttributeError(KEL_ERROR_TEXT("can't add special method to already-subclassed class"));
        }
        self->flags |= KEL_TYPE_FLAG_HAS_SPECIAL_ACCESSORS;
    }
    kel_map_lookup(map, key, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    // This class and every subclass may now find something else.
    kel_class_cache_invalidate();
    dest[0] = KEL_OBJ_NULL;
}

void type_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    kel_obj_type_t *self = KEL_OBJ_TO_PTR<kel_obj_type_t>(self_in);
    if (dest[0] == KEL_OBJ_NULL) {
        type_load_attr(self, attr, dest);
    } else {
        type_store_attr(self, attr, dest);
    }
}

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_type, KEL_QSTR_type, KEL_TYPE_FLAG_NONE, make_new, type_make_new, print,
    type_print, call, type_call, attr, type_attr);
