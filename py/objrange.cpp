// The range type: construction, length, truth, indexing, equality, membership, printing,
// the start/stop/step attributes, and its iterator, which lives in the
// caller's iteration buffer so a for loop over a range allocates nothing.
#include "py/builtin.h"
#include "py/objslice.h"
#include "py/runtime.h"

namespace {

// The iterator record fills the four-word iteration buffer exactly.
typedef struct _kel_obj_range_it_t {
    kel_obj_base_t base;
    // Next value to yield; it has not yet been tested against stop.
    kel_int_t cur;
    kel_int_t stop;
    // Never zero, because kel_obj_new_range rejects that; its sign picks the direction of the end
    // test.
    kel_int_t step;
} kel_obj_range_it_t;
// range_getiter casts the caller's buffer to this record, so a larger record would write past the
// end of the buffer.
static_assert(sizeof(kel_obj_range_it_t) == sizeof(kel_obj_iter_buf_t));

kel_obj_t range_it_iternext(kel_obj_t self_in) {
    kel_obj_range_it_t *self = KEL_OBJ_TO_PTR<kel_obj_range_it_t>(self_in);
    // stop is exclusive in both directions. The test runs before a value is made, so an empty
    // range ends on the first call.
    bool more = self->step > 0 ? self->cur < self->stop : self->cur > self->stop;
    if (!more) {
        return KEL_OBJ_STOP_ITERATION;
    }
    // Taken before cur advances, so the value is still returned when the addition below overflows.
    kel_obj_t value = kel_obj_new_int(self->cur);
    // A step past the machine-word range ends the iteration instead of wrapping.
    if (__builtin_add_overflow(self->cur, self->step, &self->cur)) {
        // The overflowing addition left a wrapped number in cur; setting it to stop makes the next
        // end test fail. With a 32-bit kel_int_t, range(2147483640, 2147483647, 10) yields
        // 2147483640 and then ends.
        self->cur = self->stop;
    }
    return value;
}

kel_obj_range_t *range_of(kel_obj_t o) {
    return KEL_OBJ_TO_PTR<kel_obj_range_t>(o);
}

kel_obj_t range_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    (void)type;
    kel_arg_check_num_sig(n_args, n_kw, kel_obj_fun_make_sig(1, 3, false));
    kel_int_t start = 0, stop, step = 1;
    // A single argument is the stop, with start 0 and step 1 kept: range(5) is range(0, 5, 1).
    if (n_args == 1) {
        stop = kel_obj_get_int(args[0]);
    } else {
        start = kel_obj_get_int(args[0]);
        stop = kel_obj_get_int(args[1]);
        if (n_args == 3) {
            step = kel_obj_get_int(args[2]);
        }
    }
    return kel_obj_new_range(start, stop, step);
}

void range_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    (void)kind;
    kel_obj_range_t *self = range_of(self_in);
    kel_printf(print, "range(%d, %d", (int)self->start, (int)self->stop);
    // A step of 1 is left out, so range(5) prints as range(0, 5) and range(0, 10, 2) prints in
    // full.
    if (self->step != 1) {
        kel_printf(print, ", %d", (int)self->step);
    }
    kel_print_str(print, ")");
}

kel_obj_t range_unary_op(kel_unary_op_t op, kel_obj_t self_in) {
    kel_obj_range_t *self = range_of(self_in);
    switch (op) {
        case KEL_UNARY_OP_BOOL:
            // Compares the ends instead of asking for the length, so a range too long for
            // kel_obj_range_len, which raises OverflowError, still has a truth value.
            return KEL_OBJ_NEW_BOOL(self->step > 0 ? self->start < self->stop : self->start > self->stop);
        case KEL_UNARY_OP_LEN:
            return kel_obj_new_int(kel_obj_range_len(self));
        default:
            return KEL_OBJ_NULL;
    }
}

// An integer is in a range when it lies between the ends on the step's grid;
// answered directly so that a test against a long range does not iterate.
kel_obj_t range_contains(kel_obj_range_t *self, kel_obj_t value) {
    kel_int_t v;
    // Bools count as integers here, so True in range(2) is answered directly. An integer that does
    // not fit kel_int_t takes the KEL_OBJ_NULL path as well.
    if (!(kel_obj_is_int(value) || kel_obj_get_type(value) == &kel_type_bool) ||
        !kel_obj_get_int_maybe(value, &v)) {
        return KEL_OBJ_NULL; // other values: compared item by item
    }
    // Widened first, because v and start may lie further apart than a 32-bit word can hold.
    long long offset = (long long)v - self->start;
    // For range(1, 10, 3), 7 has offset 6 and 6 % 3 is 0, so it is a member; 8 has offset 7,
    // remainder 1, and is not. For range(10, 0, -3), 4 gives -6 % -3, which is 0.
    bool inside = self->step > 0 ? v >= self->start && v < self->stop : v <= self->start && v > self->stop;
    return KEL_OBJ_NEW_BOOL(inside && offset % self->step == 0);
}

