// Instances of class-statement types: the class lookup across bases, instance
// creation (__new__, __init__, the native sub-object), attribute access with
// properties and descriptors, and the type slots that map operators, printing,
// calls, subscripts and iteration onto special methods.
#include "py/objinstance.h"

#include <string.h>

#include "py/classcache.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

// Gives classes written in Python their behaviour. Operations on an instance go through
// kel_obj_class_lookup, which fills a two-word dest: a callable and its self, null for nothing
// found, or KEL_OBJ_SENTINEL when a built-in base implements the requested slot, in which case the
// work passes to the native object in subobj[0]. That word holds kel_native_base_init_wrapper_obj
// as a placeholder until the native constructor has run. Searches over purely Python hierarchies
// are kept in the class cache, and the per-class shortcuts are valid only while their stored epoch
// equals the cache's.
extern const kel_obj_fun_builtin_var_t kel_native_base_init_wrapper_obj;

namespace {

// Calls a method pair from a lookup (dest[1] null: a plain callable).
kel_obj_t call_dest(const kel_obj_t *dest, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    // The pair comes in two shapes: without a self the arguments go through as given, with one it
    // is put in front of them. Callers must have ruled out null and KEL_OBJ_SENTINEL in dest[0]
    // first, as neither can be called.
    if (dest[1] == KEL_OBJ_NULL) {
        return kel_call_function_n_kw(dest[0], n_args, n_kw, args);
    }
    return kel_call_method_self_n_kw(dest[0], dest[1], n_args, n_kw, args);
}

// The type object also counts as native here, so callers for which it is harmless compare against
// kel_type_object separately.
bool is_native_type(const kel_obj_type_t *type) {
    return !kel_obj_is_instance_type(type);
}

// The number of built-in bases other than `object` in type's hierarchy; the
// last one found goes to *native_base.
size_t count_native_bases(const kel_obj_type_t *type, const kel_obj_type_t **native_base) {
    kel_cstack_check();
    // object adds no native data to an instance, so it does not count. This test must come before
    // the native test below, which would accept it.
    if (type == &kel_type_object) {
        return 0;
    }
    if (is_native_type(type)) {
        *native_base = type;
        return 1;
    }
    if (!KEL_OBJ_TYPE_HAS_SLOT(type, parent)) {
        return 0;
    }
    const kel_obj_base_t *parent = static_cast<const kel_obj_base_t *>(KEL_OBJ_TYPE_GET_SLOT(type, parent));
    if (parent->type == &kel_type_tuple) {
        // The counts of all bases are added without removing duplicates. With A(int) and B(int), a
        // class C(A, B) gives 1 + 1 = 2, although both paths end at int, and kel_obj_new_type then
        // refuses it.
        size_t n, count = 0;
        kel_obj_t *items;
        kel_obj_tuple_get(KEL_OBJ_FROM_PTR(parent), &n, &items);
        for (size_t i = 0; i < n; ++i) {
            count += count_native_bases(KEL_OBJ_TO_PTR<const kel_obj_type_t>(items[i]), native_base);
        }
        return count;
    }
    return count_native_bases(reinterpret_cast<const kel_obj_type_t *>(parent), native_base);
}

// Whether a slot id names a slot that type (a built-in) implements.
bool native_has_slot(const kel_obj_type_t *type, uint8_t slot) {
    switch (slot) {
        case kel_type_slot_id::make_new:
            return KEL_OBJ_TYPE_HAS_SLOT(type, make_new);
        case kel_type_slot_id::print:
            return KEL_OBJ_TYPE_HAS_SLOT(type, print);
        case kel_type_slot_id::call:
            return KEL_OBJ_TYPE_HAS_SLOT(type, call);
        case kel_type_slot_id::unary_op:
            return KEL_OBJ_TYPE_HAS_SLOT(type, unary_op);
        case kel_type_slot_id::binary_op:
            return KEL_OBJ_TYPE_HAS_SLOT(type, binary_op);
        case kel_type_slot_id::subscr:
            return KEL_OBJ_TYPE_HAS_SLOT(type, subscr);
        case kel_type_slot_id::iter:
            // A stream type can be iterated without an iter slot of its own, so the flag counts as
            // having one; otherwise a subclass of such a type would look as if it could not be
            // iterated.
            return KEL_OBJ_TYPE_HAS_SLOT(type, iter) || (type->flags & KEL_TYPE_FLAG_ITER_IS_STREAM) != 0;
        case kel_type_slot_id::buffer:
            return KEL_OBJ_TYPE_HAS_SLOT(type, buffer);
        default:
            return false;
    }
}

// The instance behind a lookup's obj, or null when obj is not an instance
// (a lookup on a class, or super() with a class as object).
kel_obj_instance_t *lookup_instance(kel_obj_t obj) {
    if (obj == KEL_OBJ_NULL || !kel_obj_is_instance_type(kel_obj_get_type(obj))) {
        return nullptr;
    }
    return KEL_OBJ_TO_PTR<kel_obj_instance_t>(obj);
}

// The native sub-object of an instance of a class with a native base.
kel_obj_t native_subobj(kel_obj_t self_in) {
    // The assertion turns use before the native constructor has run into a Python exception.
    // Without it the placeholder function would be handed to slots that expect an object of the
    // native base.
    kel_obj_t sub = KEL_OBJ_TO_PTR<kel_obj_instance_t>(self_in)->subobj[0];
    kel_obj_assert_native_inited(sub);
    return sub;
}

// Converts a member found in `found`'s dictionary into lookup->dest.
void convert_found(kel_obj_class_lookup_data_t *lookup, const kel_obj_type_t *found,
    const kel_obj_type_t *org_type, kel_obj_t member) {
    // Built-in functions need the type they were written for, since their C code reads the
    // object's record directly. The flag lets a lookup on the class keep found instead of the
    // Python class the search began with.
    bool builtin = (kel_obj_get_type(member)->flags & KEL_TYPE_FLAG_BUILTIN_FUN) != 0;
    if (lookup->is_type) {
        // A built-in method stays checked against the built-in type that has it,
        // so it never runs on an instance record it does not understand.
        kel_convert_member_lookup(
            KEL_OBJ_NULL, builtin && is_native_type(found) ? found : org_type, member, lookup->dest);
        return;
    }
    kel_obj_t obj = lookup->obj;
    kel_obj_instance_t *inst = lookup_instance(obj);
    if (inst != nullptr && is_native_type(found) && found != &kel_type_object) {
        // A method of the native base applies to the native sub-object.
        obj = native_subobj(obj);
    }
    // When the member comes from a native base, obj is now the sub-object, so the method is bound
    // to the record its code understands. Members of Python classes, and those of object, keep the
    // instance itself.
    kel_convert_member_lookup(obj, found, member, lookup->dest);
}

// Walks depth first and left to right, and stops at the first hit. type moves through the
// hierarchy while org_type stays the class the search began with, for the conversion of members
// found on a class. The caller must clear dest beforehand, because a search that finds nothing
// leaves it as it was.
void class_lookup(
    kel_obj_class_lookup_data_t *lookup, const kel_obj_type_t *type, const kel_obj_type_t *org_type) {
    kel_cstack_check();
    kel_obj_t *dest = lookup->dest;
    for (;;) {
        // For a special method with a slot, the native base answers with the sentinel before its
        // dictionary is looked at. Python classes nearer the start have been searched by then, so
        // a __getitem__ in a subclass of list still wins over the list's own subscr slot.
        if (lookup->slot_offset != 0 && is_native_type(type) && type != &kel_type_object &&
            native_has_slot(type, lookup->slot_offset)) {
            dest[0] = KEL_OBJ_SENTINEL;
            return;
        }
        if (KEL_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
            const kel_obj_dict_t *locals = KEL_OBJ_TYPE_GET_SLOT(type, locals_dict);
            kel_map_elem_t *elem = kel_map_lookup(
                const_cast<kel_map_t *>(&locals->map), KEL_OBJ_NEW_QSTR(lookup->attr), KEL_MAP_LOOKUP);
            if (elem != nullptr) {
                convert_found(lookup, type, org_type, elem->value);
                return;
            }
        }
        // Some attributes of a native object are not in its type's dictionary, so the sub-object
        // itself is asked. Lookups on a class skip this, having no instance to ask.
        if (!lookup->is_type && is_native_type(type) && type != &kel_type_object) {
            kel_obj_instance_t *inst = lookup_instance(lookup->obj);
            // Before the native sub-object exists it has no attributes to offer.
            if (inst != nullptr && inst->subobj[0] != KEL_OBJ_FROM_PTR(&kel_native_base_init_wrapper_obj)) {
                kel_load_method_maybe(inst->subobj[0], lookup->attr, dest);
                if (dest[0] != KEL_OBJ_NULL) {
                    return;
                }
            }
        }
        if (!KEL_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return;
        }
        const kel_obj_base_t *parent =
            static_cast<const kel_obj_base_t *>(KEL_OBJ_TYPE_GET_SLOT(type, parent));
        if (parent == nullptr) {
            return;
        }
        if (parent->type == &kel_type_tuple) {
            size_t n;
            kel_obj_t *items;
            kel_obj_tuple_get(KEL_OBJ_FROM_PTR(parent), &n, &items);
            if (n == 0) {
                return;
            }
            // The last base is handled by going round the outer loop instead of by recursion, so a
            // chain of single bases uses no extra C stack however long it is. Only the bases
            // before the last cost a recursive call.
            for (size_t i = 0; i + 1 < n; ++i) {
                const kel_obj_type_t *base = KEL_OBJ_TO_PTR<const kel_obj_type_t>(items[i]);
                // object is passed over wherever it stands among the bases, so that its methods
                // cannot hide those of a base listed after it.
                if (base == &kel_type_object) {
                    continue;
                }
                class_lookup(lookup, base, org_type);
                if (dest[0] != KEL_OBJ_NULL) {
                    return;
                }
            }
            type = KEL_OBJ_TO_PTR<const kel_obj_type_t>(items[n - 1]);
        } else {
            type = reinterpret_cast<const kel_obj_type_t *>(parent);
        }
        if (type == &kel_type_object) {
            return; // object's methods are reached through super and explicitly
        }
    }
}

// A Python function or closure (bound to self when found through an
// instance), as opposed to built-in functions and other members.
inline bool is_plain_function_member(kel_obj_t member) {
    if (!KEL_OBJ_IS_OBJ(member)) {
        return false;
    }
    // Both flags are tested together: the member must bind self and must not be a built-in.
    // Built-ins are left to kel_convert_member_lookup, which is given the type they belong to.
    uint16_t flags = KEL_OBJ_TO_PTR<kel_obj_base_t>(member)->type->flags;
    return (flags & (KEL_TYPE_FLAG_BINDS_SELF | KEL_TYPE_FLAG_BUILTIN_FUN)) == KEL_TYPE_FLAG_BINDS_SELF;
}

// The search of class_lookup over a hierarchy of class-statement types only
// (and `object`, which ends a path): its result depends on nothing but their
// dictionaries, so it can be cached. Returns false, with nothing found, when
// a built-in base other than `object` is met (native slots and sub-objects
// then take part, which class_lookup handles).
bool plain_class_search(
    const kel_obj_type_t *type, qstr attr, const kel_obj_type_t **found, kel_obj_t *member) {
    // Must visit the classes in the same order as class_lookup, or a cached answer would differ
    // from an uncached one. True with *found still null is a real answer, meaning the name is
    // nowhere in the hierarchy, and it is cached as well.
    kel_cstack_check();
    for (;;) {
        // The refusal comes only when the walk reaches the native base. For class C(A, int), a
        // name defined in C or A is found first and can be cached, while a name in neither reaches
        // int and gives false, so class_lookup runs for it each time.
        if (!kel_obj_is_instance_type(type)) {
            return false;
        }
        if (KEL_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
            const kel_obj_dict_t *locals = KEL_OBJ_TYPE_GET_SLOT(type, locals_dict);
            kel_map_elem_t *elem =
                kel_map_lookup(const_cast<kel_map_t *>(&locals->map), KEL_OBJ_NEW_QSTR(attr), KEL_MAP_LOOKUP);
            if (elem != nullptr) {
                *found = type;
                *member = elem->value;
                return true;
            }
        }
        if (!KEL_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return true;
        }
        const kel_obj_base_t *parent =
            static_cast<const kel_obj_base_t *>(KEL_OBJ_TYPE_GET_SLOT(type, parent));
        if (parent == nullptr) {
            return true;
        }
        if (parent->type == &kel_type_tuple) {
            size_t n;
            kel_obj_t *items;
            kel_obj_tuple_get(KEL_OBJ_FROM_PTR(parent), &n, &items);
            if (n == 0) {
                return true;
            }
            for (size_t i = 0; i + 1 < n; ++i) {
                const kel_obj_type_t *base = KEL_OBJ_TO_PTR<const kel_obj_type_t>(items[i]);
                if (base == &kel_type_object) {
                    continue;
                }
                // False from a base has to end the whole search: that base's native part might
                // hold the name, and going on to the next base could report a member that should
                // have been hidden.
                if (!plain_class_search(base, attr, found, member)) {
                    return false;
                }
                if (*found != nullptr) {
                    return true;
                }
            }
            type = KEL_OBJ_TO_PTR<const kel_obj_type_t>(items[n - 1]);
        } else {
            type = reinterpret_cast<const kel_obj_type_t *>(parent);
        }
        if (type == &kel_type_object) {
            return true;
        }
    }
}

// Looks up a special method of self's class; see kel_obj_class_lookup_data_t.
void lookup_special(kel_obj_t self_in, qstr attr, uint8_t slot, kel_obj_t *dest) {
    // Both words are cleared here because the search writes only what it finds. Callers often pass
    // a longer array and put the arguments in the words after the pair, ready for
    // kel_call_method_n_kw.
    dest[0] = KEL_OBJ_NULL;
    dest[1] = KEL_OBJ_NULL;
    kel_obj_class_lookup_data_t lookup = {self_in, attr, slot, false, dest};
    kel_obj_class_lookup(&lookup, kel_obj_get_type(self_in));
}

// Tests for a method without calling it. The names it is used with here are all in
// getattr_excluded, so asking an instance about them does not run its class's __getattr__.
bool has_method(kel_obj_t obj, qstr attr) {
    kel_obj_t dest[2];
    kel_load_method_maybe(obj, attr, dest);
    return dest[0] != KEL_OBJ_NULL;
}

// The value of a property or descriptor found for instance `obj` of `type`.
kel_obj_t run_getter(kel_obj_t member, kel_obj_t obj) {
    if (kel_obj_is_type(member, &kel_type_property)) {
        kel_obj_t fget = KEL_OBJ_TO_PTR<kel_obj_property_t>(member)->proxy[0];
        // A property without a getter stores None in proxy[0], and reading it is an error instead
        // of a missing attribute. Null is returned further down for a member that is neither a
        // property nor a descriptor, which tells the caller to use the member as it is.
        if (fget == kel_const_none) {
            kel_raise_AttributeError(KEL_ERROR_TEXT("unreadable attribute"));
        }
        return kel_call_function_1(fget, obj);
    }
    kel_obj_t get[4];
    kel_load_method_maybe(member, KEL_QSTR___get__, get);
    if (get[0] == KEL_OBJ_NULL) {
        return KEL_OBJ_NULL;
    }
    // The layout kel_call_method_n_kw expects: method and self in words 0 and 1, then the two
    // arguments of __get__, the instance and its class.
    get[2] = obj;
    get[3] = KEL_OBJ_FROM_PTR(kel_obj_get_type(obj));
    return kel_call_method_n_kw(2, 0, get);
}

// Names never handed to a class's __getattr__.
bool getattr_excluded(qstr attr) {
    // The code here asks for these names on its own account, for example to see whether a class
    // member is a descriptor. If they reached a __getattr__ that answers every name, any object of
    // such a class would pass for a descriptor, and looking for __getattr__ itself could recurse.
    return attr == KEL_QSTR___getattr__ || attr == KEL_QSTR___get__ || attr == KEL_QSTR___set__ ||
        attr == KEL_QSTR___delete__ || attr == KEL_QSTR___setattr__ || attr == KEL_QSTR___delattr__ ||
        attr == KEL_QSTR___set_name__;
}

// A read-only copy of a map, as a dict.
kel_obj_t fixed_dict_copy(const kel_map_t *map) {
    kel_obj_t d = kel_obj_new_dict(map->used);
    for (size_t i = 0; i < map->alloc; ++i) {
        if (kel_map_slot_is_filled(map, i)) {
            kel_obj_dict_store(d, map->table[i].key, map->table[i].value);
        }
    }
    // Set after the copying, since the stores above need a map that can still change. Being a
    // copy, the dict shows the members at the time of the read and does not follow later changes.
    kel_obj_dict_get_map(d)->is_fixed = 1;
    return d;
}

void load_attr_from_class(kel_obj_t self_in, qstr attr, kel_obj_t *dest);

// The instance's own members come first, even before a property of the same name in the class.
// dest[1] is left alone on such a hit, so a function stored on an instance is returned without
// being bound to it.
void instance_load_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    kel_obj_instance_t *self = KEL_OBJ_TO_PTR<kel_obj_instance_t>(self_in);
    kel_map_elem_t *elem = kel_obj_instance_find_member(self, attr);
    if (elem != nullptr) {
        dest[0] = elem->value;
        return;
    }
    load_attr_from_class(self_in, attr, dest);
}

