// The slice type (construction, printing, equality, start/stop/step and
// indices()) and the normalisation of a slice against a sequence length.
#include "py/objslice.h"

#include "py/builtin.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/runtime.h"

namespace {

// Casts without checking the type, so callers must already know that o is a slice.
kel_obj_slice_t *slice_of(kel_obj_t o) {
    return KEL_OBJ_TO_PTR<kel_obj_slice_t>(o);
}

// A bound as an integer; None gives `dflt`.
long long slice_bound(kel_obj_t o, long long dflt) {
    if (o == kel_const_none) {
        return dflt;
    }
    // Goes through an integer of the runtime's own width, then returns it widened, so callers can
    // add a length to it in 64 bits.
    kel_int_t v;
    if (!kel_obj_get_int_maybe(o, &v)) {
        kel_raise_TypeError(KEL_ERROR_TEXT("slice indices must be integers or None"));
    }
    return v;
}

kel_obj_t slice_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    if (type != &kel_type_slice) {
        kel_raise_NotImplementedError(KEL_ERROR_TEXT("slice cannot be subclassed"));
    }
    kel_arg_check_num_sig(n_args, n_kw, kel_obj_fun_make_sig(1, 3, false));
    // A lone argument is the stop, not the start: slice(5) becomes slice(None, 5, None), while
    // slice(1, 5) leaves only the step as None.
    if (n_args == 1) {
        return kel_obj_new_slice(kel_const_none, args[0], kel_const_none);
    }
    return kel_obj_new_slice(args[0], args[1], n_args == 3 ? args[2] : kel_const_none);
}

// Ignores kind and prints each part as its repr, so a string bound keeps its quotes even under
// str().
void slice_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    (void)kind;
    kel_obj_slice_t *self = slice_of(self_in);
    kel_print_str(print, "slice(");
    kel_obj_print_helper(print, self->start, PRINT_REPR);
    kel_print_str(print, ", ");
    kel_obj_print_helper(print, self->stop, PRINT_REPR);
    kel_print_str(print, ", ");
    kel_obj_print_helper(print, self->step, PRINT_REPR);
    kel_print_str(print, ")");
}

kel_obj_t slice_binary_op(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in) {
    if (op != KEL_BINARY_OP_EQUAL) {
        return KEL_OBJ_NULL;
    }
    if (!kel_obj_is_slice(rhs_in)) {
        return kel_const_false;
    }
    kel_obj_slice_t *a = slice_of(lhs_in), *b = slice_of(rhs_in);
    return KEL_OBJ_NEW_BOOL(kel_obj_equal(a->start, b->start) && kel_obj_equal(a->stop, b->stop) &&
        kel_obj_equal(a->step, b->step));
}

kel_obj_t slice_unary_op(kel_unary_op_t op, kel_obj_t self_in) {
    (void)self_in;
    if (op == KEL_UNARY_OP_HASH) {
        kel_raise_TypeError(KEL_ERROR_TEXT("unhashable type: 'slice'"));
    }
    return KEL_OBJ_NULL;
}

kel_obj_t slice_indices_meth(kel_obj_t self_in, kel_obj_t length_in) {
    kel_int_t length = kel_obj_get_int(length_in);
    // Must come before kel_obj_slice_indices, which uses the length as given and clamps correctly
    // only when it is zero or more.
    if (length < 0) {
        kel_raise_ValueError(KEL_ERROR_TEXT("length should not be negative"));
    }
    kel_bound_slice_t b;
    kel_obj_slice_indices(self_in, length, &b);
    kel_obj_t items[3] = {kel_obj_new_int(b.start), kel_obj_new_int(b.stop), kel_obj_new_int(b.step)};
    return kel_obj_new_tuple(3, items);
}
KEL_DEFINE_CONST_FUN_OBJ_2(slice_indices_obj, slice_indices_meth);

void slice_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    // A load arrives with dest[0] null; for other requests, and for names not matched below, dest
    // is left as it came.
    if (dest[0] != KEL_OBJ_NULL) {
        return; // read-only
    }
    kel_obj_slice_t *self = slice_of(self_in);
    if (attr == KEL_QSTR_start) {
        dest[0] = self->start;
    } else if (attr == KEL_QSTR_stop) {
        dest[0] = self->stop;
    } else if (attr == KEL_QSTR_step) {
        dest[0] = self->step;
    } else if (attr == KEL_QSTR_indices) {
        // Binds the method: the function goes in dest[0] and the slice, as its first argument, in
        // dest[1].
        dest[0] = KEL_OBJ_FROM_PTR(&slice_indices_obj);
        dest[1] = self_in;
    }
}

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_slice, KEL_QSTR_slice, KEL_TYPE_FLAG_NONE, make_new, slice_make_new, print,
    slice_print, unary_op, slice_unary_op, binary_op, slice_binary_op, attr, slice_attr);

