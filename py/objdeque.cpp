// collections.deque: a ring of object words with appends and pops at both
// ends. With a maxlen the ring has maxlen + 1 slots and an append to a full
// deque drops the item at the other end (or, with flag 1, raises IndexError);
// without one the ring doubles when it fills.
#include "py/objdeque.h"

#include <string.h>

#include "py/gc.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/runtime.h"

namespace {

// One slot of a ring stays empty, so 8 slots hold 7 items; the eighth append finds the ring full
// and grow_if_full takes it to 16 slots.
constexpr size_t UNBOUNDED_INIT = 8; // first ring size of a deque without maxlen

kel_obj_deque_t *deque_of(kel_obj_t o) {
    return KEL_OBJ_TO_PTR<kel_obj_deque_t>(o);
}

// Once the ring has wrapped, i_put is below i_get, and both are unsigned, so alloc is added before
// the subtraction. With alloc 8, i_get 6 and i_put 1 the length is (1 + 8 - 6) % 8 = 3. Equal
// indexes read as length 0, which is why a full ring must keep one slot empty.
size_t deque_len(const kel_obj_deque_t *d) {
    return (d->i_put + d->alloc - d->i_get) % d->alloc;
}

bool bounded(const kel_obj_deque_t *d) {
    return d->maxlen != KEL_DEQUE_UNBOUNDED;
}

// An unbounded deque whose ring is full doubles it, keeping the order.
void grow_if_full(kel_obj_deque_t *d) {
    // The appends call this before they work out their target slot, because growing resets both
    // indexes. A bounded ring returns here even when full; the caller then drops an item or
    // raises.
    if (bounded(d) || deque_len(d) + 1 < d->alloc) {
        return;
    }
    size_t n = deque_len(d);
    size_t new_alloc = d->alloc * 2;
    kel_obj_t *items = m_new0(kel_obj_t, new_alloc);
    for (size_t i = 0; i < n; ++i) {
        // Reading from i_get with wrap-around unrolls the ring, so the leftmost item lands in slot
        // 0 and i_put becomes n.
        items[i] = d->items[(d->i_get + i) % d->alloc];
    }
    m_del(kel_obj_t, d->items, d->alloc);
    d->items = items;
    d->alloc = new_alloc;
    d->i_get = 0;
    d->i_put = n;
}

[[noreturn]] void raise_full() {
    kel_raise_msg(&kel_type_IndexError, KEL_ERROR_TEXT("full"));
}

[[noreturn]] void raise_empty() {
    kel_raise_msg(&kel_type_IndexError, KEL_ERROR_TEXT("empty"));
}

kel_obj_t deque_append(kel_obj_t self_in, kel_obj_t item) {
    kel_obj_deque_t *d = deque_of(self_in);
    // With maxlen 0 the ring has a single slot, and storing into it would keep an item in a deque
    // whose length stays 0. Returning early leaves that slot empty.
    if (d->maxlen == 0) {
        if (d->flags & KEL_DEQUE_FLAG_RAISE_ON_OVERFLOW) {
            raise_full();
        }
        return kel_const_none;
    }
    grow_if_full(d);
    size_t next = (d->i_put + 1) % d->alloc;
    // If i_put met i_get the deque would read as empty, so this is the full case, reached by
    // bounded deques after grow_if_full. With maxlen 3 (4 slots), i_get 0 and i_put 3: next is 0,
    // slot 0 is cleared, i_get becomes 1, the item goes into slot 3 and i_put becomes 0. The
    // length is still 3.
    if (next == d->i_get) {
        if (d->flags & KEL_DEQUE_FLAG_RAISE_ON_OVERFLOW) {
            raise_full();
        }
        d->items[d->i_get] = KEL_OBJ_NULL;
        d->i_get = (d->i_get + 1) % d->alloc; // drop the oldest, at the left
    }
    d->items[d->i_put] = item;
    d->i_put = next;
    return kel_const_none;
}

kel_obj_t deque_appendleft(kel_obj_t self_in, kel_obj_t item) {
    kel_obj_deque_t *d = deque_of(self_in);
    if (d->maxlen == 0) {
        if (d->flags & KEL_DEQUE_FLAG_RAISE_ON_OVERFLOW) {
            raise_full();
        }
        return kel_const_none;
    }
    grow_if_full(d);
    // Adding alloc first keeps the unsigned index from going below zero when i_get is 0.
    size_t prev = (d->i_get + d->alloc - 1) % d->alloc;
    // In a full ring the slot before i_get is the empty one at i_put. With maxlen 3, i_get 0 and
    // i_put 3: prev is 3, i_put steps back to 2, slot 2 is cleared and becomes the empty slot, and
    // the new item takes slot 3.
    if (prev == d->i_put) {
        if (d->flags & KEL_DEQUE_FLAG_RAISE_ON_OVERFLOW) {
            raise_full();
        }
        d->i_put = (d->i_put + d->alloc - 1) % d->alloc; // drop from the right
        d->items[d->i_put] = KEL_OBJ_NULL;
    }
    d->i_get = prev;
    d->items[prev] = item;
    return kel_const_none;
}

kel_obj_t deque_pop(kel_obj_t self_in) {
    kel_obj_deque_t *d = deque_of(self_in);
    if (d->i_get == d->i_put) {
        raise_empty();
    }
    // i_put names the slot after the last item, so it steps back before the read; deque_popleft
    // reads at i_get first and then steps on.
    d->i_put = (d->i_put + d->alloc - 1) % d->alloc;
    kel_obj_t item = d->items[d->i_put];
    // Clearing the vacated slot drops the ring's reference to the item.
    d->items[d->i_put] = KEL_OBJ_NULL;
    return item;
}

kel_obj_t deque_popleft(kel_obj_t self_in) {
    kel_obj_deque_t *d = deque_of(self_in);
    if (d->i_get == d->i_put) {
        raise_empty();
    }
    kel_obj_t item = d->items[d->i_get];
    d->items[d->i_get] = KEL_OBJ_NULL;
    d->i_get = (d->i_get + 1) % d->alloc;
    return item;
}

kel_obj_t deque_extend(kel_obj_t self_in, kel_obj_t iterable) {
    kel_obj_iter_buf_t iter_buf;
    kel_obj_t it = kel_getiter(iterable, &iter_buf);
    // Items go through deque_append one at a time, so growth, maxlen and the overflow flag apply
    // to each. If one append raises, the items before it stay in the deque.
    for (kel_obj_t item; (item = kel_iternext(it)) != KEL_OBJ_STOP_ITERATION;) {
        deque_append(self_in, item);
    }
    return kel_const_none;
}

kel_obj_t deque_clear(kel_obj_t self_in) {
    kel_obj_deque_t *d = deque_of(self_in);
    // Drops the references but keeps the ring at its current size, so a deque that has grown does
    // not shrink.
    memset(d->items, 0, d->alloc * sizeof(kel_obj_t));
    d->i_get = d->i_put = 0;
    return kel_const_none;
}

kel_obj_t deque_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    (void)type;
    // The keyword count is given as 0 because keywords are parsed below. The positional arguments
    // are iterable, maxlen and flags; flags has no keyword form.
    kel_arg_check_num_sig(n_args, 0, kel_obj_fun_make_sig(0, 3, false));
    kel_obj_t iterable = n_args > 0 ? args[0] : KEL_OBJ_NULL;
    kel_obj_t maxlen_in = n_args > 1 ? args[1] : kel_const_none;
    for (size_t i = 0; i < n_kw; ++i) {
        // Keyword pairs follow the positional arguments as key, value, key, value. A name already
        // filled by position fails its n_args test and ends in the TypeError branch.
        kel_obj_t key = args[n_args + 2 * i];
        if (key == KEL_OBJ_NEW_QSTR(KEL_QSTR_maxlen) && n_args < 2) {
            maxlen_in = args[n_args + 2 * i + 1];
        } else if (key == KEL_OBJ_NEW_QSTR(KEL_QSTR_iterable) && n_args < 1) {
            iterable = args[n_args + 2 * i + 1];
        } else {
            kel_raise_TypeError_varg(
                KEL_ERROR_TEXT("unexpected keyword argument '%q'"), kel_obj_str_get_qstr(key));
        }
    }
    kel_obj_deque_t *d = kel_obj_malloc(kel_obj_deque_t, &kel_type_deque);
    d->maxlen = KEL_DEQUE_UNBOUNDED;
    d->alloc = UNBOUNDED_INIT;
    if (maxlen_in != kel_const_none) {
        kel_int_t maxlen = kel_obj_get_int(maxlen_in);
        if (maxlen < 0) {
            kel_raise_ValueError(KEL_ERROR_TEXT("maxlen must be non-negative"));
        }
        d->maxlen = (size_t)maxlen;
        d->alloc = (size_t)maxlen + 1;
    }
    d->flags = n_args > 2 ? (uint32_t)kel_obj_get_int(args[2]) : 0;
    d->i_get = d->i_put = 0;
    d->items = m_new0(kel_obj_t, d->alloc);
    if (iterable != KEL_OBJ_NULL) {
        // Filling comes last because deque_append needs the ring, the indexes, maxlen and flags in
        // place. Items 1 to 5 with maxlen 3 leave 3, 4, 5; with flag 1 the fourth item raises
        // IndexError.
        deque_extend(KEL_OBJ_FROM_PTR(d), iterable);
    }
    return KEL_OBJ_FROM_PTR(d);
}