// The part of a load after the instance dictionary: __dict__, then the class, then __getattr__.
// The caller must have found no member attr already, as this function does not look there. dest
// must be null in both words on entry; if dest[0] is still null at the end, the attribute does not
// exist.
void load_attr_from_class(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    kel_obj_instance_t *self = KEL_OBJ_TO_PTR<kel_obj_instance_t>(self_in);
    if (attr == KEL_QSTR___dict__) {
        dest[0] = fixed_dict_copy(&self->members);
        return;
    }
    const kel_obj_type_t *type = self->base.type;
    // The common answers straight from a current cache entry: a method of the
    // class (bound to self), or a property (its getter's result).
    const kel_class_cache_entry_t *entry = attr <= 0xffff ? kel_class_cache_find(type, attr) : nullptr;
    // An entry with a null found records a known miss. It is not answered here but falls through,
    // since __getattr__ still has to be tried. Members that are not heap objects, such as small
    // integers, also take the full path, as the tests below read the member's type record.
    if (entry != nullptr && entry->found != nullptr && KEL_OBJ_IS_OBJ(entry->member)) {
        kel_obj_t found = entry->member;
        if (is_plain_function_member(found)) {
            dest[0] = found;
            dest[1] = self_in;
            return;
        }
        if (KEL_OBJ_TO_PTR<kel_obj_base_t>(found)->type == &kel_type_property) {
            // Without the accessor flag on the class, the property object itself is the result, in
            // agreement with the full path below, which runs getters under the same flag.
            dest[0] =
                (type->flags & KEL_TYPE_FLAG_HAS_SPECIAL_ACCESSORS) ? run_getter(found, self_in) : found;
            return;
        }
    }
    kel_obj_class_lookup_data_t lookup = {self_in, attr, 0, false, dest};
    kel_obj_class_lookup(&lookup, type);
    kel_obj_t member = dest[0];
    if (member != KEL_OBJ_NULL) {
        // Something already bound to a self is a method and is finished. Only an unbound member
        // can be a property or descriptor, and the flag saves the search for __get__ on classes
        // that have none.
        if ((type->flags & KEL_TYPE_FLAG_HAS_SPECIAL_ACCESSORS) && dest[1] == KEL_OBJ_NULL) {
            kel_obj_t value = run_getter(member, self_in);
            if (value != KEL_OBJ_NULL) {
                dest[0] = value;
            }
        }
        return;
    }
    if (getattr_excluded(attr)) {
        return;
    }
    // Three words: the method pair and the attribute name as its single argument. dest[1] is
    // cleared after the call, because the result is a plain value and not a method to be bound.
    kel_obj_t getattr[3];
    lookup_special(self_in, KEL_QSTR___getattr__, 0, getattr);
    if (getattr[0] != KEL_OBJ_NULL && getattr[0] != KEL_OBJ_SENTINEL) {
        getattr[2] = KEL_OBJ_NEW_QSTR(attr);
        dest[0] = kel_call_method_n_kw(1, 0, getattr);
        dest[1] = KEL_OBJ_NULL;
    }
}

