// The list type: a header and a separately allocated item array that starts
// at 4 slots and doubles; printing, comparison, indexing, iteration that reads
// the list live, the list methods and the in-place sort.
#include <string.h>

#include "py/exception.h"
#include "py/builtin.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/objarray.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objset.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

namespace {

// Smallest allocation kel_obj_list_init and list_clear give, and the size at or below which
// list_remove_at stops halving. Append grows by doubling, so alloc must stay above zero: twice 0
// is still 0 and no slot would be gained.
inline constexpr size_t LIST_MIN_ALLOC = 4;

kel_obj_list_t *list_of(kel_obj_t o) {
    return KEL_OBJ_TO_PTR<kel_obj_list_t>(o);
}

// Declared early because list_subscr uses it for item deletion, ahead of the definition among the
// methods.
kel_obj_t list_remove_at(kel_obj_list_t *self, size_t i);

} // namespace

// Sets up a header the caller already owns; a previous items pointer is overwritten, not released.
// The list reports n items at once though its slots are still zero, so the caller has to fill them
// before they are read as objects. With n = 2 the result is len 2, alloc 4.
void kel_obj_list_init(kel_obj_list_t *o, size_t n) {
    o->base.type = &kel_type_list;
    o->alloc = n < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : n;
    o->len = n;
    o->items = m_new0(kel_obj_t, o->alloc);
}

// Copies n items, or with null items returns a list of n zeroed slots for the caller to fill, as
// list concatenation does. The new list has its own array, so later changes to the source array
// don't reach it.
kel_obj_t kel_obj_new_list(size_t n, const kel_obj_t *items) {
    kel_obj_list_t *o = kel_obj_malloc(kel_obj_list_t, &kel_type_list);
    kel_obj_list_init(o, n);
    if (items != nullptr) {
        memcpy(o->items, items, n * sizeof(kel_obj_t));
    }
    return KEL_OBJ_FROM_PTR(o);
}

// Doubles a full array before storing: at len 4, alloc 4, the array grows to 8 slots, slots 4 to 7
// are zeroed and the item lands in slot 4. Any items pointer taken earlier may be stale after this
// call.
kel_obj_t kel_obj_list_append(kel_obj_t self_in, kel_obj_t arg) {
    kel_obj_list_t *self = list_of(self_in);
    if (self->len >= self->alloc) {
        size_t new_alloc = self->alloc * 2;
        self->items = m_renew(kel_obj_t, self->items, self->alloc, new_alloc);
        // self->alloc must still hold the old size here, since it marks where the new slots begin;
        // it is updated only afterwards.
        memset(self->items + self->alloc, 0, (new_alloc - self->alloc) * sizeof(kel_obj_t));
        self->alloc = new_alloc;
    }
    self->items[self->len++] = arg;
    return kel_const_none;
}

// Hands out the list's own array, not a copy. Writes through it change the list, and the pointer
// and length hold only until something resizes or regrows the list.
void kel_obj_list_get(kel_obj_t self_in, size_t *len, kel_obj_t **items) {
    kel_obj_list_t *self = list_of(self_in);
    *len = self->len;
    *items = self->items;
}

// A len at or above the current one is ignored. The allocation keeps its size, so later appends
// reuse the slots.
void kel_obj_list_set_len(kel_obj_t self_in, size_t len) {
    // Only shortens: the slots given up are zeroed so nothing dead stays reachable.
    kel_obj_list_t *self = list_of(self_in);
    if (len < self->len) {
        memset(self->items + len, 0, (self->len - len) * sizeof(kel_obj_t));
        self->len = len;
    }
}

void kel_obj_list_store(kel_obj_t self_in, kel_obj_t index, kel_obj_t value) {
    kel_obj_list_t *self = list_of(self_in);
    // The last argument false asks for the index of an item; list_find and list_insert pass true
    // to get a slice bound.
    size_t i = kel_get_index(self->base.type, self->len, index, false);
    self->items[i] = value;
}

