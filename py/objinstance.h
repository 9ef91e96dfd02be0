// Class-statement classes and their instances: the instance record, the class
// lookup across bases, class creation, `object`, `super` and the subclass tests.
#ifndef KEL_PY_OBJINSTANCE_H
#define KEL_PY_OBJINSTANCE_H

#include "py/map.h"
#include "py/obj.h"

// An instance of a class-statement type. `members` is the instance
// dictionary; subobj holds the native sub-object when some class in the
// hierarchy is a built-in type other than `object` (no words otherwise).
// Until the native sub-object exists subobj[0] holds the native-base
// initialiser object (kel_native_base_init_wrapper_obj) as a marker.
typedef struct _kel_obj_instance_t {
    kel_obj_base_t base;
    kel_map_t members;
    kel_obj_t subobj[];
} kel_obj_instance_t;
static_assert(offsetof(kel_obj_instance_t, members) == 4);
static_assert(offsetof(kel_obj_instance_t, subobj) == 16);

// What the type record of a class-statement type keeps after its slots, for
// the interpreter's own use (no Python code sees it).
typedef struct _kel_class_extra_t {
    const kel_obj_type_t *native_base; // the built-in base other than `object`, or null
    uint16_t member_alloc; // slots the member tables of its instances grew to: new ones start so
    uint16_t unused;
    // The class cache epoch at which no __setattr__ was found in the class
    // and its bases (0: not known); true while the epoch is the cache's.
    uint32_t no_setattr_epoch;
    // The class cache epoch at which the class was seen to have neither
    // __new__ nor __del__, and init_fun as its __init__ (a plain function,
    // bound to the instance; null: none); 0: not known. Instance creation
    // then needs no search while the epoch is the cache's.
    uint32_t plain_new_epoch;
    kel_obj_t init_fun;
} kel_class_extra_t;

// The largest member table new instances start with (slots of 8 bytes).
inline constexpr size_t KEL_INSTANCE_MEMBER_HINT_MAX = 12;

// The extra record of a class-statement type: after the last slot.
inline kel_class_extra_t *kel_class_extra(const kel_obj_type_t *cls) {
    size_t n = cls->slot_index_locals_dict;
    n = cls->slot_index_parent > n ? cls->slot_index_parent : n;
    n = cls->slot_index_protocol > n ? cls->slot_index_protocol : n;
    return reinterpret_cast<kel_class_extra_t *>(const_cast<kel_type_slot_t *>(&cls->slots[n]));
}

// The entry of an instance's member map for attr, or null. Member maps are
// small hash tables of interned-string keys: while that holds and the table
// is small, comparing every slot's key word is cheaper than hashing, and a
// missing name (a method, found in the class next) is seen absent at once.
inline kel_map_elem_t *kel_obj_instance_find_member(kel_obj_instance_t *self, qstr attr) {
    kel_map_t *map = &self->members;
    kel_obj_t key = KEL_OBJ_NEW_QSTR(attr);
    if (map->all_keys_are_qstrs && !map->is_ordered && map->alloc <= 8) {
        kel_map_elem_t *table = map->table;
        for (size_t i = 0; i < map->alloc; ++i) {
            if (table[i].key == key) {
                return &table[i];
            }
        }
        return nullptr;
    }
    return kel_map_lookup(map, key, KEL_MAP_LOOKUP);
}

// One attribute or special-method search (kel_obj_class_lookup).
// slot_offset is the kel_type_slot_id of the native slot that would satisfy
// the request (0 for none). dest[0] receives null (not found), the sentinel
// (a native base implements it) or the member; dest[1] self for a bound one.
typedef struct _kel_obj_class_lookup_data_t {
    kel_obj_t obj; // the instance (or, through super, a class), or null
    qstr attr;
    uint8_t slot_offset;
    bool is_type; // looking up on the class itself
    kel_obj_t *dest;
} kel_obj_class_lookup_data_t;

// The flags of every class-statement type record.
inline constexpr uint16_t KEL_TYPE_FLAGS_CLASS = KEL_TYPE_FLAG_INSTANCE_TYPE |
    KEL_TYPE_FLAG_EQ_NOT_REFLEXIVE | KEL_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE | KEL_TYPE_FLAG_EQ_HAS_NEQ_TEST;
static_assert(KEL_TYPE_FLAGS_CLASS == 0x021c);

extern const kel_obj_type_t kel_type_object;
extern const kel_obj_type_t kel_type_super;

// super(type, obj).
typedef struct _kel_obj_super_t {
    kel_obj_base_t base;
    kel_obj_t type;
    kel_obj_t obj;
} kel_obj_super_t;

inline bool kel_obj_is_instance_type(const kel_obj_type_t *type) {
    return (type->flags & KEL_TYPE_FLAG_INSTANCE_TYPE) != 0;
}