// Store (value not null) or delete on an instance; dest[0] becomes null when
// handled.
// Whether current cache entries say that neither the name nor the store or
// delete hook is anywhere in the class: a store or delete then acts on the
// instance dictionary, as the full search would find.
bool plain_member_store(const kel_obj_type_t *type, qstr attr, kel_obj_t value) {
    // False means not known, not that a hook exists. A missing cache entry, a name too large for
    // the cache or a hit all send the caller to the full search, so a wrong true is the only
    // answer that could do harm: it would skip a property or a __setattr__.
    if (attr > 0xffff) {
        return false;
    }
    const kel_class_cache_entry_t *entry = kel_class_cache_find(type, attr);
    if (entry == nullptr || entry->found != nullptr) {
        return false;
    }
    kel_class_extra_t *extra = kel_class_extra(type);
    // The absence of __setattr__ is remembered per class for as long as the epoch stays the same,
    // so repeated stores need one cache search instead of two. Deletes look for __delattr__ each
    // time.
    if (value != KEL_OBJ_NULL && extra->no_setattr_epoch == kel_class_cache.epoch) {
        return true;
    }
    entry = kel_class_cache_find(type, value != KEL_OBJ_NULL ? KEL_QSTR___setattr__ : KEL_QSTR___delattr__);
    if (entry == nullptr || entry->found != nullptr) {
        return false;
    }
    if (value != KEL_OBJ_NULL) {
        extra->no_setattr_epoch = kel_class_cache.epoch;
    }
    return true;
}

// On entry dest[0] is not null and dest[1] holds the value, or null to delete. The order is
// property, then descriptor, then the __setattr__ or __delattr__ hook, then the instance
// dictionary. Returning with dest[0] untouched reports failure, as when deleting a name that is
// not there.
void instance_store_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    kel_obj_instance_t *self = KEL_OBJ_TO_PTR<kel_obj_instance_t>(self_in);
    kel_obj_t value = dest[1];
    const kel_obj_type_t *type = self->base.type;
    if ((type->flags & KEL_TYPE_FLAG_HAS_SPECIAL_ACCESSORS) && !plain_member_store(type, attr, value)) {
        // Looked up as on the class: the native sub-object need not exist yet.
        kel_obj_t member[4] = {KEL_OBJ_NULL, KEL_OBJ_NULL};
        kel_obj_class_lookup_data_t lookup = {self_in, attr, 0, true, member};
        kel_obj_class_lookup(&lookup, self->base.type);
        if (member[0] != KEL_OBJ_NULL && kel_obj_is_type(member[0], &kel_type_property)) {
            kel_obj_t *proxy = KEL_OBJ_TO_PTR<kel_obj_property_t>(member[0])->proxy;
            // proxy holds getter, setter and deleter at 0, 1 and 2, so a store picks 1 and a
            // delete picks 2.
            kel_obj_t fn = proxy[value != KEL_OBJ_NULL ? 1 : 2];
            if (fn == kel_const_none) {
                return; // no setter or deleter: the runtime raises AttributeError
            }
            if (value != KEL_OBJ_NULL) {
                kel_call_function_2(fn, self_in, value);
            } else {
                kel_call_function_1(fn, self_in);
            }
            dest[0] = KEL_OBJ_NULL;
            return;
        }
        // A member that came back with a self is a method, which cannot be a descriptor, so only
        // unbound ones are asked for __set__ or __delete__. A member with neither does not block
        // the store, which goes on to the hook and the dictionary.
        if (member[0] != KEL_OBJ_NULL && member[1] == KEL_OBJ_NULL) {
            kel_obj_t meth[5];
            kel_load_method_maybe(
                member[0], value != KEL_OBJ_NULL ? KEL_QSTR___set__ : KEL_QSTR___delete__, meth);
            if (meth[0] != KEL_OBJ_NULL) {
                meth[2] = self_in;
                meth[3] = value;
                // The value in the last word is passed only for a store: __set__ takes the
                // instance and the value, __delete__ just the instance. The hook call below counts
                // its arguments the same way.
                kel_call_method_n_kw(value != KEL_OBJ_NULL ? 2 : 1, 0, meth);
                dest[0] = KEL_OBJ_NULL;
                return;
            }
        }
        kel_obj_t hook[4];
        lookup_special(self_in, value != KEL_OBJ_NULL ? KEL_QSTR___setattr__ : KEL_QSTR___delattr__, 0, hook);
        if (hook[0] != KEL_OBJ_NULL && hook[0] != KEL_OBJ_SENTINEL) {
            hook[2] = KEL_OBJ_NEW_QSTR(attr);
            hook[3] = value;
            kel_call_method_n_kw(value != KEL_OBJ_NULL ? 2 : 1, 0, hook);
            dest[0] = KEL_OBJ_NULL;
            return;
        }
    }
    if (value != KEL_OBJ_NULL) {
        // Reached when no accessor took the store. The new value goes in the instance dictionary,
        // where it hides a plain class attribute of the same name for this instance and leaves the
        // class unchanged.
        kel_obj_instance_add_member(self, attr)->value = value;
        dest[0] = KEL_OBJ_NULL;
    } else if (kel_map_lookup(&self->members, KEL_OBJ_NEW_QSTR(attr), KEL_MAP_LOOKUP_REMOVE_IF_FOUND) !=
        nullptr) {
        dest[0] = KEL_OBJ_NULL;
    }
}

// ---------------------------------------------------------------------------
// Type slots of class-statement types.
// ---------------------------------------------------------------------------

void instance_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    // The subclass bit is removed so that the comparisons below see the bare kind. It is put back
    // further down when a native exception does the printing.
    int k = kind & ~PRINT_EXC_SUBCLASS;
    kel_obj_t dest[2];
    qstr name = k == PRINT_STR || k == PRINT_EXC ? KEL_QSTR___str__ : KEL_QSTR___repr__;
    lookup_special(self_in, name, kel_type_slot_id::print, dest);
    // str() falls back on __repr__, but repr() does not fall back on __str__. With a native base
    // the first search already gives the sentinel, so this second one is for classes without a
    // native printer.
    if (dest[0] == KEL_OBJ_NULL && name == KEL_QSTR___str__) {
        lookup_special(self_in, KEL_QSTR___repr__, kel_type_slot_id::print, dest);
    }
    qstr cls_name = kel_obj_get_type_qstr(self_in);
    if (dest[0] == KEL_OBJ_SENTINEL) {
        kel_obj_t sub = native_subobj(self_in);
        if (kel_obj_is_native_exception_instance(sub)) {
            // The sub-object knows only its built-in type, so the name of the Python class has to
            // be written here. For plain str nothing is written first, but the flag is still
            // passed on.
            if (k == PRINT_REPR || k == PRINT_EXC) {
                kel_printf(print, "%q", cls_name);
            }
            kel_obj_print_helper(print, sub, (kel_print_kind_t)(k | PRINT_EXC_SUBCLASS));
        } else {
            kel_obj_print_helper(print, sub, (kel_print_kind_t)k);
        }
        return;
    }
    if (dest[0] != KEL_OBJ_NULL) {
        kel_obj_t r = call_dest(dest, 0, 0, nullptr);
        if (k == PRINT_EXC) {
            // An exception subclass with its own __str__ in a traceback.
            kel_printf(print, "%q: ", cls_name);
        }
        // The result of either method is printed as plain text, so a string returned by __repr__
        // does not get quotes of its own.
        kel_obj_print_helper(print, r, PRINT_STR);
        return;
    }
    kel_printf(print, "<%q object at %p>", cls_name, KEL_OBJ_TO_PTR(self_in));
}