namespace {

void list_print(const kel_print_t *print, kel_obj_t o_in, kel_print_kind_t kind) {
    kel_obj_list_t *o = list_of(o_in);
    // Outside JSON, items are printed in repr form whatever kind the list itself was asked for, so
    // a string inside a list shows its quotes even under plain printing.
    kel_print_kind_t item_kind = kind == PRINT_JSON ? PRINT_JSON : PRINT_REPR;
    const char *sep = kel_print_item_separator(print, kind);
    kel_print_str(print, "[");
    for (size_t i = 0; i < o->len; ++i) {
        if (i > 0) {
            kel_print_str(print, sep);
        }
        kel_obj_print_helper(print, o->items[i], item_kind);
    }
    kel_print_str(print, "]");
}

kel_obj_t list_unary_op(kel_unary_op_t op, kel_obj_t self_in) {
    kel_obj_list_t *self = list_of(self_in);
    switch (op) {
        case KEL_UNARY_OP_BOOL:
            return KEL_OBJ_NEW_BOOL(self->len != 0);
        case KEL_UNARY_OP_LEN:
            return KEL_OBJ_NEW_SMALL_INT((kel_int_t)self->len);
        default:
            return KEL_OBJ_NULL;
    }
}

// Declared ahead of its definition among the methods because the in-place operators below need it.
void list_reserve_exact(kel_obj_list_t *self, size_t want);

// list *= count: the list itself holds its items count times (every name
// bound to it sees the change); a count below 1 empties it.
kel_obj_t list_repeat_in_place(kel_obj_list_t *self, kel_obj_t self_in, kel_obj_t count) {
    kel_int_t n;
    // A count that is no integer leaves the list untouched and yields null, the same result
    // list_binary_op gives for an operator it doesn't handle.
    if (!kel_obj_get_int_maybe(count, &n)) {
        return KEL_OBJ_NULL;
    }
    size_t len = self->len;
    size_t total;
    // A negative count is taken as 0 before the multiplication; converted directly to size_t it
    // would become a huge number.
    if (__builtin_mul_overflow(len, n < 0 ? (size_t)0 : (size_t)n, &total)) {
        kel_raise_msg(&kel_type_OverflowError, KEL_ERROR_TEXT("repeat count too large"));
    }
    list_reserve_exact(self, total);
    // The original items are copied behind themselves block by block: 3 items times 3 gives total
    // 9, with copies at slots 3 and 6. An empty list has total 0, so the loop is not entered and
    // its zero step cannot spin.
    for (size_t done = len; done < total; done += len) {
        memcpy(self->items + done, self->items, len * sizeof(kel_obj_t));
    }
    // Reached only when the total is 0 for a list that had items; the array keeps its size and
    // just its used slots are zeroed.
    if (total < len) {
        memset(self->items + total, 0, (len - total) * sizeof(kel_obj_t)); // drop references
    }
    self->len = total;
    return self_in;
}

// Built-in iterables whose length is the number of items iteration yields
// and costs nothing to ask.
bool length_is_item_count(kel_obj_t o) {
    static const kel_obj_type_t *const sized[] = {&kel_type_list, &kel_type_tuple, &kel_type_range,
        &kel_type_str, &kel_type_bytes, &kel_type_bytearray, &kel_type_dict, &kel_type_set,
        &kel_type_frozenset};
    for (const kel_obj_type_t *t : sized) {
        if (kel_obj_is_type(o, t)) {
            return true;
        }
    }
    return false;
}

// Makes room ahead of an item-by-item extend. This is only an optimisation: if it does nothing,
// kel_obj_list_append still grows the array as needed. Other iterables are skipped because their
// length might be missing or differ from what they yield.
void reserve_for_items_of(kel_obj_list_t *self, kel_obj_t iterable) {
    if (!length_is_item_count(iterable)) {
        return;
    }
    kel_obj_t n = kel_obj_len_maybe(iterable);
    if (n != KEL_OBJ_NULL && KEL_OBJ_IS_SMALL_INT(n) &&
        self->len + KEL_OBJ_SMALL_INT_VALUE(n) > self->alloc) {
        list_reserve_exact(self, self->len + KEL_OBJ_SMALL_INT_VALUE(n));
    }
}

// Appends the items of a list or tuple (self too) with one copy; false for
// any other iterable.
bool append_items_of(kel_obj_list_t *self, kel_obj_t other) {
    // Remembered because a list source needs its array pointer read again after growth, while a
    // tuple's items don't depend on this list's allocation.
    bool is_list = kel_obj_is_type(other, &kel_type_list);
    if (!is_list && !kel_obj_is_type(other, &kel_type_tuple)) {
        return false;
    }
    size_t n;
    kel_obj_t *src;
    if (is_list) {
        kel_obj_list_get(other, &n, &src);
    } else {
        kel_obj_tuple_get(other, &n, &src);
    }
    // Growth is to the exact size, with no spare slots. A list of 3 in 4 slots added to itself
    // needs 6, so it gets 6, and src must then be taken from the new array.
    if (self->len + n > self->alloc) {
        list_reserve_exact(self, self->len + n);
        if (is_list) {
            src = list_of(other)->items; // moved when other is self
        }
    }
    // Even when other is self the two ranges don't overlap: the source is slots 0 to n - 1 and the
    // target starts at len, which then equals n.
    memcpy(self->items + self->len, src, n * sizeof(kel_obj_t));
    self->len += n;
    return true;
}

// lhs is taken to be a list; rhs may be anything and is checked per operator. Null is returned for
// a combination not handled here. The in-place operators return lhs itself, so the caller keeps
// the same object.
kel_obj_t list_binary_op(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs) {
    kel_obj_list_t *o = list_of(lhs);
    switch (op) {
        case KEL_BINARY_OP_ADD: {
            if (!kel_obj_is_type(rhs, &kel_type_list)) {
                return KEL_OBJ_NULL;
            }
            kel_obj_list_t *p = list_of(rhs);
            // Created at full length with zeroed slots, which kel_seq_concat then fills from both
            // operands.
            kel_obj_t res = kel_obj_new_list(o->len + p->len, nullptr);
            kel_seq_concat(list_of(res)->items, o->items, o->len, p->items, p->len);
            return res;
        }
        case KEL_BINARY_OP_INPLACE_ADD: {
            // Lists and tuples are finished here with a single copy; only other iterables go on to
            // the iterator loop.
            if (append_items_of(o, rhs)) {
                return lhs;
            }
            // Extends by any iterable; room for a built-in container's items
            // is made at once, so a large list is not regrown (each regrowth
            // needs the old and the new table at once).
            reserve_for_items_of(o, rhs);
            // Storage for the iterator on this stack frame; it has to outlive the loop below.
            kel_obj_iter_buf_t iter_buf;
            kel_obj_t iterable = kel_getiter(rhs, &iter_buf);
            kel_obj_t item;
            while ((item = kel_iternext(iterable)) != KEL_OBJ_STOP_ITERATION) {
                kel_obj_list_append(lhs, item);
            }
            return lhs;
        }
        case KEL_BINARY_OP_MULTIPLY:
            return kel_seq_multiply(o->items, o->len, rhs, kel_obj_new_list);
        case KEL_BINARY_OP_INPLACE_MULTIPLY:
            return list_repeat_in_place(o, lhs, rhs);
        case KEL_BINARY_OP_EQUAL:
        case KEL_BINARY_OP_LESS:
        case KEL_BINARY_OP_LESS_EQUAL:
        case KEL_BINARY_OP_MORE:
        case KEL_BINARY_OP_MORE_EQUAL: {
            if (!kel_obj_is_type(rhs, &kel_type_list)) {
                // Equality with a non-list has a definite answer, false, whereas an ordering
                // against one has none and gives null.
                return op == KEL_BINARY_OP_EQUAL ? kel_const_false : KEL_OBJ_NULL;
            }
            kel_obj_list_t *p = list_of(rhs);
            return KEL_OBJ_NEW_BOOL(kel_seq_cmp_objs(op, o->items, o->len, p->items, p->len));
        }
        default:
            return KEL_OBJ_NULL;
    }
}

// ---------------------------------------------------------------------------
// Slices: load (any step), store and delete (step 1 replaces a range, any
// other step must match the slice's length item for item).

kel_obj_t list_slice_load(kel_obj_list_t *self, kel_obj_t slice) {
    kel_bound_slice_t b;
    if (kel_seq_get_fast_slice_indexes(self->len, slice, &b)) {
        return kel_obj_new_list((size_t)(b.stop - b.start), self->items + b.start);
    }
    return kel_seq_extract_slice(self->items, &b);
}

// Replaces items [start, stop) by n items, moving the tail.
void list_replace_range(kel_obj_list_t *self, size_t start, size_t stop, size_t n, const kel_obj_t *items) {
    size_t old_n = stop - start;
    size_t tail = self->len - stop;
    size_t new_len = self->len - old_n + n;
    // Shrinking or equal: the new items fit inside the old range, so writing them first can't
    // touch the tail. Replacing [1, 3) of 5 items by one item moves slots 3 and 4 down to 2 and 3
    // and zeroes slot 4.
    if (n <= old_n) {
        if (n != 0) { // items is null for a deletion
            memcpy(self->items + start, items, n * sizeof(kel_obj_t));
        }
        memmove(self->items + start + n, self->items + stop, tail * sizeof(kel_obj_t));
        memset(self->items + new_len, 0, (self->len - new_len) * sizeof(kel_obj_t));
    } else {
        // The added slots need no zeroing: new_len equals the new allocation, so the tail and the
        // new items fill it completely.
        if (new_len > self->alloc) {
            self->items = m_renew(kel_obj_t, self->items, self->alloc, new_len);
            self->alloc = new_len;
        }
        // When growing, the tail has to move before the copy or the new items would overwrite it.
        // Replacing [1, 2) of 5 items by three moves slots 2 to 4 up to 4 to 6, then fills slots 1
        // to 3.
        memmove(self->items + start + n, self->items + stop, tail * sizeof(kel_obj_t));
        memcpy(self->items + start, items, n * sizeof(kel_obj_t));
    }
    self->len = new_len;
}

// Removes every item a normalised slice with a step other than 1 selects.
void list_delete_extended(kel_obj_list_t *self, const kel_bound_slice_t *b) {
    size_t count = kel_bound_slice_count(b);
    // Has to come before the arithmetic below, where count - 1 would wrap around for a count of 0.
    if (count == 0) {
        return;
    }
    // Walk the selected positions in ascending order.
    size_t first = (size_t)(b->step > 0 ? b->start : b->start + (kel_int_t)(count - 1) * b->step);
    size_t step = (size_t)(b->step > 0 ? b->step : -b->step);
    size_t last = first + (count - 1) * step;
    size_t dst = first;
    for (size_t src = first; src < self->len; ++src) {
        // The test against last matters: without it, positions beyond the slice's end that happen
        // to fit the step would be dropped too.
        if (src <= last && (src - first) % step == 0) {
            continue;
        }
        self->items[dst++] = self->items[src];
    }
    memset(self->items + dst, 0, (self->len - dst) * sizeof(kel_obj_t));
    self->len = dst;
}

// Serves both assignment and deletion; a null value means delete. The value is turned into an
// array first, then the slice is resolved, then either a contiguous range is replaced or single
// slots are written.
void list_slice_store(kel_obj_t self_in, kel_obj_t slice, kel_obj_t value) {
    kel_obj_list_t *self = list_of(self_in);
    size_t n;
    kel_obj_t *items;
    if (value == KEL_OBJ_NULL) {
        n = 0;
        items = nullptr;
    } else {
        // A list assigned into itself, or any other iterable, is copied first.
        if (value == self_in ||
            !(kel_obj_is_type(value, &kel_type_list) || kel_obj_is_type(value, &kel_type_tuple))) {
            // Goes through list_make_new, so any iterable is accepted and a non-iterable fails
            // before the list is changed.
            value = KEL_OBJ_TYPE_GET_SLOT(&kel_type_list, make_new)(&kel_type_list, 1, 0, &value);
        }
        kel_obj_get_array(value, &n, &items);
    }
    kel_bound_slice_t b;
    // Resolved after the copy above, because running an arbitrary iterator can change this list's
    // length.
    kel_obj_slice_indices(slice, (kel_int_t)self->len, &b);
    if (b.step == 1) {
        size_t start = (size_t)b.start;
        // A range whose stop lies before its start is treated as empty at start, so assigning to
        // it inserts there; otherwise stop - start would wrap around in list_replace_range.
        size_t stop = b.stop < b.start ? start : (size_t)b.stop;
        list_replace_range(self, start, stop, n, items);
        return;
    }
    if (value == KEL_OBJ_NULL) {
        list_delete_extended(self, &b);
        return;
    }
    size_t count = kel_bound_slice_count(&b);
    // Checked before any slot is written, so a mismatch leaves the list as it was. An extended
    // slice cannot change the length: 0:6:2 on 6 items selects slots 0, 2 and 4 and takes exactly
    // three values.
    if (n != count) {
        kel_raise_ValueError_varg(
            KEL_ERROR_TEXT("attempt to assign sequence of size %d to extended slice of size %d"), (int)n,
            (int)count);
    }
    for (size_t k = 0; k < count; ++k) {
        self->items[b.start + (kel_int_t)k * b.step] = items[k];
    }
}

// One entry point for three operations, chosen by value: the sentinel loads, null deletes and
// anything else stores. Both slices and single indexes follow this scheme.
kel_obj_t list_subscr(kel_obj_t self_in, kel_obj_t index, kel_obj_t value) {
    kel_obj_list_t *self = list_of(self_in);
    if (kel_obj_is_slice(index)) {
        if (value == KEL_OBJ_SENTINEL) {
            return list_slice_load(self, index);
        }
        list_slice_store(self_in, index, value);
        return kel_const_none;
    }
    size_t i = kel_get_index(self->base.type, self->len, index, false);
    if (value == KEL_OBJ_SENTINEL) {
        return self->items[i];
    }
    if (value == KEL_OBJ_NULL) {
        list_remove_at(self, i);
        return kel_const_none;
    }
    self->items[i] = value;
    return kel_const_none;
}

// Length and array are read afresh on each call, so items appended during a loop are visited too,
// and removing an item at or before the current one makes the loop skip its successor.
kel_obj_t list_iternext(kel_obj_t self_in) {
    kel_obj_polymorph_iter_t *it = KEL_OBJ_TO_PTR<kel_obj_polymorph_iter_t>(self_in);
    kel_obj_list_t *l = list_of(it->obj);
    if (it->cur >= l->len) {
        return KEL_OBJ_STOP_ITERATION;
    }
    return l->items[it->cur++];
}

kel_obj_t list_getiter(kel_obj_t o_in, kel_obj_iter_buf_t *iter_buf) {
    return kel_obj_polymorph_iter_init(iter_buf, list_iternext, o_in);
}

// Also called directly by list_slice_store to copy a value into a fresh list.
kel_obj_t list_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    if (n_kw != 0 || n_args > 1) {
        kel_raise_TypeError(KEL_ERROR_TEXT("list() takes at most 1 argument"));
    }
    if (n_args == 1) {
        return kel_obj_list_from_iterable(args[0]);
    }
    return kel_obj_new_list(0, nullptr);
}

} // namespace

