// The tuple type: immutable item arrays stored inline after the header;
// construction, printing, hashing, comparison, concatenation, indexing,
// iteration through the caller's iteration buffer, and the count and index
// methods with the sequence search routines behind them.
#include <string.h>

#include "py/gc.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

// Builds each tuple as one block holding header, length and items, and implements the operators on
// it. kel_obj_new_tuple is the common constructor: given null items it returns a block whose slots
// the caller fills at once, which is how concatenation, repetition and slicing write their
// results. Zero-length results are this one shared object, so comparing with its address detects
// emptiness, and it must be neither written nor freed. The type definition at the end connects
// these functions to the operators, while the kel_seq_ routines take bare item arrays, so they do
// not depend on the tuple layout.
const kel_obj_tuple_t kel_const_empty_tuple_obj = {{&kel_type_tuple}, 0};

kel_obj_t kel_obj_new_tuple(size_t n, const kel_obj_t *items) {
    if (n == 0) {
        return KEL_CONST_EMPTY_TUPLE;
    }
    kel_obj_tuple_t *o = kel_obj_malloc_var(kel_obj_tuple_t, kel_obj_t, n, &kel_type_tuple);
    o->len = n;
    // A caller that passes null fills the slots itself before it hands the tuple on, the one time
    // a tuple is written.
    if (items != nullptr) {
        memcpy(o->items, items, n * sizeof(kel_obj_t));
    }
    return KEL_OBJ_FROM_PTR(o);
}

// Looks through the items first, since a single pointer among them calls for a block that the
// collector scans: (1, 2) takes the unscanned path, (1, [2]) goes to kel_obj_new_tuple. items is
// read here, so it may be null only when n is 0.
kel_obj_t kel_obj_new_tuple_sealed(size_t n, const kel_obj_t *items) {
    bool any_pointer = false;
    for (size_t i = 0; i < n; ++i) {
        any_pointer |= KEL_OBJ_IS_OBJ(items[i]);
    }
    if (n == 0 || any_pointer) {
        return kel_obj_new_tuple(n, items);
    }
    // No item is a pointer (small ints, interned strings, floats, None, bools):
    // the block holds no reference, so the collector marks it without a scan.
    size_t bytes = m_array_bytes_plus(sizeof(kel_obj_tuple_t), sizeof(kel_obj_t), n);
    kel_obj_tuple_t *o = static_cast<kel_obj_tuple_t *>(gc_alloc(bytes, GC_ALLOC_FLAG_DO_NOT_COLLECT));
    // gc_alloc is called directly, so a failed allocation has to be raised here, before the header
    // is written.
    if (o == nullptr) {
        m_malloc_fail(bytes);
    }
    o->base.type = &kel_type_tuple;
    o->len = n;
    if (n == 2) {
        // Pairs (coordinates, keys) are the common case: no copy call.
        o->items[0] = items[0];
        o->items[1] = items[1];
    } else {
        memcpy(o->items, items, n * sizeof(kel_obj_t));
    }
    return KEL_OBJ_FROM_PTR(o);
}

// Hands out a pointer into the tuple, not a copy: it is good only while the tuple lives.
void kel_obj_tuple_get(kel_obj_t self_in, size_t *len, kel_obj_t **items) {
    kel_obj_tuple_t *self = KEL_OBJ_TO_PTR<kel_obj_tuple_t>(self_in);
    *len = self->len;
    *items = self->items;
}

void kel_obj_tuple_del(kel_obj_t self_in) {
    // The empty tuple is a static constant, not a heap block, so it must not reach m_free.
    if (self_in != KEL_CONST_EMPTY_TUPLE) {
        m_free(KEL_OBJ_TO_PTR(self_in));
    }
}

// The first unequal pair decides, and without one the lengths do. For (1, 2) < (1, 3) the operands
// are swapped and the operator becomes >; index 1 differs, and 3 > 2 gives true.
bool kel_seq_cmp_objs(
    kel_binary_op_t op, const kel_obj_t *items1, size_t len1, const kel_obj_t *items2, size_t len2) {
    // Items may be sequences themselves, nested deeper than the stack holds.
    kel_cstack_check();
    if (op == KEL_BINARY_OP_EQUAL) {
        if (len1 != len2) {
            return false;
        }
        for (size_t i = 0; i < len1; ++i) {
            if (!kel_obj_equal(items1[i], items2[i])) {
                return false;
            }
        }
        return true;
    }
    // < and <= are > and >= with the operands swapped.
    if (op == KEL_BINARY_OP_LESS || op == KEL_BINARY_OP_LESS_EQUAL) {
        const kel_obj_t *t = items1;
        items1 = items2;
        items2 = t;
        size_t tl = len1;
        len1 = len2;
        len2 = tl;
        op = op == KEL_BINARY_OP_LESS ? KEL_BINARY_OP_MORE : KEL_BINARY_OP_MORE_EQUAL;
    }
    size_t n = len1 < len2 ? len1 : len2;
    for (size_t i = 0; i < n; ++i) {
        // Equality is asked first, so items that are equal need not support ordering.
        if (!kel_obj_equal(items1[i], items2[i])) {
            return kel_obj_is_true(kel_binary_op(op, items1[i], items2[i]));
        }
    }
    // One array is a prefix of the other, and the longer one is greater. This serves < too: (1,) <
    // (1, 2) arrives here swapped, with len1 = 2 and len2 = 1.
    if (len1 != len2) {
        return len1 > len2;
    }
    return op == KEL_BINARY_OP_MORE_EQUAL;
}