kel_obj_t instance_unary_op(kel_unary_op_t op, kel_obj_t self_in) {
    // Name 0 marks an operator without a special method. Returning null here, as elsewhere in this
    // function, leaves the operator to the runtime.
    qstr name = kel_unary_op_method_name[op];
    if (name == 0) {
        return KEL_OBJ_NULL;
    }
    kel_obj_t dest[2];
    lookup_special(self_in, name, kel_type_slot_id::unary_op, dest);
    if (dest[0] == KEL_OBJ_SENTINEL) {
        kel_obj_t sub = native_subobj(self_in);
        // Hashing goes through the general kel_unary_op, while other operators call the native
        // slot directly. The slot is known to exist for those, since the sentinel is given only
        // when it does.
        if (op == KEL_UNARY_OP_HASH) {
            return kel_unary_op(op, sub);
        }
        return KEL_OBJ_TYPE_GET_SLOT(kel_obj_get_type(sub), unary_op)(op, sub);
    }
    // Setting __hash__ to None in a class is the Python way of making its instances unhashable, so
    // for hashing None is kept apart from a method that could be called.
    if (dest[0] == KEL_OBJ_NULL || (op == KEL_UNARY_OP_HASH && dest[0] == kel_const_none)) {
        if (op != KEL_UNARY_OP_HASH) {
            return KEL_OBJ_NULL; // the runtime's defaults for truth and length
        }
        kel_obj_t eq[2];
        lookup_special(self_in, KEL_QSTR___eq__, 0, eq);
        // A class that defines __eq__ without __hash__ is unhashable, because equal instances
        // would get different identity hashes and be lost in a dict. Without __eq__ the address
        // serves: an object at 0x1000 hashes to 0x1000 >> 2 = 1024, the shift dropping bits that
        // are the same for word-aligned objects.
        if (eq[0] != KEL_OBJ_NULL || dest[0] == kel_const_none) {
            kel_raise_TypeError_varg(KEL_ERROR_TEXT("unhashable type: '%q'"), kel_obj_get_type_qstr(self_in));
        }
        return KEL_OBJ_NEW_SMALL_INT((kel_int_t)(self_in >> 2)); // identity
    }
    // The result is then brought into the form each operator promises: a hash is cut to a small
    // integer, truth becomes True or False, and __int__ must return an int or TypeError is raised.
    // Other results pass through unchanged.
    kel_obj_t r = call_dest(dest, 0, 0, nullptr);
    switch (op) {
        case KEL_UNARY_OP_HASH:
            return KEL_OBJ_NEW_SMALL_INT(kel_obj_get_int_truncated(r));
        case KEL_UNARY_OP_BOOL:
            return KEL_OBJ_NEW_BOOL(kel_obj_is_true(r));
        case KEL_UNARY_OP_INT_MAYBE:
            if (!kel_obj_is_int(r)) {
                kel_raise_TypeError_varg(
                    KEL_ERROR_TEXT("__int__ returned non-int (type %q)"), kel_obj_get_type_qstr(r));
            }
            return r;
        default:
            return r;
    }
}

kel_obj_t instance_binary_op(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs) {
    qstr name = kel_binary_op_method_name[op];
    if (name == 0) {
        return KEL_OBJ_NULL;
    }
    kel_obj_t dest[3];
    lookup_special(lhs, name, kel_type_slot_id::binary_op, dest);
    if (dest[0] == KEL_OBJ_SENTINEL) {
        kel_obj_t sub = native_subobj(lhs);
        // An instance of the same class on the right is its native object to
        // the built-in operation, as the built-in type itself would be
        // (S("x") == S("x"), I(3) + I(4) for subclasses S of str, I of int).
        // A subclass's reflected methods still come first, so only the same
        // class is unwrapped.
        if (kel_obj_get_type(rhs) == kel_obj_get_type(lhs)) {
            rhs = native_subobj(rhs);
        }
        return KEL_OBJ_TYPE_GET_SLOT(kel_obj_get_type(sub), binary_op)(op, sub, rhs);
    }
    // Null means this side cannot do the operation, and a method returning NotImplemented is
    // turned into the same answer below. In both cases the decision on what to try next belongs to
    // the caller.
    if (dest[0] == KEL_OBJ_NULL) {
        return KEL_OBJ_NULL;
    }
    kel_obj_t r = call_dest(dest, 1, 0, &rhs);
    if (r == KEL_CONST_NOTIMPLEMENTED) {
        return KEL_OBJ_NULL;
    }
    // The in operator yields a bool whatever __contains__ returns, so a result of 5 becomes True.
    if (op == KEL_BINARY_OP_CONTAINS) {
        return KEL_OBJ_NEW_BOOL(kel_obj_is_true(r));
    }
    return r;
}

kel_obj_t instance_call(kel_obj_t self_in, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    kel_obj_t dest[2];
    lookup_special(self_in, KEL_QSTR___call__, kel_type_slot_id::call, dest);
    if (dest[0] == KEL_OBJ_SENTINEL) {
        // Calling an instance whose native base is callable calls the sub-object, which receives
        // the arguments unchanged and does not see the Python instance.
        return kel_call_function_n_kw(native_subobj(self_in), n_args, n_kw, args);
    }
    if (dest[0] == KEL_OBJ_NULL) {
        kel_raise_TypeError_varg(
            KEL_ERROR_TEXT("'%q' object isn't callable"), kel_obj_get_type_qstr(self_in));
    }
    return call_dest(dest, n_args, n_kw, args);
}

kel_obj_t instance_subscr(kel_obj_t self_in, kel_obj_t index, kel_obj_t value) {
    // value carries the operation: the sentinel for a read, null for a delete, anything else for a
    // store. This use of KEL_OBJ_SENTINEL is separate from the one in dest[0], which stands for a
    // native slot.
    qstr name = value == KEL_OBJ_SENTINEL ? KEL_QSTR___getitem__
        : value == KEL_OBJ_NULL           ? KEL_QSTR___delitem__
                                          : KEL_QSTR___setitem__;
    kel_obj_t dest[2];
    lookup_special(self_in, name, kel_type_slot_id::subscr, dest);
    if (dest[0] == KEL_OBJ_SENTINEL) {
        kel_obj_t sub = native_subobj(self_in);
        return KEL_OBJ_TYPE_GET_SLOT(kel_obj_get_type(sub), subscr)(sub, index, value);
    }
    if (dest[0] == KEL_OBJ_NULL) {
        return KEL_OBJ_NULL;
    }
    kel_obj_t args[2] = {index, value};
    // args has room for both words, but only a store passes the second. A store or delete then
    // returns None, since null would tell the caller that subscripting is not supported.
    kel_obj_t r = call_dest(dest, value == KEL_OBJ_SENTINEL || value == KEL_OBJ_NULL ? 1 : 2, 0, args);
    return value == KEL_OBJ_SENTINEL ? r : kel_const_none;
}

kel_obj_t instance_getiter(kel_obj_t self_in, kel_obj_iter_buf_t *iter_buf) {
    kel_obj_t dest[2];
    lookup_special(self_in, KEL_QSTR___iter__, kel_type_slot_id::iter, dest);
    if (dest[0] == KEL_OBJ_SENTINEL) {
        return kel_getiter(native_subobj(self_in), iter_buf);
    }
    if (dest[0] == KEL_OBJ_NULL) {
        return KEL_OBJ_NULL; // the runtime tries __getitem__
    }
    // iter_buf is of use only to native iterators. What __iter__ returns is an ordinary object and
    // is handed back without a check that it can be iterated.
    return call_dest(dest, 0, 0, nullptr);
}

kel_int_t instance_get_buffer(kel_obj_t self_in, kel_buffer_info_t *bufinfo, kel_uint_t flags) {
    kel_obj_t dest[2];
    lookup_special(self_in, KEL_QSTR___buffer__, kel_type_slot_id::buffer, dest);
    // Only a native base can supply a buffer. A __buffer__ method written in Python is found by
    // the search but not called, and gives the failure code 1; success is 0.
    if (dest[0] != KEL_OBJ_SENTINEL) {
        return 1;
    }
    return kel_get_buffer(native_subobj(self_in), bufinfo, flags) ? 0 : 1;
}

// super().__init__(...) reaching a native base: builds the native sub-object.
// The positional and keyword arguments are passed on as the native
// constructor takes them (keywords as key/value pairs after the positionals).
kel_obj_t native_base_init_wrapper(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    kel_obj_t self_in = args[0];
    const kel_obj_type_t *native_base = nullptr;
    // The function can be reached with any object as self, so both points are checked before the
    // record is read as an instance: it must belong to a Python class, and that class must have
    // exactly one native base, since otherwise there is no subobj word to fill.
    if (!kel_obj_is_instance_type(kel_obj_get_type(self_in)) ||
        count_native_bases(kel_obj_get_type(self_in), &native_base) != 1) {
        kel_raise_TypeError(KEL_ERROR_TEXT("native base initialiser needs an instance of a native subclass"));
    }
    kel_obj_instance_t *self = KEL_OBJ_TO_PTR<kel_obj_instance_t>(self_in);
    size_t n_pos = n_args - 1;
    size_t n_kw = kw_args->used;
    const kel_obj_t *call_args = args + 1;
    kel_obj_t *all = nullptr;
    // The array is built only when there are keywords. For the arguments (self, 1, 2, a=3), n_pos
    // is 2 and n_kw is 1, so all gets 2 + 2 * 1 = 4 words: 1, 2, a, 3. Without keywords the
    // incoming arguments are used in place, just past self.
    if (n_kw != 0) {
        all = m_new(kel_obj_t, n_pos + 2 * n_kw);
        memcpy(all, args + 1, n_pos * sizeof(kel_obj_t));
        size_t j = n_pos;
        for (size_t i = 0; i < kw_args->alloc; ++i) {
            if (kel_map_slot_is_filled(kw_args, i)) {
                all[j++] = kw_args->table[i].key;
                all[j++] = kw_args->table[i].value;
            }
        }
        call_args = all;
    }
    // Replaces the placeholder, after which native_subobj accepts the instance. The constructor
    // gets the native type and not the Python class, so the sub-object is a plain object of the
    // built-in type. A second call of the initialiser builds a new sub-object in place of the
    // first.
    self->subobj[0] = KEL_OBJ_TYPE_GET_SLOT(native_base, make_new)(native_base, n_pos, n_kw, call_args);
    if (all != nullptr) {
        m_del(kel_obj_t, all, n_pos + 2 * n_kw);
    }
    return kel_const_none;
}

} // namespace