void deque_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    (void)kind;
    kel_obj_deque_t *d = deque_of(self_in);
    kel_print_str(print, "deque([");
    // i walks the slots with wrap-around and stops at i_put; k counts items just to place the
    // separators.
    for (size_t i = d->i_get, k = 0; i != d->i_put; i = (i + 1) % d->alloc, ++k) {
        if (k > 0) {
            kel_print_str(print, ", ");
        }
        kel_obj_print_helper(print, d->items[i], PRINT_REPR);
    }
    kel_print_str(print, "]");
    if (bounded(d)) {
        kel_printf(print, ", maxlen=%u", (unsigned)d->maxlen);
    }
    kel_print_str(print, ")");
}

kel_obj_t deque_unary_op(kel_unary_op_t op, kel_obj_t self_in) {
    kel_obj_deque_t *d = deque_of(self_in);
    switch (op) {
        case KEL_UNARY_OP_BOOL:
            return KEL_OBJ_NEW_BOOL(d->i_get != d->i_put);
        case KEL_UNARY_OP_LEN:
            return KEL_OBJ_NEW_SMALL_INT((kel_int_t)deque_len(d));
        default:
            return KEL_OBJ_NULL;
    }
}

kel_obj_t deque_binary_op(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in) {
    kel_obj_deque_t *d = deque_of(lhs_in);
    if (op == KEL_BINARY_OP_CONTAINS) {
        for (size_t i = d->i_get; i != d->i_put; i = (i + 1) % d->alloc) {
            if (kel_obj_equal(d->items[i], rhs_in)) {
                return kel_const_true;
            }
        }
        return kel_const_false;
    }
    if (op == KEL_BINARY_OP_INPLACE_ADD) {
        // The right side can be an iterable of another type, as deque_extend goes through
        // kel_getiter. Returning lhs_in keeps the name bound to the same deque.
        deque_extend(lhs_in, rhs_in);
        return lhs_in;
    }
    return KEL_OBJ_NULL;
}