// Two ranges are equal when they yield the same values.
kel_obj_t range_binary_op(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in) {
    if (op == KEL_BINARY_OP_CONTAINS) {
        return range_contains(range_of(lhs_in), rhs_in);
    }
    if (op != KEL_BINARY_OP_EQUAL || !kel_obj_is_type(rhs_in, &kel_type_range)) {
        return KEL_OBJ_NULL;
    }
    kel_obj_range_t *a = range_of(lhs_in), *b = range_of(rhs_in);
    kel_int_t len = kel_obj_range_len(a);
    if (len != kel_obj_range_len(b)) {
        return kel_const_false;
    }
    // The stops are not compared: range(0, 5, 2) and range(0, 6, 2) both yield 0, 2, 4 and are
    // equal. Empty ranges are all equal, and with a single value the step has no effect, so only
    // the starts count.
    return KEL_OBJ_NEW_BOOL(len == 0 || (a->start == b->start && (len == 1 || a->step == b->step)));
}

kel_obj_t range_subscr(kel_obj_t self_in, kel_obj_t index, kel_obj_t value) {
    if (value != KEL_OBJ_SENTINEL) {
        return KEL_OBJ_NULL; // store and delete are not supported
    }
    kel_obj_range_t *self = range_of(self_in);
    kel_int_t len = kel_obj_range_len(self);
    if (kel_obj_is_slice(index)) {
        kel_bound_slice_t b;
        kel_obj_slice_indices(index, len, &b);
        // Item i of the range is start + step * i, so the slice's bounds map to values and the
        // steps multiply. For range(10, 30, 5) with slice bounds 1 and 3 and step 1 this gives
        // range(15, 25, 5), that is 15 and 20.
        long long start = self->start + (long long)self->step * b.start;
        long long stop = self->start + (long long)self->step * b.stop;
        long long step = (long long)self->step * b.step;
        // A value that changes when cast to kel_int_t and back does not fit, so the slice is
        // refused instead of being truncated.
        if (start != (kel_int_t)start || stop != (kel_int_t)stop || step != (kel_int_t)step) {
            kel_raise_OverflowError_varg(KEL_ERROR_TEXT("range too large"));
        }
        return kel_obj_new_range((kel_int_t)start, (kel_int_t)stop, (kel_int_t)step);
    }
    size_t i = kel_get_index(&kel_type_range, (size_t)len, index, false);
    return kel_obj_new_int(self->start + (kel_int_t)i * self->step);
}

// The iterator is built inside iter_buf and is valid only as long as that buffer. It copies the
// bounds and step, so it needs nothing from the range object afterwards.
kel_obj_t range_getiter(kel_obj_t self_in, kel_obj_iter_buf_t *iter_buf) {
    kel_obj_range_t *self = range_of(self_in);
    kel_obj_range_it_t *it = reinterpret_cast<kel_obj_range_it_t *>(iter_buf);
    it->base.type = &kel_type_range_iterator;
    it->cur = self->start;
    it->stop = self->stop;
    it->step = self->step;
    return KEL_OBJ_FROM_PTR(it);
}

void range_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    // A load request arrives with dest[0] null and is answered by filling it; for an unknown name
    // it stays null.
    if (dest[0] != KEL_OBJ_NULL) {
        return; // read-only
    }
    kel_obj_range_t *self = range_of(self_in);
    if (attr == KEL_QSTR_start) {
        dest[0] = kel_obj_new_int(self->start);
    } else if (attr == KEL_QSTR_stop) {
        dest[0] = kel_obj_new_int(self->stop);
    } else if (attr == KEL_QSTR_step) {
        dest[0] = kel_obj_new_int(self->step);
    }
}

} // namespace

kel_obj_t kel_obj_new_range(kel_int_t start, kel_int_t stop, kel_int_t step) {
    // Guards every range made here, including slices: the length and membership code divides by
    // step, and the iterator would take zero for a descending step.
    if (step == 0) {
        kel_raise_ValueError(KEL_ERROR_TEXT("zero step"));
    }
    kel_obj_range_t *o = kel_obj_malloc(kel_obj_range_t, &kel_type_range);
    o->start = start;
    o->stop = stop;
    o->step = step;
    return KEL_OBJ_FROM_PTR(o);
}

kel_int_t kel_obj_range_len(const kel_obj_range_t *self) {
    // Wide arithmetic: stop - start can exceed a machine word.
    long long span = (long long)self->stop - self->start;
    // Division rounded up, since a partial last step still yields a value. range(0, 10, 3) gives
    // (10 + 2) / 3 = 4 items (0, 3, 6, 9), and range(10, 0, -3) gives (-10 - 3 + 1) / -3 = 4 items
    // (10, 7, 4, 1).
    long long len =
        self->step > 0 ? (span + self->step - 1) / self->step : (span + self->step + 1) / self->step;
    if (len > 0x7fffffffLL) {
        kel_raise_OverflowError_varg(KEL_ERROR_TEXT("range too large"));
    }
    // The count is negative when the ends lie against the step's direction: range(5, 0) gives -5,
    // which becomes 0.
    return len < 0 ? 0 : (kel_int_t)len;
}

KEL_DEFINE_CONST_OBJ_TYPE(
    kel_type_range_iterator, KEL_QSTR_iterator, KEL_TYPE_FLAG_ITER_IS_ITERNEXT, iternext, range_it_iternext);

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_range, KEL_QSTR_range, KEL_TYPE_FLAG_NONE, make_new, range_make_new, print,
    range_print, unary_op, range_unary_op, binary_op, range_binary_op, attr, range_attr, subscr, range_subscr,
    iter, range_getiter);
