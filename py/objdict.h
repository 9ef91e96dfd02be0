// The dict type: a header and a hash map (py/map.h), with the item views.
#ifndef KEL_PY_OBJDICT_H
#define KEL_PY_OBJDICT_H

#include "py/map.h"
#include "py/obj.h"

extern const kel_obj_type_t kel_type_dict;
extern const kel_obj_type_t kel_type_dict_view;
// collections.OrderedDict: a dict whose map keeps insertion order.
extern const kel_obj_type_t kel_type_ordereddict;

// A new empty dict with room for n_args entries.
kel_obj_t kel_obj_new_dict(size_t n_args);
// Initialises a dict record in place (for example one in the state record).
void kel_obj_dict_init(kel_obj_dict_t *dict, size_t n_args);
size_t kel_obj_dict_len(kel_obj_t self_in);
// The value stored under key; KeyError with the key when missing.
kel_obj_t kel_obj_dict_get(kel_obj_t self_in, kel_obj_t key);
// Adds or replaces; returns self_in. TypeError for a fixed dict.
kel_obj_t kel_obj_dict_store(kel_obj_t self_in, kel_obj_t key, kel_obj_t value);
// Removes key; KeyError with the key when missing. Returns self_in.
kel_obj_t kel_obj_dict_delete(kel_obj_t self_in, kel_obj_t key);
// A new dict of the same type and flags, table copied slot for slot.
kel_obj_t kel_obj_dict_copy(kel_obj_t self_in);
inline kel_map_t *kel_obj_dict_get_map(kel_obj_t self_in) {
    return &KEL_OBJ_TO_PTR<kel_obj_dict_t>(self_in)->map;
}
// True for dict and its subclasses (recognised by the constructor slot).
bool kel_obj_is_dict_or_ordereddict(kel_obj_t o);
// True for an object of exactly the type dict or OrderedDict (not a
// subclass): its subscripts are kel_obj_dict_get / _store.
inline bool kel_obj_is_exact_dict(kel_obj_t o) {
    if (!KEL_OBJ_IS_OBJ(o) || o == KEL_OBJ_NULL) {
        return false;
    }
    const kel_obj_type_t *type = KEL_OBJ_TO_PTR<kel_obj_base_t>(o)->type;
    return type == &kel_type_dict || type == &kel_type_ordereddict;
}
// `key in o` for an object of exactly the type dict, OrderedDict, set or
// frozenset, without the operator dispatch: 1 or 0; -1 for any other object.
int kel_obj_dict_or_set_contains(kel_obj_t o, kel_obj_t key);

// The next live entry at or after *cur (advanced past it), or null.
kel_map_elem_t *kel_dict_iter_next(kel_obj_dict_t *dict, size_t *cur);

#endif // KEL_PY_OBJDICT_H