kel_obj_t kel_obj_list_from_iterable(kel_obj_t iterable) {
    // A list or tuple is copied at once; anything else goes item by item.
    if (kel_obj_is_type(iterable, &kel_type_list)) {
        const kel_obj_list_t *p = list_of(iterable);
        return kel_obj_new_list(p->len, p->items);
    }
    if (kel_obj_is_type(iterable, &kel_type_tuple)) {
        size_t len;
        kel_obj_t *items;
        kel_obj_tuple_get(iterable, &len, &items);
        return kel_obj_new_list(len, items);
    }
    kel_obj_t list = kel_obj_new_list(0, nullptr);
    // Borrows the += path, which reserves room where the length is known and then appends from the
    // iterator.
    list_binary_op(KEL_BINARY_OP_INPLACE_ADD, list, iterable);
    return list;
}

// args[0] is the list and must be the only positional argument; key and reverse come by keyword,
// and kw_args may be null. The items array is detached, sorted and put back on both the normal and
// the failing path.
kel_obj_t kel_obj_list_sort(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    if (n_args != 1) {
        kel_raise_TypeError(KEL_ERROR_TEXT("sort() takes no positional arguments"));
    }
    kel_obj_t key_fn = KEL_OBJ_NULL;
    bool reverse = false;
    if (kw_args != nullptr) {
        for (size_t i = 0; i < kw_args->alloc; ++i) {
            // The map's table is walked by slot, and not all slots need be in use.
            if (!kel_map_slot_is_filled(kw_args, i)) {
                continue;
            }
            kel_obj_t key = kw_args->table[i].key, value = kw_args->table[i].value;
            if (key == KEL_OBJ_NEW_QSTR(KEL_QSTR_key)) {
                // A key of None means the same as no key at all.
                key_fn = value == kel_const_none ? KEL_OBJ_NULL : value;
            } else if (key == KEL_OBJ_NEW_QSTR(KEL_QSTR_reverse)) {
                reverse = kel_obj_is_true(value);
            } else {
                kel_raise_TypeError_varg(
                    KEL_ERROR_TEXT("unexpected keyword argument '%q'"), kel_obj_str_get_qstr(key));
            }
        }
    }
    // The list is empty while it sorts, so a key function or comparison that
    // changes it cannot move the items away under the sort; such a change is
    // reported afterwards (its effect is discarded).
    kel_obj_list_t *self = list_of(args[0]);
    kel_obj_t *items = self->items;
    size_t len = self->len, alloc = self->alloc;
    // Nothing to order, but the keywords have already been checked, so a wrong one is reported
    // even for an empty list.
    if (len < 2) {
        return kel_const_none;
    }
    // Allocated before the list is touched, so a failure here leaves it unchanged.
    kel_obj_t *stand_in = m_new0(kel_obj_t, 1);
    self->items = stand_in;
    self->len = 0;
    // One slot rather than none, so that an append made during the sort can still grow the array
    // by doubling.
    self->alloc = 1;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kel_sort_items(items, len, key_fn, reverse);
        nlr_pop();
    } else {
        // An exception from the key function or a comparison lands here. The real array goes back,
        // in whatever order the sort had reached, before the exception travels on; otherwise the
        // list would stay empty.
        self->items = items;
        self->len = len;
        self->alloc = alloc;
        nlr_jump(nlr.ret_val);
    }
    // Both tests are needed: a first append fits the single slot and shows only in len, while
    // growth followed by removals may leave len at 0 but a different array.
    bool modified = self->items != stand_in || self->len != 0;
    self->items = items;
    self->len = len;
    self->alloc = alloc;
    if (modified) {
        kel_raise_ValueError(KEL_ERROR_TEXT("list modified during sort"));
    }
    // Freed only when the list still held this very array at the end; after a modification it may
    // already have been reallocated.
    m_free(stand_in);
    return kel_const_none;
}

