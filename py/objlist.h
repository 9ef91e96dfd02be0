// The list object: a header and a separate heap array of item words whose
// slots beyond len are always zero.
#ifndef KEL_PY_OBJLIST_H
#define KEL_PY_OBJLIST_H

#include "py/obj.h"

typedef struct _kel_obj_list_t {
    kel_obj_base_t base;
    size_t alloc;
    size_t len;
    kel_obj_t *items;
} kel_obj_list_t;
static_assert(sizeof(kel_obj_list_t) == 4 * sizeof(void *));

// A new list holding n items (copied; zeros when items is null), max(n, 4) slots.
kel_obj_t kel_obj_new_list(size_t n, const kel_obj_t *items);
// Initialises a list record in place (e.g. one embedded in the state record).
void kel_obj_list_init(kel_obj_list_t *o, size_t n);
kel_obj_t kel_obj_list_append(kel_obj_t self_in, kel_obj_t arg);
void kel_obj_list_get(kel_obj_t self_in, size_t *len, kel_obj_t **items);
void kel_obj_list_set_len(kel_obj_t self_in, size_t len);
void kel_obj_list_store(kel_obj_t self_in, kel_obj_t index, kel_obj_t value);

// list.sort(*, key=None, reverse=False) as called: args[0] is the list.
kel_obj_t kel_obj_list_sort(size_t n_args, const kel_obj_t *args, struct _kel_map_t *kw_args);
// A new list of the items of iterable (list(iterable)).
kel_obj_t kel_obj_list_from_iterable(kel_obj_t iterable);
// Sorts n items in place with `<` (on key_fn(item) when key_fn is not null),
// stable: equal items keep their order, also reversed.
void kel_sort_items(kel_obj_t *items, size_t n, kel_obj_t key_fn, bool reverse);

#endif // KEL_PY_OBJLIST_H