kel_obj_t kel_seq_multiply(const kel_obj_t *items, size_t len, kel_obj_t count,
    kel_obj_t (*make)(size_t n, const kel_obj_t *items)) {
    kel_int_t n;
    if (!kel_obj_get_int_maybe(count, &n)) {
        return KEL_OBJ_NULL;
    }
    size_t total;
    // A negative count becomes 0 before the cast could turn it into a huge one. With len 3, count
    // -2 gives total 0 and count 4 gives 12.
    if (__builtin_mul_overflow(len, n < 0 ? (size_t)0 : (size_t)n, &total)) {
        kel_raise_msg(&kel_type_OverflowError, KEL_ERROR_TEXT("repeat count too large"));
    }
    kel_obj_t res = make(total, nullptr);
    size_t res_len;
    kel_obj_t *dest;
    kel_obj_get_array(res, &res_len, &dest);
    // total is a multiple of len, so the last copy ends exactly at total. With len 0 the total is
    // 0 too, and the loop, which could not advance, does not start.
    for (size_t done = 0; done < total; done += len) {
        memcpy(dest + done, items, len * sizeof(kel_obj_t));
    }
    return res;
}

// dest needs room for len1 + len2 items and must not overlap either source, as memcpy demands.
void kel_seq_concat(
    kel_obj_t *dest, const kel_obj_t *items1, size_t len1, const kel_obj_t *items2, size_t len2) {
    memcpy(dest, items1, len1 * sizeof(kel_obj_t));
    memcpy(dest + len1, items2, len2 * sizeof(kel_obj_t));
}

kel_obj_t kel_seq_index_obj(const kel_obj_t *items, size_t len, size_t n_args, const kel_obj_t *args) {
    const kel_obj_type_t *type = kel_obj_get_type(args[0]);
    size_t start = 0, end = len;
    if (n_args > 2) {
        start = kel_get_index(type, len, args[2], true);
    }
    if (n_args > 3) {
        end = kel_get_index(type, len, args[3], true);
    }
    // The position counts from the start of the array, not from the start bound: 5 in (5, 6, 5)
    // searched from 1 gives 2. The test against len keeps reads inside the array whatever end is.
    for (size_t i = start; i < end && i < len; ++i) {
        if (kel_obj_equal(items[i], args[1])) {
            return KEL_OBJ_NEW_SMALL_INT((kel_int_t)i);
        }
    }
    kel_raise_ValueError(KEL_ERROR_TEXT("object not in sequence"));
}

kel_obj_t kel_seq_count_obj(const kel_obj_t *items, size_t len, kel_obj_t value) {
    kel_int_t n = 0;
    for (size_t i = 0; i < len; ++i) {
        n += kel_obj_equal(items[i], value);
    }
    return KEL_OBJ_NEW_SMALL_INT(n);
}

void kel_obj_tuple_print(const kel_print_t *print, kel_obj_t o_in, kel_print_kind_t kind) {
    kel_obj_tuple_t *o = KEL_OBJ_TO_PTR<kel_obj_tuple_t>(o_in);
    bool json = kind == PRINT_JSON;
    const char *sep = kel_print_item_separator(print, kind);
    kel_print_str(print, json ? "[" : "(");
    for (size_t i = 0; i < o->len; ++i) {
        if (i > 0) {
            kel_print_str(print, sep);
        }
        // Items are printed as repr even when the tuple is printed as str, so strings inside it
        // keep their quotes.
        kel_obj_print_helper(print, o->items[i], json ? PRINT_JSON : PRINT_REPR);
    }
    // The comma tells (1,) from a parenthesised 1; a JSON array takes none.
    if (!json && o->len == 1) {
        kel_print_str(print, ",");
    }
    kel_print_str(print, json ? "]" : ")");
}