kel_obj_t deque_subscr(kel_obj_t self_in, kel_obj_t index, kel_obj_t value) {
    kel_obj_deque_t *d = deque_of(self_in);
    if (value == KEL_OBJ_NULL) {
        return KEL_OBJ_NULL; // deletion is not supported
    }
    size_t i = kel_get_index(&kel_type_deque, deque_len(d), index, false);
    // The index counts from the left end and must be turned into a slot: with i_get 6 and alloc 8,
    // index 3 is slot 1.
    size_t pos = (d->i_get + i) % d->alloc;
    if (value == KEL_OBJ_SENTINEL) {
        return d->items[pos];
    }
    d->items[pos] = value;
    return kel_const_none;
}

kel_obj_t deque_iternext(kel_obj_t self_in) {
    kel_obj_polymorph_iter_t *it = KEL_OBJ_TO_PTR<kel_obj_polymorph_iter_t>(self_in);
    kel_obj_deque_t *d = deque_of(it->obj);
    // cur is a position from the left end, not a slot, and the length is read again at each step,
    // so items appended during a loop are reached too.
    if (it->cur >= deque_len(d)) {
        return KEL_OBJ_STOP_ITERATION;
    }
    return d->items[(d->i_get + it->cur++) % d->alloc];
}

kel_obj_t deque_getiter(kel_obj_t o_in, kel_obj_iter_buf_t *iter_buf) {
    return kel_obj_polymorph_iter_init(iter_buf, deque_iternext, o_in);
}

