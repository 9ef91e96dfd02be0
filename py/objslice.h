// Slice objects and the sequence helpers that normalise a slice against a
// length and copy the selected items.
#ifndef KEL_PY_OBJSLICE_H
#define KEL_PY_OBJSLICE_H

#include "py/obj.h"

// start, stop and step are any objects, None when absent.
typedef struct _kel_obj_slice_t {
    kel_obj_base_t base;
    kel_obj_t start;
    kel_obj_t stop;
    kel_obj_t step;
} kel_obj_slice_t;
static_assert(sizeof(kel_obj_slice_t) == 4 * sizeof(void *));

// A slice normalised against a length: every index lies in -1..length.
typedef struct _kel_bound_slice_t {
    kel_int_t start;
    kel_int_t stop;
    kel_int_t step;
} kel_bound_slice_t;

extern const kel_obj_type_t kel_type_slice;

kel_obj_t kel_obj_new_slice(kel_obj_t start, kel_obj_t stop, kel_obj_t step);
bool kel_obj_is_slice(kel_obj_t o);

// Normalises a slice for a sequence of `length` items as Python's
// slice.indices does; ValueError for a zero step, TypeError for bounds that
// are not integers or None.
void kel_obj_slice_indices(kel_obj_t self_in, kel_int_t length, kel_bound_slice_t *result);

// Normalises, then makes the bounds directly usable as a half-open range:
// positive step: stop >= start; negative step: stop becomes stop + 1 and
// at most start + 1 (the range is [stop, start]). True when the step is 1.
bool kel_seq_get_fast_slice_indexes(size_t len, kel_obj_t slice, kel_bound_slice_t *indexes);

// Number of items a normalised (kel_obj_slice_indices) slice selects.
size_t kel_bound_slice_count(const kel_bound_slice_t *b);

// A new list of the items seq[start], seq[start + step], ... for fast-slice
// bounds (any step).
kel_obj_t kel_seq_extract_slice(const kel_obj_t *seq, const kel_bound_slice_t *indexes);

#endif // KEL_PY_OBJSLICE_H
