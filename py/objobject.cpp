// The built-in `object`: the bare object object() creates, and the methods
// every class reaches through super() or explicit calls: __init__, __new__,
// __setattr__ and __delattr__ (which act on the instance dictionary directly).
#include "py/objfun.h"
#include "py/objinstance.h"
#include "py/objstr.h"
#include "py/runtime.h"

namespace {

// The allocation covers only the base header, so a bare object has a type but no members map to
// hold attributes.
kel_obj_t object_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    (void)args;
    if (n_args != 0 || n_kw != 0) {
        kel_raise_TypeError(KEL_ERROR_TEXT("object() takes no arguments"));
    }
    kel_obj_base_t *o = kel_obj_malloc(kel_obj_base_t, type);
    return KEL_OBJ_FROM_PTR(o);
}

void object_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    (void)kind;
    kel_printf(print, "<object object at %p>", KEL_OBJ_TO_PTR(self_in));
}

// Takes self and nothing else, so a super().__init__() chain that ends here must not pass further
// arguments on.
kel_obj_t object___init__(kel_obj_t self) {
    (void)self;
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_1(object___init___obj, object___init__);

// Allocates the instance only; no __init__ runs here. The order of the two tests matters: cls has
// to be a type object before its pointer may be read as a kel_obj_type_t.
kel_obj_t object___new__(kel_obj_t cls) {
    if (!kel_obj_is_type(cls, &kel_type_type) ||
        !kel_obj_is_instance_type(KEL_OBJ_TO_PTR<const kel_obj_type_t>(cls))) {
        kel_raise_TypeError(KEL_ERROR_TEXT("object.__new__(X): X must be a class-statement type"));
    }
    // Out parameter that kel_obj_new_instance requires; its value is not used here.
    const kel_obj_type_t *native_base;
    return KEL_OBJ_FROM_PTR(kel_obj_new_instance(KEL_OBJ_TO_PTR<const kel_obj_type_t>(cls), &native_base));
}
KEL_DEFINE_CONST_FUN_OBJ_1(object___new___fun_obj, object___new__);
// The staticmethod wrapper keeps lookup from binding a self, so callers pass the class themselves,
// as in object.__new__(cls).
const kel_obj_static_class_method_t object___new___obj = {
    {&kel_type_staticmethod}, KEL_OBJ_FROM_PTR(&object___new___fun_obj)};

// The instance dictionary of obj for __setattr__ / __delattr__.
kel_map_t *instance_members(kel_obj_t obj, kel_obj_t name) {
    // Must come before the cast below: only instances of class-statement types have the
    // kel_obj_instance_t layout with a members map.
    if (!kel_obj_is_instance_type(kel_obj_get_type(obj))) {
        kel_raise_TypeError(KEL_ERROR_TEXT("arg must be user-type"));
    }
    // Both callers turn name into a qstr after this returns, so they rely on this check.
    if (!kel_obj_is_str(name)) {
        kel_raise_TypeError(KEL_ERROR_TEXT("attribute name must be a str"));
    }
    return &KEL_OBJ_TO_PTR<kel_obj_instance_t>(obj)->members;
}

kel_obj_t object___setattr__(kel_obj_t self, kel_obj_t name, kel_obj_t value) {
    instance_members(self, name); // checks the arguments
    // Writes the slot in the instance's own map without looking up a __setattr__ on the class, so
    // an overriding __setattr__ can end by calling this one without recursing.
    kel_obj_instance_add_member(KEL_OBJ_TO_PTR<kel_obj_instance_t>(self), kel_obj_str_get_qstr(name))->value =
        value;
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_3(object___setattr___obj, object___setattr__);

kel_obj_t object___delattr__(kel_obj_t self, kel_obj_t name) {
    kel_map_t *members = instance_members(self, name);
    qstr q = kel_obj_str_get_qstr(name);
    // Lookup and removal are one step. Only the instance's own map is searched, so deleting a name
    // that exists just on the class raises AttributeError.
    if (kel_map_lookup(members, KEL_OBJ_NEW_QSTR(q), KEL_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
        kel_raise_AttributeError_varg(
            KEL_ERROR_TEXT("'%q' object has no attribute '%q'"), kel_obj_get_type_qstr(self), q);
    }
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_2(object___delattr___obj, object___delattr__);

constexpr kel_rom_map_elem_t object_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___init__), KEL_ROM_PTR(&object___init___obj)},
    {KEL_ROM_QSTR(KEL_QSTR___new__), KEL_ROM_PTR(&object___new___obj)},
    {KEL_ROM_QSTR(KEL_QSTR___setattr__), KEL_ROM_PTR(&object___setattr___obj)},
    {KEL_ROM_QSTR(KEL_QSTR___delattr__), KEL_ROM_PTR(&object___delattr___obj)},
};
KEL_DEFINE_CONST_DICT(object_locals_dict, object_locals_table);

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_object, KEL_QSTR_object, KEL_TYPE_FLAG_NONE, make_new, object_make_new,
    print, object_print, locals_dict, &object_locals_dict);