// Searches type and its bases, depth first and left to right, as the
// request describes.
void kel_obj_class_lookup(kel_obj_class_lookup_data_t *lookup, const kel_obj_type_t *type);
// The attribute slot of instances (load, store and delete).
void kel_obj_instance_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest);
// The entry for attr in an instance's member map, added (with a null value
// for the caller to store) when missing.
kel_map_elem_t *kel_obj_instance_add_member(kel_obj_instance_t *self, qstr attr);
// Stores value (not null) as member attr of an instance when the class has
// nothing that acts on the store (property, descriptor, __setattr__), as the
// attribute slot's store then does; false, with nothing done, otherwise.
bool kel_obj_instance_store_member(kel_obj_t self_in, qstr attr, kel_obj_t value);
// The attribute slot's load (dest[0] null on entry): members, then the class.
void kel_obj_instance_load_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest);
// The getter a load of attr from an instance would call next, when its member
// map has no attr: a property's (not None) found through a current cache
// entry of a class that runs its properties; else null.
kel_obj_t kel_obj_instance_property_getter(kel_obj_t self_in, qstr attr);
// The rest of an attribute load on an instance whose member map has been
// searched for attr without a hit: as the attribute slot's load then goes on.
void kel_obj_instance_load_attr_from_class(kel_obj_t self_in, qstr attr, kel_obj_t *dest);
// A load of attr from the class-statement class cls itself (`Base.method`)
// answered from a current class cache entry when it finds a plain function
// (dest[0], unbound); false, with nothing written, otherwise.
bool kel_obj_class_load_function_cached(const kel_obj_type_t *cls, qstr attr, kel_obj_t *dest);
// A bare instance of cls with an empty dictionary; *native_base receives the
// built-in base (or null), whose sub-object word then holds the marker.
kel_obj_instance_t *kel_obj_new_instance(const kel_obj_type_t *cls, const kel_obj_type_t **native_base);
// The make-new slot of class-statement types: __new__, __init__, native base.
// For a call of class type_in that makes a plain instance (a class statement's
// class without a built-in base or __new__): the new instance, and in init
// its __init__ as a bound lookup gives it (init[0] null when there is none);
// null for every other callable, with nothing made. The caller then runs
// __init__ with the call's arguments (kel_obj_instance_run_init, or as a
// called function whose result must be None).
kel_obj_t kel_obj_instance_new_for_init(kel_obj_t type_in, kel_obj_t *init);
// A class with neither __init__ nor __new__ of its own (nor a native base)
// is called without arguments: arguments there are a mistake (a misspelt
// __init__, say), refused with TypeError as Python refuses them. init is what
// the __init__ lookup found.
void kel_obj_instance_check_no_init_arguments(
    const kel_obj_type_t *cls, const kel_obj_t *init, size_t n_given);
// Runs init (from kel_obj_instance_new_for_init, bound to the instance):
// TypeError unless it returns None.
void kel_obj_instance_run_init(const kel_obj_t *init, size_t n_args, size_t n_kw, const kel_obj_t *args);
// The TypeError of an __init__ that returned r instead of None.
[[noreturn]] void kel_obj_instance_init_result_error(kel_obj_t r);
kel_obj_t kel_obj_instance_make_new(
    const kel_obj_type_t *self, size_t n_args, size_t n_kw, const kel_obj_t *args);
bool kel_obj_instance_is_callable(kel_obj_t self_in);

// type is base or derives from it through the parent slots.
bool kel_obj_is_subclass_fast(const kel_obj_type_t *type, const kel_obj_type_t *base);
// issubclass(obj, classinfo) for a type obj; classinfo a type or a tuple of
// types (TypeError otherwise). `object` matches every type.
bool kel_obj_is_subclass(kel_obj_t obj, kel_obj_t classinfo);
// obj itself when its type is native_type, its native sub-object when its
// class derives from native_type, else null.
kel_obj_t kel_obj_cast_to_native_base(kel_obj_t obj, kel_obj_t native_type);
// NotImplementedError while native still is the marker.
void kel_obj_assert_native_inited(kel_obj_t native);

// The interpreter's `super().name` method load: dest[1] the class, dest[2]
// the object; the method pair is written to dest[0] and dest[1].
void kel_load_super_method(qstr attr, kel_obj_t *dest);

// Whether storing value under key in a class asks for the careful attribute
// path (KEL_TYPE_FLAG_HAS_SPECIAL_ACCESSORS).
bool kel_obj_class_value_is_special_accessor(kel_obj_t key, kel_obj_t value);

// type(name, bases, dict).
kel_obj_t kel_obj_new_type(qstr name, kel_obj_t bases_tuple, kel_obj_t locals_dict);

// Built-in functions registered in the builtins table.
struct _kel_obj_fun_builtin_var_t;
extern const struct _kel_obj_fun_builtin_var_t kel_builtin___build_class___obj;
extern const struct _kel_obj_fun_builtin_var_t kel_native_base_init_wrapper_obj;

#endif // KEL_PY_OBJINSTANCE_H
