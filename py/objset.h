// The set and frozenset objects: one implementation over an open-addressing
// table of keys; the type field decides whether the object may change.
#ifndef KEL_PY_OBJSET_H
#define KEL_PY_OBJSET_H

#include "py/map.h"
#include "py/obj.h"

typedef struct _kel_obj_set_t {
    kel_obj_base_t base;
    kel_set_t set;
} kel_obj_set_t;
static_assert(sizeof(kel_obj_set_t) == 4 * sizeof(void *));

extern const kel_obj_type_t kel_type_set;
extern const kel_obj_type_t kel_type_frozenset;

// A new set holding the n items (duplicates collapse).
kel_obj_t kel_obj_new_set(size_t n, const kel_obj_t *items);
// Adds item to a set (or to a frozenset still being built).
void kel_obj_set_store(kel_obj_t self_in, kel_obj_t item);
// True for set and frozenset objects.
bool kel_obj_is_set_or_frozenset(kel_obj_t o);

#endif // KEL_PY_OBJSET_H