uint32_t kel_obj_tuple_item_hash(kel_obj_t item) {
    kel_cstack_check(); // the item may be a tuple nested deeper than the stack holds
    // The item's own type supplies the hash, narrowed here to the 32 bits that the tuple hash
    // mixes in.
    return (uint32_t)KEL_OBJ_SMALL_INT_VALUE(kel_unary_op(KEL_UNARY_OP_HASH, item));
}

kel_int_t kel_obj_tuple_hash(kel_obj_t self_in) {
    return kel_obj_tuple_hash_inline(KEL_OBJ_TO_PTR<kel_obj_tuple_t>(self_in));
}

kel_obj_t kel_obj_tuple_unary_op(kel_unary_op_t op, kel_obj_t self_in) {
    kel_obj_tuple_t *self = KEL_OBJ_TO_PTR<kel_obj_tuple_t>(self_in);
    switch (op) {
        case KEL_UNARY_OP_BOOL:
            return KEL_OBJ_NEW_BOOL(self->len != 0);
        case KEL_UNARY_OP_LEN:
            return KEL_OBJ_NEW_SMALL_INT((kel_int_t)self->len);
        case KEL_UNARY_OP_HASH:
            return KEL_OBJ_NEW_SMALL_INT(kel_obj_tuple_hash(self_in));
        default:
            return KEL_OBJ_NULL;
    }
}

namespace {

// Any type that iterates like a tuple counts as one on the right.
bool is_tuple_like(kel_obj_t o) {
    if (!KEL_OBJ_IS_OBJ(o) || o == KEL_OBJ_NULL) {
        return false;
    }
    const kel_obj_type_t *type = kel_obj_get_type(o);
    // Sharing this iter function is taken as proof of the same len and items layout, because the
    // callers go on to cast the operand to kel_obj_tuple_t.
    return KEL_OBJ_TYPE_HAS_SLOT(type, iter) &&
        !(type->flags & (KEL_TYPE_FLAG_ITER_IS_ITERNEXT | KEL_TYPE_FLAG_ITER_IS_CUSTOM)) &&
        KEL_OBJ_TYPE_GET_SLOT(type, iter) == kel_obj_tuple_getiter;
}

} // namespace

kel_obj_t kel_obj_tuple_binary_op(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs) {
    kel_obj_tuple_t *o = KEL_OBJ_TO_PTR<kel_obj_tuple_t>(lhs);
    switch (op) {
        case KEL_BINARY_OP_ADD:
        case KEL_BINARY_OP_INPLACE_ADD: {
            if (!is_tuple_like(rhs)) {
                return KEL_OBJ_NULL;
            }
            kel_obj_tuple_t *p = KEL_OBJ_TO_PTR<kel_obj_tuple_t>(rhs);
            kel_obj_t res = kel_obj_new_tuple(o->len + p->len, nullptr);
            // Two empty operands give the shared constant, which must not be written, so this
            // returns before the copy.
            if (res == KEL_CONST_EMPTY_TUPLE) {
                return res;
            }
            kel_seq_concat(KEL_OBJ_TO_PTR<kel_obj_tuple_t>(res)->items, o->items, o->len, p->items, p->len);
            return res;
        }
        case KEL_BINARY_OP_MULTIPLY:
        case KEL_BINARY_OP_INPLACE_MULTIPLY:
            // An empty result is the shared empty tuple (kel_obj_new_tuple).
            return kel_seq_multiply(o->items, o->len, rhs, kel_obj_new_tuple);
        case KEL_BINARY_OP_EQUAL:
        case KEL_BINARY_OP_LESS:
        case KEL_BINARY_OP_LESS_EQUAL:
        case KEL_BINARY_OP_MORE:
        case KEL_BINARY_OP_MORE_EQUAL: {
            if (!is_tuple_like(rhs)) {
                return KEL_OBJ_NULL;
            }
            kel_obj_tuple_t *p = KEL_OBJ_TO_PTR<kel_obj_tuple_t>(rhs);
            return KEL_OBJ_NEW_BOOL(kel_seq_cmp_objs(op, o->items, o->len, p->items, p->len));
        }
        default:
            return KEL_OBJ_NULL;
    }
}