// A minimum of one argument guarantees that args[0], the instance, is present. The object's
// address also serves as the marker for a native base not yet constructed, so it must not be
// stored in subobj[0] for any other purpose.
KEL_DEFINE_CONST_FUN_OBJ_KW(kel_native_base_init_wrapper_obj, 1, native_base_init_wrapper);

// The entry point for class searches. dest must be null in both words beforehand. The cache is
// tried first, then a search whose result can be cached, and class_lookup when a native base takes
// part. Native types and names above 0xffff go straight to class_lookup.
void kel_obj_class_lookup(kel_obj_class_lookup_data_t *lookup, const kel_obj_type_t *type) {
    qstr attr = lookup->attr;
    if (!kel_obj_is_instance_type(type) || attr > 0xffff) {
        class_lookup(lookup, type, type);
        return;
    }
    kel_class_cache_entry_t *entry = kel_class_cache_find(type, attr);
    if (entry == nullptr) {
        const kel_obj_type_t *found = nullptr;
        kel_obj_t member = KEL_OBJ_NULL;
        if (!plain_class_search(type, attr, &found, &member)) {
            class_lookup(lookup, type, type);
            return;
        }
        // A miss is stored too, with found null, so asking again for a name the class does not
        // have costs one cache search. The slot in lookup plays no part here, because hierarchies
        // that could answer with the sentinel are not cached when they get as far as the native
        // base.
        entry = kel_class_cache_add(type, attr, found, member);
    }
    if (entry->found != nullptr) {
        // convert_found for a member of a class-statement type; a plain
        // function binds to the instance (stays unbound on the class).
        if (is_plain_function_member(entry->member)) {
            lookup->dest[0] = entry->member;
            lookup->dest[1] = lookup->is_type ? KEL_OBJ_NULL : lookup->obj;
        } else if (lookup->is_type) {
            kel_convert_member_lookup(KEL_OBJ_NULL, type, entry->member, lookup->dest);
        } else {
            kel_convert_member_lookup(lookup->obj, entry->found, entry->member, lookup->dest);
        }
    }
}

// A shortcut that can decline: false leaves dest untouched and only means that the full load must
// be done. It does not fill the cache, so it succeeds after another lookup has done so. The three
// excluded names are left to the full load even when the class defines a function under them.
bool kel_obj_class_load_function_cached(const kel_obj_type_t *cls, qstr attr, kel_obj_t *dest) {
    if (!kel_obj_is_instance_type(cls) || attr > 0xffff || attr == KEL_QSTR___name__ ||
        attr == KEL_QSTR___dict__ || attr == KEL_QSTR___bases__) {
        return false;
    }
    const kel_class_cache_entry_t *entry = kel_class_cache_find(cls, attr);
    if (entry == nullptr || entry->found == nullptr || !is_plain_function_member(entry->member)) {
        return false;
    }
    dest[0] = entry->member;
    dest[1] = KEL_OBJ_NULL;
    return true;
}

// Compares by identity with the placeholder that new_instance_record stores. This is what a user
// sees after overriding __init__ without calling the base's, when the native part is used inside
// that __init__.
void kel_obj_assert_native_inited(kel_obj_t native) {
    if (native == KEL_OBJ_FROM_PTR(&kel_native_base_init_wrapper_obj)) {
        kel_raise_NotImplementedError(
            KEL_ERROR_TEXT("native base class not initialised; call super().__init__()"));
    }
}

// Returns the element for attr, creating it if needed. The caller must store a value in it
// straight away, as a new element does not have one yet.
kel_map_elem_t *kel_obj_instance_add_member(kel_obj_instance_t *self, qstr attr) {
    kel_map_elem_t *elem = kel_obj_instance_find_member(self, attr);
    if (elem != nullptr) {
        return elem;
    }
    elem = kel_map_lookup(&self->members, KEL_OBJ_NEW_QSTR(attr), KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    // New instances of the class start with a table this size (up to a small
    // one: a single instance with many members must not make all others big).
    kel_class_extra_t *extra = kel_class_extra(self->base.type);
    // The hint only grows. If it is 4 and this table has just reached 8, later instances start
    // with 8, provided that 8 is within KEL_INSTANCE_MEMBER_HINT_MAX; a table beyond that limit
    // leaves the hint at 4.
    if (self->members.alloc > extra->member_alloc && self->members.alloc <= KEL_INSTANCE_MEMBER_HINT_MAX) {
        extra->member_alloc = (uint16_t)self->members.alloc;
    }
    return elem;
}

// Stores only when it is known that the class does not interfere. False means that nothing was
// stored and the caller has to go through kel_obj_instance_attr, where properties and hooks are
// handled.
bool kel_obj_instance_store_member(kel_obj_t self_in, qstr attr, kel_obj_t value) {
    kel_obj_instance_t *self = KEL_OBJ_TO_PTR<kel_obj_instance_t>(self_in);
    const kel_obj_type_t *type = self->base.type;
    if ((type->flags & KEL_TYPE_FLAG_HAS_SPECIAL_ACCESSORS) && !plain_member_store(type, attr, value)) {
        return false;
    }
    kel_obj_instance_add_member(self, attr)->value = value;
    return true;
}

// Gives the getter without calling it, so that the caller can run it in its own way with the
// instance as argument. Null means the ordinary load must be used. The instance dictionary is not
// searched here, and the caller has to allow for a member there taking precedence.
kel_obj_t kel_obj_instance_property_getter(kel_obj_t self_in, qstr attr) {
    const kel_obj_type_t *type = KEL_OBJ_TO_PTR<kel_obj_instance_t>(self_in)->base.type;
    if (attr == KEL_QSTR___dict__ || attr > 0xffff || !(type->flags & KEL_TYPE_FLAG_HAS_SPECIAL_ACCESSORS)) {
        return KEL_OBJ_NULL;
    }
    const kel_class_cache_entry_t *entry = kel_class_cache_find(type, attr);
    if (entry == nullptr || entry->found == nullptr || !kel_obj_is_type(entry->member, &kel_type_property)) {
        return KEL_OBJ_NULL;
    }
    kel_obj_t fget = KEL_OBJ_TO_PTR<kel_obj_property_t>(entry->member)->proxy[0];
    return fget == kel_const_none ? KEL_OBJ_NULL : fget; // None: the full load raises
}

void kel_obj_instance_load_attr_from_class(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    load_attr_from_class(self_in, attr, dest);
}

void kel_obj_instance_load_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    instance_load_attr(self_in, attr, dest);
}

// The attr slot serves loads, stores and deletes. A null dest[0] asks for a load; otherwise
// dest[1] is the value to store, or null for a delete.
void kel_obj_instance_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    if (dest[0] == KEL_OBJ_NULL) {
        instance_load_attr(self_in, attr, dest);
    } else {
        instance_store_attr(self_in, attr, dest);
    }
}

namespace {

// Whether cls or a base has __del__ (its instances then get a finaliser).
bool class_has_del(const kel_obj_type_t *cls) {
    kel_obj_t del[2];
    // Searched as on the class, since no instance exists yet and only the presence of the method
    // matters. With slot 0 the sentinel cannot come back, so any result that is not null is a real
    // __del__.
    kel_obj_class_lookup_data_t lookup = {KEL_OBJ_NULL, KEL_QSTR___del__, 0, true, del};
    del[0] = del[1] = KEL_OBJ_NULL;
    kel_obj_class_lookup(&lookup, cls);
    return del[0] != KEL_OBJ_NULL;
}

kel_obj_instance_t *new_instance_record(
    const kel_obj_type_t *cls, const kel_class_extra_t *extra, bool has_del) {
    // The record has one extra word when the class has a native base and none otherwise. Code must
    // therefore know that there is a native base before it reads subobj[0].
    size_t n_native = extra->native_base != nullptr ? 1 : 0;
    size_t bytes = sizeof(kel_obj_instance_t) + n_native * sizeof(kel_obj_t);
    kel_obj_instance_t *o = static_cast<kel_obj_instance_t *>(
        has_del ? kel_obj_malloc_with_finaliser_helper(bytes, cls) : kel_obj_malloc_helper(bytes, cls));
    // Sized as the class's instances needed so far: no growth steps on the way.
    kel_map_init(&o->members, extra->member_alloc);
    if (n_native != 0) {
        o->subobj[0] = KEL_OBJ_FROM_PTR(&kel_native_base_init_wrapper_obj);
    }
    return o;
}

} // namespace

// Makes the bare instance: no __new__ or __init__ is run and a native base is left unconstructed.
// *native_base tells the caller whether a constructor still has to be called, null meaning that
// there is nothing to do.
kel_obj_instance_t *kel_obj_new_instance(const kel_obj_type_t *cls, const kel_obj_type_t **native_base) {
    const kel_class_extra_t *extra = kel_class_extra(cls);
    *native_base = extra->native_base;
    return new_instance_record(cls, extra, class_has_del(cls));
}