// ---------------------------------------------------------------------------
// Methods.
// ---------------------------------------------------------------------------

namespace {

// Grows the allocation to exactly `want` slots when it is smaller.
void list_reserve_exact(kel_obj_list_t *self, size_t want) {
    if (want > self->alloc) {
        self->items = m_renew(kel_obj_t, self->items, self->alloc, want);
        memset(self->items + self->alloc, 0, (want - self->alloc) * sizeof(kel_obj_t));
        self->alloc = want;
    }
}

// Removes item i, moving the tail down; halves a mostly empty allocation.
kel_obj_t list_remove_at(kel_obj_list_t *self, size_t i) {
    kel_obj_t item = self->items[i];
    memmove(self->items + i, self->items + i + 1, (self->len - i - 1) * sizeof(kel_obj_t));
    self->items[--self->len] = KEL_OBJ_NULL;
    // Going from 4 to 3 items in 8 slots, 6 < 8 holds and the array is cut to 4. The test
    // guarantees that the remaining items fit in the half that is kept.
    if (self->alloc > LIST_MIN_ALLOC && 2 * self->len < self->alloc) {
        self->items = m_renew(kel_obj_t, self->items, self->alloc, self->alloc / 2);
        self->alloc /= 2;
    }
    return item;
}

// Position of the first item equal to value in [start, end) (slice bounds),
// or -1.
kel_int_t list_find(kel_obj_list_t *self, kel_obj_t value, size_t n_bounds, const kel_obj_t *bounds) {
    size_t start = 0, end = self->len;
    if (n_bounds > 0) {
        start = kel_get_index(&kel_type_list, self->len, bounds[0], true);
    }
    if (n_bounds > 1) {
        end = kel_get_index(&kel_type_list, self->len, bounds[1], true);
    }
    // self->len is tested on each pass as well as end, because comparing items can run code that
    // shortens the list.
    for (size_t i = start; i < end && i < self->len; ++i) {
        if (kel_obj_equal(self->items[i], value)) {
            return (kel_int_t)i;
        }
    }
    return -1;
}

kel_obj_t list_append_meth(kel_obj_t self_in, kel_obj_t arg) {
    return kel_obj_list_append(self_in, arg);
}

kel_obj_t list_clear(kel_obj_t self_in) {
    kel_obj_list_t *self = list_of(self_in);
    // The length drops first, then the array is brought to the minimum size and wiped whole, since
    // resizing keeps old items in the slots.
    self->len = 0;
    self->items = m_renew(kel_obj_t, self->items, self->alloc, LIST_MIN_ALLOC);
    self->alloc = LIST_MIN_ALLOC;
    memset(self->items, 0, LIST_MIN_ALLOC * sizeof(kel_obj_t));
    return kel_const_none;
}

kel_obj_t list_copy(kel_obj_t self_in) {
    kel_obj_list_t *self = list_of(self_in);
    return kel_obj_new_list(self->len, self->items);
}

kel_obj_t list_count(kel_obj_t self_in, kel_obj_t value) {
    kel_obj_list_t *self = list_of(self_in);
    kel_int_t n = 0;
    for (size_t i = 0; i < self->len; ++i) {
        // Adds 1 for an equal item and 0 otherwise; length and array are reread each time since
        // the comparison may run other code.
        n += kel_obj_equal(self->items[i], value);
    }
    return KEL_OBJ_NEW_SMALL_INT(n);
}

kel_obj_t list_extend(kel_obj_t self_in, kel_obj_t other) {
    kel_obj_list_t *self = list_of(self_in);
    if (!kel_obj_is_type(other, &kel_type_list)) {
        // Despite passing through the operator, a tuple is still copied in one go by
        // append_items_of.
        list_binary_op(KEL_BINARY_OP_INPLACE_ADD, self_in, other); // item by item
        return kel_const_none;
    }
    kel_obj_list_t *p = list_of(other);
    size_t n = p->len; // read first: other may be self
    if (self->len + n > self->alloc) {
        // Unlike +=, this leaves 4 spare slots for later appends: 3 items in 4 slots extended by 2
        // get 9 slots. p->items is read only after this, so extending a list by itself uses the
        // moved array.
        list_reserve_exact(self, self->len + n + LIST_MIN_ALLOC);
    }
    memcpy(self->items + self->len, p->items, n * sizeof(kel_obj_t));
    self->len += n;
    return kel_const_none;
}

kel_obj_t list_index(size_t n_args, const kel_obj_t *args) {
    // The two fixed arguments are the list and the value; up to two more are the start and end
    // bounds.
    kel_int_t i = list_find(list_of(args[0]), args[1], n_args - 2, args + 2);
    if (i < 0) {
        kel_raise_ValueError(KEL_ERROR_TEXT("object not in sequence"));
    }
    return KEL_OBJ_NEW_SMALL_INT(i);
}

kel_obj_t list_insert(kel_obj_t self_in, kel_obj_t index, kel_obj_t value) {
    kel_obj_list_t *self = list_of(self_in);
    // Worked out against the length before the append below; i may equal len, in which case
    // nothing is shifted and the value goes at the end.
    size_t i = kel_get_index(&kel_type_list, self->len, index, true);
    // Appending a null uses the normal growth path to gain one slot. Inserting at 1 in 3 items
    // makes len 4, then slots 1 and 2 move to 2 and 3.
    kel_obj_list_append(self_in, KEL_OBJ_NULL);
    memmove(self->items + i + 1, self->items + i, (self->len - 1 - i) * sizeof(kel_obj_t));
    self->items[i] = value;
    return kel_const_none;
}

kel_obj_t list_pop(size_t n_args, const kel_obj_t *args) {
    kel_obj_list_t *self = list_of(args[0]);
    // Must precede the default index, since len - 1 would wrap around for an empty list.
    if (self->len == 0) {
        kel_raise_IndexError(KEL_ERROR_TEXT("pop from empty list"));
    }
    size_t i = n_args == 2 ? kel_get_index(&kel_type_list, self->len, args[1], false) : self->len - 1;
    return list_remove_at(self, i);
}

kel_obj_t list_remove(kel_obj_t self_in, kel_obj_t value) {
    kel_obj_list_t *self = list_of(self_in);
    kel_int_t i = list_find(self, value, 0, nullptr);
    if (i < 0) {
        kel_raise_ValueError(KEL_ERROR_TEXT("object not in sequence"));
    }
    list_remove_at(self, (size_t)i);
    return kel_const_none;
}

kel_obj_t list_reverse(kel_obj_t self_in) {
    kel_obj_list_t *self = list_of(self_in);
    // j is one past the upper item, so an empty list needs no subtraction before the test. With 5
    // items, slots 0 and 4 then 1 and 3 are swapped, and the loop stops at i = 2, j = 3 with the
    // middle in place.
    for (size_t i = 0, j = self->len; i + 1 < j; ++i, --j) {
        kel_obj_t x = self->items[i];
        self->items[i] = self->items[j - 1];
        self->items[j - 1] = x;
    }
    return kel_const_none;
}

// These wrappers fix how many arguments each method accepts, counting the list itself: index takes
// 2 to 4, pop 1 or 2. The functions rely on this, as list_index computes n_args - 2 without a
// check.
KEL_DEFINE_CONST_FUN_OBJ_2(list_append_obj, list_append_meth);
KEL_DEFINE_CONST_FUN_OBJ_1(list_clear_obj, list_clear);
KEL_DEFINE_CONST_FUN_OBJ_1(list_copy_obj, list_copy);
KEL_DEFINE_CONST_FUN_OBJ_2(list_count_obj, list_count);
KEL_DEFINE_CONST_FUN_OBJ_2(list_extend_obj, list_extend);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_index_obj, 2, 4, list_index);
KEL_DEFINE_CONST_FUN_OBJ_3(list_insert_obj, list_insert);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_pop_obj, 1, 2, list_pop);
KEL_DEFINE_CONST_FUN_OBJ_2(list_remove_obj, list_remove);
KEL_DEFINE_CONST_FUN_OBJ_1(list_reverse_obj, list_reverse);
KEL_DEFINE_CONST_FUN_OBJ_KW(list_sort_obj, 1, kel_obj_list_sort);