kel_obj_t kel_obj_tuple_subscr(kel_obj_t self_in, kel_obj_t index, kel_obj_t value) {
    // Only the sentinel asks for a load; any other value means a store or a delete.
    if (value != KEL_OBJ_SENTINEL) {
        return KEL_OBJ_NULL; // immutable
    }
    kel_obj_tuple_t *self = KEL_OBJ_TO_PTR<kel_obj_tuple_t>(self_in);
    if (kel_obj_is_slice(index)) {
        kel_bound_slice_t b;
        kel_obj_slice_indices(index, (kel_int_t)self->len, &b);
        size_t n = kel_bound_slice_count(&b);
        kel_obj_t result = kel_obj_new_tuple(n, nullptr);
        kel_obj_t *dest = KEL_OBJ_TO_PTR<kel_obj_tuple_t>(result)->items;
        for (size_t k = 0; k < n; ++k) {
            // k is made signed so that a negative step works: start 4, step -2 and n 3 read items
            // 4, 2 and 0. With n 0 nothing is written, as the shared empty tuple requires.
            dest[k] = self->items[b.start + (kel_int_t)k * b.step];
        }
        return result;
    }
    size_t i = kel_get_index(self->base.type, self->len, index, false);
    return self->items[i];
}

namespace {

// cur is the index of the next item. It stops advancing at len, so further calls keep returning
// the stop value.
kel_obj_t tuple_iternext(kel_obj_t self_in) {
    kel_obj_polymorph_iter_t *it = KEL_OBJ_TO_PTR<kel_obj_polymorph_iter_t>(self_in);
    kel_obj_tuple_t *t = KEL_OBJ_TO_PTR<kel_obj_tuple_t>(it->obj);
    if (it->cur >= t->len) {
        return KEL_OBJ_STOP_ITERATION;
    }
    return t->items[it->cur++];
}

kel_obj_t tuple_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    if (n_kw != 0 || n_args > 1) {
        kel_raise_TypeError(KEL_ERROR_TEXT("tuple() takes at most 1 argument"));
    }
    if (n_args == 0) {
        return KEL_CONST_EMPTY_TUPLE;
    }
    // A tuple cannot change, so the argument itself can serve as the result.
    if (kel_obj_is_type(args[0], &kel_type_tuple)) {
        return args[0];
    }
    // Collect into a temporary array of 4 slots, doubling.
    size_t alloc = 4, len = 0;
    kel_obj_t *items = m_new(kel_obj_t, alloc);
    kel_obj_iter_buf_t iter_buf;
    // The iterator may live in iter_buf, which therefore has to outlast the loop.
    kel_obj_t iterable = kel_getiter(args[0], &iter_buf);
    kel_obj_t item;
    while ((item = kel_iternext(iterable)) != KEL_OBJ_STOP_ITERATION) {
        if (len == alloc) {
            items = m_renew(kel_obj_t, items, alloc, alloc * 2);
            alloc *= 2;
        }
        items[len++] = item;
    }
    // The tuple gets its own copy of exactly len items, and the temporary array is then freed at
    // its full capacity: five items mean a tuple of 5 and an array of 8.
    kel_obj_t res = kel_obj_new_tuple(len, items);
    m_del(kel_obj_t, items, alloc);
    return res;
}

kel_obj_t tuple_count(kel_obj_t self_in, kel_obj_t value) {
    kel_obj_tuple_t *self = KEL_OBJ_TO_PTR<kel_obj_tuple_t>(self_in);
    return kel_seq_count_obj(self->items, self->len, value);
}

kel_obj_t tuple_index(size_t n_args, const kel_obj_t *args) {
    kel_obj_tuple_t *self = KEL_OBJ_TO_PTR<kel_obj_tuple_t>(args[0]);
    return kel_seq_index_obj(self->items, self->len, n_args, args);
}

KEL_DEFINE_CONST_FUN_OBJ_2(tuple_count_obj, tuple_count);
// The counts include the tuple itself: the value is required, the start and end bounds are
// optional.
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tuple_index_obj, 2, 4, tuple_index);

constexpr kel_rom_map_elem_t tuple_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_count), KEL_ROM_PTR(&tuple_count_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_index), KEL_ROM_PTR(&tuple_index_obj)},
};
KEL_DEFINE_CONST_DICT(tuple_locals_dict, tuple_locals_table);

} // namespace

// The address of this function also marks tuple-like types for is_tuple_like, so a type with
// another layout must not use it as its iter slot.
kel_obj_t kel_obj_tuple_getiter(kel_obj_t o_in, kel_obj_iter_buf_t *iter_buf) {
    return kel_obj_polymorph_iter_init(iter_buf, tuple_iternext, o_in);
}

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_tuple, KEL_QSTR_tuple, KEL_TYPE_FLAG_PRINT_JSON, make_new, tuple_make_new,
    print, kel_obj_tuple_print, unary_op, kel_obj_tuple_unary_op, binary_op, kel_obj_tuple_binary_op, subscr,
    kel_obj_tuple_subscr, iter, kel_obj_tuple_getiter, locals_dict, &tuple_locals_dict);