void kel_obj_instance_check_no_init_arguments(
    const kel_obj_type_t *cls, const kel_obj_t *init, size_t n_given) {
    // (The search of a class's __init__ does not reach object's own.)
    bool no_init = init[0] == KEL_OBJ_NULL || init[0] == KEL_OBJ_SENTINEL;
    // Arguments that no __init__ will take are an error instead of being dropped, so for an empty
    // class C the call C(1) raises TypeError. n_given counts positional and keyword arguments
    // together.
    if (n_given != 0 && no_init) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("%q() takes no arguments"), (qstr)cls->name);
    }
}

kel_obj_t kel_obj_instance_make_new(
    const kel_obj_type_t *self, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    const kel_obj_type_t *native_base = kel_class_extra(self)->native_base;
    if (native_base == nullptr) {
        // Without __new__ this is the interpreter's own way of making an
        // instance, with what the class remembers of it.
        kel_obj_t init[2];
        // Null here means that the class has a __new__ of its own, among other cases, and the
        // general path below takes over. Nothing has been created by then, so no instance is made
        // twice.
        kel_obj_t o = kel_obj_instance_new_for_init(KEL_OBJ_FROM_PTR(self), init);
        if (o != KEL_OBJ_NULL) {
            kel_obj_instance_check_no_init_arguments(self, init, n_args + n_kw);
            kel_obj_instance_run_init(init, n_args, n_kw, args);
            return o;
        }
    }

    kel_obj_t dest[2] = {KEL_OBJ_NULL, KEL_OBJ_NULL};
    kel_obj_class_lookup_data_t lookup = {
        KEL_OBJ_NULL, KEL_QSTR___new__, kel_type_slot_id::make_new, false, dest};
    kel_obj_class_lookup(&lookup, self);

    kel_obj_t o_in;
    // The sentinel means the search reached a native base's constructor without meeting a __new__
    // written in Python. A bare instance is made in that case, and the native constructor is left
    // until after __init__.
    if (dest[0] == KEL_OBJ_NULL || dest[0] == KEL_OBJ_SENTINEL) {
        o_in = KEL_OBJ_FROM_PTR(kel_obj_new_instance(self, &native_base));
    } else {
        // The class is passed explicitly as first argument, because kel_obj_new_type wraps __new__
        // as a static method and so nothing is bound to it by the lookup.
        o_in = kel_call_method_self_n_kw(dest[0], KEL_OBJ_FROM_PTR(self), n_args, n_kw, args);
        // The comparison is exact: even an instance of a subclass of self is returned as it is,
        // without __init__ being run on it.
        if (kel_obj_get_type(o_in) != self) {
            return o_in; // another type's object: no __init__
        }
    }

    kel_obj_t init[2];
    lookup_special(o_in, KEL_QSTR___init__, 0, init);
    // Not checked with a native base, whose constructor may take the arguments, nor after a Python
    // __new__, which has already accepted them.
    if (native_base == nullptr && (dest[0] == KEL_OBJ_NULL || dest[0] == KEL_OBJ_SENTINEL)) {
        kel_obj_instance_check_no_init_arguments(self, init, n_args + n_kw);
    }
    kel_obj_instance_run_init(init, n_args, n_kw, args);

    kel_obj_instance_t *o = KEL_OBJ_TO_PTR<kel_obj_instance_t>(o_in);
    // If __init__ called the base initialiser, the placeholder is gone and nothing more happens.
    // Otherwise the native part is built now from the same arguments: with class L(list) and no
    // __init__, L([1, 2]) makes a list of 1 and 2 here. This has to follow __init__, or an
    // explicit call there would build the part twice.
    if (native_base != nullptr && o->subobj[0] == KEL_OBJ_FROM_PTR(&kel_native_base_init_wrapper_obj)) {
        o->subobj[0] = KEL_OBJ_TYPE_GET_SLOT(native_base, make_new)(native_base, n_args, n_kw, args);
    }
    return o_in;
}

// Creates an instance and finds its __init__, leaving the call to the caller, who must then use
// kel_obj_instance_run_init or do the same. Null means that this way does not apply and nothing
// was allocated; init is not to be read then.
kel_obj_t kel_obj_instance_new_for_init(kel_obj_t type_in, kel_obj_t *init) {
    if (!KEL_OBJ_IS_OBJ(type_in) || KEL_OBJ_TO_PTR<kel_obj_base_t>(type_in)->type != &kel_type_type) {
        return KEL_OBJ_NULL;
    }
    const kel_obj_type_t *self = KEL_OBJ_TO_PTR<const kel_obj_type_t>(type_in);
    // Types that make their objects with another function are turned away, and so are classes with
    // a native base, which need the extra step after __init__ that this path does not have.
    if (!KEL_OBJ_TYPE_HAS_SLOT(self, make_new) ||
        KEL_OBJ_TYPE_GET_SLOT(self, make_new) != kel_obj_instance_make_new ||
        kel_class_extra(self)->native_base != nullptr) {
        return KEL_OBJ_NULL;
    }
    kel_class_extra_t *extra = kel_class_extra(self);
    // An equal epoch says that the class was found to have no Python __new__, no __del__ and
    // either no __init__ or a plain bytecode one. The three searches are skipped, and only the
    // binding of __init__ to the new object is done afresh, as it differs for each instance.
    if (extra->plain_new_epoch == kel_class_cache.epoch) {
        // What the searches below found last time still holds.
        kel_obj_t o = KEL_OBJ_FROM_PTR(new_instance_record(self, extra, false));
        init[0] = extra->init_fun;
        init[1] = extra->init_fun != KEL_OBJ_NULL ? o : KEL_OBJ_NULL;
        return o;
    }
    kel_obj_t dest[2] = {KEL_OBJ_NULL, KEL_OBJ_NULL};
    kel_obj_class_lookup_data_t lookup = {
        KEL_OBJ_NULL, KEL_QSTR___new__, kel_type_slot_id::make_new, false, dest};
    kel_obj_class_lookup(&lookup, self);
    if (dest[0] != KEL_OBJ_NULL && dest[0] != KEL_OBJ_SENTINEL) {
        return KEL_OBJ_NULL;
    }
    bool has_del = class_has_del(self);
    kel_obj_t o = KEL_OBJ_FROM_PTR(new_instance_record(self, extra, has_del));
    // Taken before the search for __init__ and compared afterwards, so a result is not recorded if
    // the cache was invalidated in between.
    uint32_t epoch = kel_class_cache.epoch;
    lookup_special(o, KEL_QSTR___init__, 0, init);
    if (init[0] == KEL_OBJ_SENTINEL) {
        init[0] = KEL_OBJ_NULL;
    }
    // Only a bytecode function bound to this very instance can be remembered, because the fast
    // path rebuilds the pair from the function alone. A closure or a static method as __init__
    // still works, but is searched for each time.
    bool plain_init = init[0] == KEL_OBJ_NULL ? init[1] == KEL_OBJ_NULL
                                              : kel_obj_is_type(init[0], &kel_type_fun_bc) && init[1] == o;
    if (!has_del && plain_init && epoch == kel_class_cache.epoch) {
        extra->plain_new_epoch = epoch;
        extra->init_fun = init[0];
    }
    return o;
}

void kel_obj_instance_run_init(const kel_obj_t *init, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    if (init[0] != KEL_OBJ_NULL && init[0] != KEL_OBJ_SENTINEL) {
        kel_obj_t r = call_dest(init, n_args, n_kw, args);
        // __init__ must return None, as in standard Python. The error is raised by a function of
        // its own, which code that runs __init__ without this helper can call as well.
        if (r != kel_const_none) {
            kel_obj_instance_init_result_error(r);
        }
    }
}

void kel_obj_instance_init_result_error(kel_obj_t r) {
    kel_raise_TypeError_varg(
        KEL_ERROR_TEXT("__init__() should return None, not '%q'"), kel_obj_get_type_qstr(r));
}

// An answer without a call being made. The sentinel says that the native type has a call slot, and
// the question is then put to the sub-object, so an instance whose native part is not yet
// constructed raises here instead of giving false.
bool kel_obj_instance_is_callable(kel_obj_t self_in) {
    kel_obj_t dest[2];
    lookup_special(self_in, KEL_QSTR___call__, kel_type_slot_id::call, dest);
    if (dest[0] == KEL_OBJ_SENTINEL) {
        return kel_obj_is_callable(native_subobj(self_in));
    }
    return dest[0] != KEL_OBJ_NULL;
}

// Gives an object that native code for native_type can read: obj itself when the type matches
// exactly, the sub-object for an instance of a subclass, and null when the types are unrelated.
// Callers must handle null, and also the exception raised for a native part not yet constructed.
kel_obj_t kel_obj_cast_to_native_base(kel_obj_t obj, kel_obj_t native_type) {
    const kel_obj_type_t *type = kel_obj_get_type(obj);
    const kel_obj_type_t *native = KEL_OBJ_TO_PTR<const kel_obj_type_t>(native_type);
    if (type == native) {
        return obj;
    }
    if (kel_obj_is_instance_type(type) && kel_obj_is_subclass_fast(type, native)) {
        const kel_obj_type_t *base = nullptr;
        if (count_native_bases(type, &base) == 1) {
            kel_obj_t sub = KEL_OBJ_TO_PTR<kel_obj_instance_t>(obj)->subobj[0];
            kel_obj_assert_native_inited(sub);
            return sub;
        }
    }
    return KEL_OBJ_NULL;
}