// Stores the three objects unchecked; a bad bound or a zero step raises only when
// kel_obj_slice_indices is applied.
kel_obj_t kel_obj_new_slice(kel_obj_t start, kel_obj_t stop, kel_obj_t step) {
    kel_obj_slice_t *o = kel_obj_malloc(kel_obj_slice_t, &kel_type_slice);
    o->start = start;
    o->stop = stop;
    o->step = step;
    return KEL_OBJ_FROM_PTR(o);
}

bool kel_obj_is_slice(kel_obj_t o) {
    return kel_obj_is_type(o, &kel_type_slice);
}

void kel_obj_slice_indices(kel_obj_t self_in, kel_int_t length, kel_bound_slice_t *result) {
    kel_obj_slice_t *self = slice_of(self_in);
    // The step is resolved first because its sign selects the defaults and clamping limits of the
    // other two bounds.
    long long step = slice_bound(self->step, 1);
    if (step == 0) {
        kel_raise_ValueError(KEL_ERROR_TEXT("slice step cannot be zero"));
    }
    // 64-bit arithmetic: adding the length to a bound cannot wrap.
    long long len = length, start, stop;
    // Forward bounds are clamped to 0..len. For length 5, slice(-3, 10) gives start -3 + 5 = 2 and
    // stop 5.
    if (step > 0) {
        start = slice_bound(self->start, 0);
        stop = slice_bound(self->stop, len);
        start = start < 0 ? (start + len < 0 ? 0 : start + len) : (start > len ? len : start);
        stop = stop < 0 ? (stop + len < 0 ? 0 : stop + len) : (stop > len ? len : stop);
    } else {
        // Backward bounds are clamped to -1..len - 1, where -1 means before the first item. For
        // length 5, slice(10, None, -2) gives start 4 and stop -1, selecting 4, 2, 0.
        start = slice_bound(self->start, len - 1);
        // A default of plain -1 would be taken as the last item; for length 5, -6 + 5 yields the
        // intended -1.
        stop = slice_bound(self->stop, -1 - len); // -1 after adding the length
        start = start < 0 ? (start + len < -1 ? -1 : start + len) : (start >= len ? len - 1 : start);
        stop = stop < 0 ? (stop + len < -1 ? -1 : stop + len) : (stop >= len ? len - 1 : stop);
    }
    result->start = (kel_int_t)start;
    result->stop = (kel_int_t)stop;
    // The most negative step cannot be negated safely; no sequence is that long.
    result->step = step < -0x7fffffffLL ? -0x7fffffff : (kel_int_t)step;
}

// Divides the span rounding up, so a partial last stride still counts: 0 to 5 by 2 gives (5 + 1) /
// 2 = 3. Bounds already adjusted by kel_seq_get_fast_slice_indexes would miscount for negative
// steps.
size_t kel_bound_slice_count(const kel_bound_slice_t *b) {
    long long span, step = b->step;
    if (step > 0) {
        span = (long long)b->stop - b->start;
        return span <= 0 ? 0 : (size_t)((span + step - 1) / step);
    }
    span = (long long)b->start - b->stop;
    return span <= 0 ? 0 : (size_t)((span - step - 1) / -step);
}

bool kel_seq_get_fast_slice_indexes(size_t len, kel_obj_t slice, kel_bound_slice_t *indexes) {
    kel_obj_slice_indices(slice, (kel_int_t)len, indexes);
    if (indexes->step > 0) {
        // An inverted range collapses to an empty one at start: bounds 3 and 1 become 3 and 3.
        if (indexes->stop < indexes->start) {
            indexes->stop = indexes->start;
        }
    } else {
        // Turns the exclusive stop into the lowest index included: 4 down to -1 becomes 4 down to
        // 0. An empty selection, such as start 1 and stop 3, is capped at start + 1 = 2.
        indexes->stop += 1;
        if (indexes->stop > indexes->start + 1) {
            indexes->stop = indexes->start + 1;
        }
    }
    return indexes->step == 1;
}

// Expects bounds from kel_seq_get_fast_slice_indexes; with an unadjusted backward stop of -1 the
// second loop could read seq[-1].
kel_obj_t kel_seq_extract_slice(const kel_obj_t *seq, const kel_bound_slice_t *indexes) {
    kel_obj_t res = kel_obj_new_list(0, nullptr);
    long long step = indexes->step;
    if (step > 0) {
        for (long long i = indexes->start; i < indexes->stop; i += step) {
            kel_obj_list_append(res, seq[i]);
        }
    } else {
        // Stop is inclusive here, hence >=; an empty selection has stop at start + 1, so the loop
        // never runs.
        for (long long i = indexes->start; i >= indexes->stop; i += step) {
            kel_obj_list_append(res, seq[i]);
        }
    }
    return res;
}