// Maps method names to the wrappers above; a new method needs both a wrapper and an entry here to
// be found on a list.
constexpr kel_rom_map_elem_t list_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_append), KEL_ROM_PTR(&list_append_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_clear), KEL_ROM_PTR(&list_clear_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_copy), KEL_ROM_PTR(&list_copy_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_count), KEL_ROM_PTR(&list_count_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_extend), KEL_ROM_PTR(&list_extend_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_index), KEL_ROM_PTR(&list_index_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_insert), KEL_ROM_PTR(&list_insert_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_pop), KEL_ROM_PTR(&list_pop_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_remove), KEL_ROM_PTR(&list_remove_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_reverse), KEL_ROM_PTR(&list_reverse_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_sort), KEL_ROM_PTR(&list_sort_obj)},
};
KEL_DEFINE_CONST_DICT(list_locals_dict, list_locals_table);

} // namespace

// Ties the handlers to the list type. list_slice_store also fetches make_new from this slot, so
// that entry has to stay filled.
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_list, KEL_QSTR_list, KEL_TYPE_FLAG_PRINT_JSON, make_new, list_make_new,
    print, list_print, unary_op, list_unary_op, binary_op, list_binary_op, subscr, list_subscr, iter,
    list_getiter, locals_dict, &list_locals_dict);