// A type counts as a subclass of itself. A tuple of bases is searched by recursion and a single
// base by looping, so only multiple inheritance uses C stack. object is not treated specially
// here.
bool kel_obj_is_subclass_fast(const kel_obj_type_t *type, const kel_obj_type_t *base) {
    kel_cstack_check();
    for (;;) {
        if (type == base) {
            return true;
        }
        if (!KEL_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return false;
        }
        const kel_obj_base_t *parent =
            static_cast<const kel_obj_base_t *>(KEL_OBJ_TYPE_GET_SLOT(type, parent));
        if (parent == nullptr) {
            return false;
        }
        if (parent->type == &kel_type_tuple) {
            size_t n;
            kel_obj_t *items;
            kel_obj_tuple_get(KEL_OBJ_FROM_PTR(parent), &n, &items);
            for (size_t i = 0; i < n; ++i) {
                if (kel_obj_is_subclass_fast(KEL_OBJ_TO_PTR<const kel_obj_type_t>(items[i]), base)) {
                    return true;
                }
            }
            return false;
        }
        type = reinterpret_cast<const kel_obj_type_t *>(parent);
    }
}

bool kel_obj_is_subclass(kel_obj_t obj, kel_obj_t classinfo) {
    // A single class is treated as a list of one through the address of the parameter, so the loop
    // below serves both forms. An empty tuple gives false.
    size_t n = 1;
    kel_obj_t *items = &classinfo;
    if (kel_obj_is_type(classinfo, &kel_type_tuple)) {
        kel_obj_tuple_get(classinfo, &n, &items);
    }
    const kel_obj_type_t *type = KEL_OBJ_TO_PTR<const kel_obj_type_t>(obj);
    for (size_t i = 0; i < n; ++i) {
        // Checked as the loop reaches each entry, so a match earlier in the tuple returns true
        // before a later wrong entry is noticed.
        if (!kel_obj_is_type(items[i], &kel_type_type)) {
            kel_raise_TypeError(KEL_ERROR_TEXT("issubclass() arg 2 must be a class or a tuple of classes"));
        }
        const kel_obj_type_t *cand = KEL_OBJ_TO_PTR<const kel_obj_type_t>(items[i]);
        // A class made without bases has no parent slot, so the walk would not arrive at object.
        // The separate test makes every class a subclass of it.
        if (cand == &kel_type_object || kel_obj_is_subclass_fast(type, cand)) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// super.
// ---------------------------------------------------------------------------

namespace {

kel_obj_t super_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    (void)type;
    if (n_args != 2 || n_kw != 0) {
        kel_raise_TypeError(KEL_ERROR_TEXT("super() takes 2 arguments"));
    }
    if (!kel_obj_is_type(args[0], &kel_type_type)) {
        kel_raise_TypeError(KEL_ERROR_TEXT("super() argument 1 must be a type"));
    }
    // The second argument may be a class, as in a class method or __new__; then that class itself
    // must derive from the first argument. For any other object its type is tested.
    const kel_obj_type_t *obj_type = kel_obj_is_type(args[1], &kel_type_type)
        ? KEL_OBJ_TO_PTR<const kel_obj_type_t>(args[1])
        : kel_obj_get_type(args[1]);
    if (!kel_obj_is_subclass_fast(obj_type, KEL_OBJ_TO_PTR<const kel_obj_type_t>(args[0]))) {
        kel_raise_TypeError(KEL_ERROR_TEXT("super(type, obj): obj must be an instance or subtype of type"));
    }
    kel_obj_super_t *o = kel_obj_malloc(kel_obj_super_t, &kel_type_super);
    o->type = args[0];
    o->obj = args[1];
    return KEL_OBJ_FROM_PTR(o);
}

void super_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    (void)kind;
    kel_obj_super_t *self = KEL_OBJ_TO_PTR<kel_obj_super_t>(self_in);
    kel_print_str(print, "<super: ");
    kel_obj_print_helper(print, self->type, PRINT_STR);
    kel_print_str(print, ", ");
    kel_obj_print_helper(print, self->obj, PRINT_STR);
    kel_print_str(print, ">");
}

void super_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    if (dest[0] != KEL_OBJ_NULL) {
        return; // stores through super are not supported
    }
    kel_obj_super_t *self = KEL_OBJ_TO_PTR<kel_obj_super_t>(self_in);
    const kel_obj_type_t *type = KEL_OBJ_TO_PTR<const kel_obj_type_t>(self->type);
    // Asking for __init__ is done with the make_new slot, since native types construct through
    // that slot and need not have an __init__ in their dictionary. An __init__ in a Python class
    // on the way is still found first.
    kel_obj_class_lookup_data_t lookup = {self->obj, attr,
        attr == KEL_QSTR___init__ ? (uint8_t)kel_type_slot_id::make_new : (uint8_t)0, false, dest};
    dest[1] = KEL_OBJ_NULL;

    if (KEL_OBJ_TYPE_HAS_SLOT(type, parent)) {
        const kel_obj_base_t *parent =
            static_cast<const kel_obj_base_t *>(KEL_OBJ_TYPE_GET_SLOT(type, parent));
        size_t n = 1;
        kel_obj_t single = KEL_OBJ_FROM_PTR(parent);
        kel_obj_t *items = &single;
        if (parent != nullptr && parent->type == &kel_type_tuple) {
            kel_obj_tuple_get(single, &n, &items);
        }
        // The search starts from the bases of the class given to super, whatever the object's own
        // class is. For D(B, C), super(B, d) looks through the bases of B and does not come to C,
        // which differs from the linear order of standard Python.
        for (size_t i = 0; parent != nullptr && i < n && dest[0] == KEL_OBJ_NULL; ++i) {
            const kel_obj_type_t *base = KEL_OBJ_TO_PTR<const kel_obj_type_t>(items[i]);
            if (base != &kel_type_object) {
                kel_obj_class_lookup(&lookup, base);
            }
        }
    }
    if (dest[0] == KEL_OBJ_SENTINEL) {
        // A native base's make-new: its initialiser bound to the object.
        dest[0] = KEL_OBJ_FROM_PTR(&kel_native_base_init_wrapper_obj);
        // The wrapper is itself the placeholder value, but here it is returned as a method: called
        // with the object as first argument, it builds the native part and replaces the
        // placeholder.
        dest[1] = self->obj;
        return;
    }
    if (dest[0] != KEL_OBJ_NULL) {
        // An unbound result may be a property or descriptor of a base, and its getter then runs
        // with the original object. Null from run_getter keeps the member as found.
        if (dest[1] == KEL_OBJ_NULL) {
            kel_obj_t value = run_getter(dest[0], self->obj);
            if (value != KEL_OBJ_NULL) {
                dest[0] = value;
            }
        }
        return;
    }
    // object was left out of the loop above, so its methods are the last resort. This is how
    // super().__init__() works in a class without other bases. If the name is not here either,
    // dest[0] stays null.
    const kel_obj_dict_t *locals = KEL_OBJ_TYPE_GET_SLOT(&kel_type_object, locals_dict);
    kel_map_elem_t *elem =
        kel_map_lookup(const_cast<kel_map_t *>(&locals->map), KEL_OBJ_NEW_QSTR(attr), KEL_MAP_LOOKUP);
    if (elem != nullptr) {
        kel_convert_member_lookup(self->obj, &kel_type_object, elem->value, dest);
    }
}

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_super, KEL_QSTR_super, KEL_TYPE_FLAG_NONE, make_new, super_make_new, print,
    super_print, attr, super_attr);

// On entry dest[1] is the class and dest[2] the object, and on return the first two words hold the
// method pair. They are copied into a super record on the C stack before being cleared, which
// saves a heap object for each call made through super().
void kel_load_super_method(qstr attr, kel_obj_t *dest) {
    kel_obj_super_t super = {{&kel_type_super}, dest[1], dest[2]};
    dest[0] = KEL_OBJ_NULL;
    dest[1] = KEL_OBJ_NULL;
    super_attr(KEL_OBJ_FROM_PTR(&super), attr, dest);
    if (dest[0] == KEL_OBJ_NULL) {
        kel_raise_AttributeError_varg(KEL_ERROR_TEXT("'super' object has no attribute '%q'"), attr);
    }
}

// ---------------------------------------------------------------------------
// Class creation: type(name, bases, dict) and __build_class__.
// ---------------------------------------------------------------------------

namespace {

// Whether storing value under key in a class makes its instances need the
// careful attribute path.
bool is_special_accessor(kel_obj_t key, kel_obj_t value) {
    // The two hook names are recognised by key, since any function under them intercepts stores.
    // Everything else is judged by its value: a property, or an object with at least one of the
    // descriptor methods.
    if (key == KEL_OBJ_NEW_QSTR(KEL_QSTR___setattr__) || key == KEL_OBJ_NEW_QSTR(KEL_QSTR___delattr__)) {
        return true;
    }
    if (kel_obj_is_type(value, &kel_type_property)) {
        return true;
    }
    return has_method(value, KEL_QSTR___get__) || has_method(value, KEL_QSTR___set__) ||
        has_method(value, KEL_QSTR___delete__);
}

bool is_plain_function(kel_obj_t o) {
    const kel_obj_type_t *t = kel_obj_get_type(o);
    return t == &kel_type_fun_bc || t == &kel_type_closure;
}

} // namespace

// Lets code that stores into an existing class apply the same test as kel_obj_new_type. A class
// that gains such a value without the flag being set would have its properties and hooks passed
// over.
bool kel_obj_class_value_is_special_accessor(kel_obj_t key, kel_obj_t value) {
    return is_special_accessor(key, value);
}