void deque_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    if (dest[0] != KEL_OBJ_NULL) {
        return; // attributes are read-only
    }
    if (attr == KEL_QSTR_maxlen) {
        kel_obj_deque_t *d = deque_of(self_in);
        // The unbounded marker is the largest size_t and must not leak out as a number, so it is
        // shown as None.
        dest[0] = bounded(d) ? KEL_OBJ_NEW_SMALL_INT((kel_int_t)d->maxlen) : kel_const_none;
        return;
    }
    dest[1] = KEL_OBJ_SENTINEL; // continue with the methods
}

// Moves the items to the start of the ring, so that item i is at slot i.
void linearize(kel_obj_deque_t *d) {
    size_t n = deque_len(d);
    if (d->i_get == 0) {
        return;
    }
    // The new ring has the same alloc, since for a bounded deque alloc is tied to maxlen.
    kel_obj_t *items = m_new0(kel_obj_t, d->alloc);
    for (size_t i = 0; i < n; ++i) {
        items[i] = d->items[(d->i_get + i) % d->alloc];
    }
    m_del(kel_obj_t, d->items, d->alloc);
    d->items = items;
    d->i_get = 0;
    d->i_put = n;
}

// rotate(n=1): n steps to the right (negative: to the left).
kel_obj_t deque_rotate(size_t n_args, const kel_obj_t *args) {
    kel_obj_deque_t *d = deque_of(args[0]);
    size_t len = deque_len(d);
    kel_int_t steps = n_args > 1 ? kel_obj_get_int(args[1]) : 1;
    // This return also protects the modulo below from a length of 0.
    if (len < 2) {
        return kel_const_none;
    }
    linearize(d);
    // The % operator keeps the sign of its left operand, so len is added to bring k into 0 to len
    // - 1. With len 5, steps -1 gives k 4, which sends item 0 to slot 4; steps 7 gives k 2.
    size_t k = (size_t)(((steps % (kel_int_t)len) + (kel_int_t)len) % (kel_int_t)len);
    if (k == 0) {
        return kel_const_none;
    }
    // Shifting in place would overwrite items not yet moved. The result refills slots 0 to len -
    // 1, so i_get and i_put stay as linearize left them.
    kel_obj_t *tmp = m_new(kel_obj_t, len);
    for (size_t i = 0; i < len; ++i) {
        tmp[(i + k) % len] = d->items[i];
    }
    memcpy(d->items, tmp, len * sizeof(kel_obj_t));
    m_del(kel_obj_t, tmp, len);
    return kel_const_none;
}

kel_obj_t deque_reverse(kel_obj_t self_in) {
    kel_obj_deque_t *d = deque_of(self_in);
    linearize(d);
    size_t n = deque_len(d);
    for (size_t i = 0; i < n / 2; ++i) {
        kel_obj_t t = d->items[i];
        d->items[i] = d->items[n - 1 - i];
        d->items[n - 1 - i] = t;
    }
    return kel_const_none;
}

kel_obj_t deque_extendleft(kel_obj_t self_in, kel_obj_t iterable) {
    kel_obj_iter_buf_t iter_buf;
    kel_obj_t it = kel_getiter(iterable, &iter_buf);
    for (kel_obj_t item; (item = kel_iternext(it)) != KEL_OBJ_STOP_ITERATION;) {
        // Each item goes to the left of the one before, so the input ends up reversed: extending
        // an empty deque with 1, 2, 3 gives 3, 2, 1.
        deque_appendleft(self_in, item);
    }
    return kel_const_none;
}

kel_obj_t deque_count(kel_obj_t self_in, kel_obj_t value) {
    kel_obj_deque_t *d = deque_of(self_in);
    kel_int_t n = 0;
    for (size_t i = d->i_get; i != d->i_put; i = (i + 1) % d->alloc) {
        n += kel_obj_equal(d->items[i], value);
    }
    return KEL_OBJ_NEW_SMALL_INT(n);
}