kel_obj_t kel_obj_new_type(qstr name, kel_obj_t bases_tuple, kel_obj_t locals_dict) {
    if (!kel_obj_is_type(bases_tuple, &kel_type_tuple) || !kel_obj_is_dict_or_ordereddict(locals_dict)) {
        kel_raise_TypeError(KEL_ERROR_TEXT("type() takes a name, a tuple of bases and a dict"));
    }
    size_t n_bases;
    kel_obj_t *bases;
    kel_obj_tuple_get(bases_tuple, &n_bases, &bases);
    uint16_t flags = KEL_TYPE_FLAGS_CLASS;
    for (size_t i = 0; i < n_bases; ++i) {
        if (!kel_obj_is_type(bases[i], &kel_type_type)) {
            kel_raise_TypeError(KEL_ERROR_TEXT("bases must be types"));
        }
        kel_obj_type_t *base = KEL_OBJ_TO_PTR<kel_obj_type_t>(bases[i]);
        // Without a constructor the native part of an instance could not be created, so such a
        // type is refused as a base.
        if (!KEL_OBJ_TYPE_HAS_SLOT(base, make_new)) {
            kel_raise_TypeError_varg(
                KEL_ERROR_TEXT("type '%q' isn't an acceptable base type"), (qstr)base->name);
        }
        if (kel_obj_is_instance_type(base)) {
            base->flags |= KEL_TYPE_FLAG_IS_SUBCLASSED; // a heap record, never flash
        }
        // The flag is inherited because a lookup on the new class can reach a property or hook in
        // any of its bases. The other flags of a base are not taken over.
        flags |= base->flags & KEL_TYPE_FLAG_HAS_SPECIAL_ACCESSORS;
    }

    const kel_obj_type_t *first = n_bases > 0 ? KEL_OBJ_TO_PTR<const kel_obj_type_t>(bases[0]) : nullptr;
    bool has_protocol = first != nullptr && KEL_OBJ_TYPE_HAS_SLOT(first, protocol);
    // The ten slots filled in below for every class, plus one each for the bases and for a
    // protocol. A class with one base that has a protocol gets 12. The number must match the slots
    // written, as the record is allocated for exactly that many, with the kel_class_extra_t after
    // them.
    size_t n_slots = 10 + (n_bases > 0) + has_protocol;
    // The class keeps a dictionary of its own, as the class statement's
    // namespace and type()'s argument stay reachable by other names (locals()).
    locals_dict = kel_obj_dict_copy(locals_dict);
    kel_obj_type_t *o = static_cast<kel_obj_type_t *>(
        kel_obj_malloc_helper(kel_obj_type_record_size(n_slots) + sizeof(kel_class_extra_t), &kel_type_type));
    // Cached searches of a dead type at this address must not answer for it.
    kel_class_cache_invalidate();
    o->flags = flags;
    o->name = (uint16_t)name;
    uint8_t pos = 0;
    // Slot indices count from 1: the first slot gets index 1 and lives in slots[0], which is why
    // each line increments pos and then writes at pos - 1.
    o->slot_index_make_new = ++pos;
    o->slots[pos - 1].make_new = kel_obj_instance_make_new;
    o->slot_index_print = ++pos;
    o->slots[pos - 1].print = instance_print;
    o->slot_index_call = ++pos;
    o->slots[pos - 1].call = instance_call;
    o->slot_index_unary_op = ++pos;
    o->slots[pos - 1].unary_op = instance_unary_op;
    o->slot_index_binary_op = ++pos;
    o->slots[pos - 1].binary_op = instance_binary_op;
    o->slot_index_attr = ++pos;
    o->slots[pos - 1].attr = kel_obj_instance_attr;
    o->slot_index_subscr = ++pos;
    o->slots[pos - 1].subscr = instance_subscr;
    o->slot_index_iter = ++pos;
    o->slots[pos - 1].iter = instance_getiter;
    o->slot_index_buffer = ++pos;
    o->slots[pos - 1].buffer = instance_get_buffer;
    o->slot_index_locals_dict = ++pos;
    o->slots[pos - 1].locals_dict = KEL_OBJ_TO_PTR<kel_obj_dict_t>(locals_dict);
    if (n_bases > 0) {
        o->slot_index_parent = ++pos;
        // A single base is stored directly and several as their tuple. Code that walks the
        // hierarchy tells the two apart by checking whether the parent's own type is the tuple
        // type.
        o->slots[pos - 1].parent = n_bases == 1 ? KEL_OBJ_TO_PTR(bases[0]) : KEL_OBJ_TO_PTR(bases_tuple);
    }
    if (has_protocol) {
        o->slot_index_protocol = ++pos;
        o->slots[pos - 1].protocol = KEL_OBJ_TYPE_GET_SLOT(first, protocol);
    }

    kel_map_t *map = kel_obj_dict_get_map(locals_dict);
    bool any_set_name = false;
    for (size_t i = 0; i < map->alloc; ++i) {
        if (!kel_map_slot_is_filled(map, i)) {
            continue;
        }
        kel_map_elem_t *elem = &map->table[i];
        // Once the flag is set, by a base or by an earlier member, the test is skipped. The search
        // for __set_name__ likewise stops after the first hit, as all that is needed is whether
        // the second loop has to run.
        if (!(o->flags & KEL_TYPE_FLAG_HAS_SPECIAL_ACCESSORS) &&
            is_special_accessor(elem->key, elem->value)) {
            o->flags |= KEL_TYPE_FLAG_HAS_SPECIAL_ACCESSORS;
        }
        any_set_name = any_set_name || has_method(elem->value, KEL_QSTR___set_name__);
    }

    const kel_obj_type_t *native_base = nullptr;
    // An instance has room for one native sub-object, so class C(int, str) is refused with a count
    // of 2. The base that was found is kept in the extra record, where instance creation reads it
    // without counting again.
    if (count_native_bases(o, &native_base) > 1) {
        kel_raise_TypeError(KEL_ERROR_TEXT("multiple bases have instance lay-out conflict"));
    }
    kel_class_extra(o)->native_base = native_base;

    kel_map_elem_t *new_elem = kel_map_lookup(map, KEL_OBJ_NEW_QSTR(KEL_QSTR___new__), KEL_MAP_LOOKUP);
    // Makes __new__ a static method without a decorator, as Python does. Only functions and
    // closures are wrapped, so a __new__ that is already a static method is left alone.
    if (new_elem != nullptr && is_plain_function(new_elem->value)) {
        kel_obj_t fun = new_elem->value;
        new_elem->value = kel_call_function_1(KEL_OBJ_FROM_PTR(&kel_type_staticmethod), fun);
    }
    // The wrapping may just have changed the dictionary, so later searches must start from its
    // final contents.
    kel_class_cache_invalidate();

    // Runs last, when the class is complete, because __set_name__ is user code that receives the
    // class and may use it. The two arguments are the class and the name under which the value was
    // stored.
    if (any_set_name) {
        for (size_t i = 0; i < map->alloc; ++i) {
            if (!kel_map_slot_is_filled(map, i)) {
                continue;
            }
            kel_obj_t dest[4];
            kel_load_method_maybe(map->table[i].value, KEL_QSTR___set_name__, dest);
            if (dest[0] != KEL_OBJ_NULL) {
                dest[2] = KEL_OBJ_FROM_PTR(o);
                dest[3] = map->table[i].key;
                kel_call_method_n_kw(2, 0, dest);
            }
        }
    }
    return KEL_OBJ_FROM_PTR(o);
}

namespace {

// __build_class__(body, name, *bases)
kel_obj_t builtin___build_class__(size_t n_args, const kel_obj_t *args) {
    if (!kel_obj_is_str(args[1])) {
        kel_raise_TypeError(KEL_ERROR_TEXT("class name must be a str"));
    }
    kel_obj_t bases = kel_obj_new_tuple(n_args - 2, args + 2);
    // The first base decides what creates the class: the type of that base is called with name,
    // bases and namespace. Without bases it is type itself.
    kel_obj_t meta =
        n_args > 2 ? KEL_OBJ_FROM_PTR(kel_obj_get_type(args[2])) : KEL_OBJ_FROM_PTR(&kel_type_type);

    kel_obj_dict_t *old_locals = kel_locals_get();
    kel_obj_t class_locals = kel_obj_new_dict(0);
    kel_locals_set(KEL_OBJ_TO_PTR<kel_obj_dict_t>(class_locals));
    kel_obj_t cell = KEL_OBJ_NULL;
    nlr_buf_t nlr;
    // The class body runs as a function whose local names go into class_locals. The locals belong
    // to the thread's state and not to this C frame, so they have to be put back on both ways out;
    // on an exception that is done before it is passed on.
    if (nlr_push(&nlr) == 0) {
        cell = kel_call_function_0(args[0]);
        nlr_pop();
    } else {
        kel_locals_set(old_locals); // the enclosing scope keeps its own names
        nlr_jump(nlr.ret_val);
    }
    kel_locals_set(old_locals);

    kel_obj_t meta_args[3] = {args[1], bases, class_locals};
    kel_obj_t cls = kel_call_function_n_kw(meta, 3, 0, meta_args);
    // The body returns a cell when its methods refer to the class, and it can be filled only now
    // that the class exists. Until then the cell is unbound, so such a reference fails if it is
    // used while the class is being created, for example from __set_name__.
    if (kel_obj_is_type(cell, &kel_type_cell)) {
        kel_obj_cell_set(cell, cls);
    }
    return cls;
}

} // namespace

// At least two arguments, the body and the name, so args[1] can be read without a check and n_args
// - 2 cannot go below zero.
KEL_DEFINE_CONST_FUN_OBJ_VAR(kel_builtin___build_class___obj, 2, builtin___build_class__);