// remove(value): the first equal item; ValueError when there is none.
kel_obj_t deque_remove(kel_obj_t self_in, kel_obj_t value) {
    kel_obj_deque_t *d = deque_of(self_in);
    // With the items in one straight run, a single memmove can close the gap.
    linearize(d);
    size_t n = deque_len(d);
    for (size_t i = 0; i < n; ++i) {
        if (kel_obj_equal(d->items[i], value)) {
            // With n 5 and i 1, the three items in slots 2 to 4 move down by one. Slot 4 then
            // holds a duplicate and is cleared.
            memmove(&d->items[i], &d->items[i + 1], (n - i - 1) * sizeof(kel_obj_t));
            d->i_put = n - 1;
            d->items[n - 1] = KEL_OBJ_NULL;
            return kel_const_none;
        }
    }
    kel_raise_ValueError(KEL_ERROR_TEXT("deque.remove(x): x not in deque"));
}

kel_obj_t deque_copy(kel_obj_t self_in) {
    kel_obj_deque_t *d = deque_of(self_in);
    kel_obj_deque_t *c = kel_obj_malloc(kel_obj_deque_t, &kel_type_deque);
    *c = *d;
    // The struct copy left c->items pointing at d's array, so c needs its own. The whole ring is
    // copied, empty slots included, so the copied indexes stay valid. The items themselves are
    // shared.
    c->items = m_new(kel_obj_t, d->alloc);
    memcpy(c->items, d->items, d->alloc * sizeof(kel_obj_t));
    return KEL_OBJ_FROM_PTR(c);
}

// The counts include self, so rotate takes at most one argument from the caller.
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(deque_rotate_obj, 1, 2, deque_rotate);
KEL_DEFINE_CONST_FUN_OBJ_1(deque_reverse_obj, deque_reverse);
KEL_DEFINE_CONST_FUN_OBJ_2(deque_extendleft_obj, deque_extendleft);
KEL_DEFINE_CONST_FUN_OBJ_2(deque_count_obj, deque_count);
KEL_DEFINE_CONST_FUN_OBJ_2(deque_remove_obj, deque_remove);
KEL_DEFINE_CONST_FUN_OBJ_1(deque_copy_obj, deque_copy);
KEL_DEFINE_CONST_FUN_OBJ_2(deque_append_obj, deque_append);
KEL_DEFINE_CONST_FUN_OBJ_2(deque_appendleft_obj, deque_appendleft);
KEL_DEFINE_CONST_FUN_OBJ_2(deque_extend_obj, deque_extend);
KEL_DEFINE_CONST_FUN_OBJ_1(deque_pop_obj, deque_pop);
KEL_DEFINE_CONST_FUN_OBJ_1(deque_popleft_obj, deque_popleft);
KEL_DEFINE_CONST_FUN_OBJ_1(deque_clear_obj, deque_clear);

constexpr kel_rom_map_elem_t deque_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_append), KEL_ROM_PTR(&deque_append_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_appendleft), KEL_ROM_PTR(&deque_appendleft_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_clear), KEL_ROM_PTR(&deque_clear_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_copy), KEL_ROM_PTR(&deque_copy_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_count), KEL_ROM_PTR(&deque_count_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_extend), KEL_ROM_PTR(&deque_extend_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_extendleft), KEL_ROM_PTR(&deque_extendleft_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_pop), KEL_ROM_PTR(&deque_pop_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_popleft), KEL_ROM_PTR(&deque_popleft_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_remove), KEL_ROM_PTR(&deque_remove_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_reverse), KEL_ROM_PTR(&deque_reverse_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_rotate), KEL_ROM_PTR(&deque_rotate_obj)},
};
KEL_DEFINE_CONST_DICT(deque_locals_dict, deque_locals_table);

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_deque, KEL_QSTR_deque, KEL_TYPE_FLAG_NONE, make_new, deque_make_new, print,
    deque_print, unary_op, deque_unary_op, binary_op, deque_binary_op, subscr, deque_subscr, iter,
    deque_getiter, attr, deque_attr, locals_dict, &deque_locals_dict);
