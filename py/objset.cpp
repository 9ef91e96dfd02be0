// The set and frozenset types: construction, the mutating and algebra
// methods, operators (| & - ^, in-place forms, subset comparisons, in),
// hashing of frozensets, printing and iteration in the caller's buffer.
#include "py/objset.h"

#include "py/builtin.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

namespace {

kel_obj_set_t *set_of(kel_obj_t o) {
    return KEL_OBJ_TO_PTR<kel_obj_set_t>(o);
}

// Compares exact types, so an instance of a subclass is not recognised here and for_each_item
// reads it through the iterator protocol.
bool is_set_type(const kel_obj_type_t *t) {
    return t == &kel_type_set || t == &kel_type_frozenset;
}

// n is passed to kel_set_init as the expected size; callers that cannot tell the size in advance
// pass 0.
kel_obj_t set_new_empty(const kel_obj_type_t *type, size_t n) {
    kel_obj_set_t *o = kel_obj_malloc(kel_obj_set_t, type);
    kel_set_init(&o->set, n);
    return KEL_OBJ_FROM_PTR(o);
}

// A new set of the given type with src's table copied slot for slot.
kel_obj_t set_copy_as(const kel_obj_type_t *type, const kel_set_t *src) {
    kel_obj_set_t *o = kel_obj_malloc(kel_obj_set_t, type);
    // The copy keeps the same alloc, so each item's slot stays right for its hash and nothing has
    // to be hashed or compared again. The items themselves are shared with src.
    o->set.alloc = src->alloc;
    o->set.used = src->used;
    // An empty table stays a null pointer, and the memcpy is skipped for it.
    o->set.table = src->alloc == 0 ? nullptr : m_new(kel_obj_t, src->alloc);
    if (src->alloc != 0) {
        memcpy(o->set.table, src->table, src->alloc * sizeof(kel_obj_t));
    }
    return KEL_OBJ_FROM_PTR(o);
}

// Calls fn(ctx, item) for every item of any iterable; set tables are walked
// directly.
template <typename Fn>
void for_each_item(kel_obj_t iterable, Fn fn) {
    // fn must not add to or remove from the set being walked, since s->table is read again for
    // each slot. Callers that remove or toggle items deal with the case of a set applied to itself
    // first.
    if (is_set_type(kel_obj_get_type(iterable))) {
        kel_set_t *s = &set_of(iterable)->set;
        for (size_t i = 0; i < s->alloc; ++i) {
            // Slots can be empty, so the loop runs to alloc and not to used, and each slot is
            // tested.
            if (kel_set_slot_is_filled(s, i)) {
                fn(s->table[i]);
            }
        }
        return;
    }
    kel_obj_iter_buf_t iter_buf;
    kel_obj_t iter = kel_getiter(iterable, &iter_buf);
    kel_obj_t item;
    while ((item = kel_iternext(iter)) != KEL_OBJ_STOP_ITERATION) {
        fn(item);
    }
}

// Duplicates in iterable are dropped by the lookup mode. A set updated from itself finds each item
// already present, so the table being walked gains nothing.
void set_update_from(kel_set_t *dest, kel_obj_t iterable) {
    for_each_item(
        iterable, [dest](kel_obj_t item) { kel_set_lookup(dest, item, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND); });
}

bool set_has(kel_set_t *s, kel_obj_t item) {
    return kel_set_lookup(s, item, KEL_MAP_LOOKUP) != KEL_OBJ_NULL;
}

// Every item of a is in b.
bool set_is_subset(kel_set_t *a, kel_set_t *b) {
    // A larger set cannot fit into a smaller one, so this answers without a single lookup.
    if (a->used > b->used) {
        return false;
    }
    for (size_t i = 0; i < a->alloc; ++i) {
        if (kel_set_slot_is_filled(a, i) && !set_has(b, a->table[i])) {
            return false;
        }
    }
    return true;
}

// other as a set table: its own table when it is a set, else a temporary one
// (*temp set) that the caller clears.
kel_set_t *set_view_of(kel_obj_t other, kel_set_t *temp, bool *is_temp) {
    // The returned pointer is then other's live table, which callers must only read.
    if (is_set_type(kel_obj_get_type(other))) {
        *is_temp = false;
        return &set_of(other)->set;
    }
    // temp is initialised in this branch alone. That is why callers clear it only when *is_temp is
    // true; otherwise their local is still uninitialised memory.
    kel_set_init(temp, 0);
    set_update_from(temp, other);
    *is_temp = true;
    return temp;
}

// A new set of a's type holding the items of other that are also in a.
kel_obj_t set_intersect(kel_obj_t a_in, kel_obj_t other) {
    // Walks other and looks each item up in a, so other may be any iterable while the result's
    // type follows a: a frozenset & a set gives a frozenset. Repeated items are stored once: {1,
    // 2, 3} with [3, 3, 4] gives {3}.
    kel_set_t *a = &set_of(a_in)->set;
    kel_obj_t result = set_new_empty(kel_obj_get_type(a_in), 0);
    kel_set_t *r = &set_of(result)->set;
    for_each_item(other, [a, r](kel_obj_t item) {
        if (set_has(a, item)) {
            kel_set_lookup(r, item, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    });
    return result;
}

void set_remove_all(kel_obj_t self_in, kel_obj_t other) {
    kel_set_t *s = &set_of(self_in)->set;
    // Must come before the walk, which would otherwise remove items from the very table it is
    // reading.
    if (other == self_in) {
        kel_set_clear(s); // a set minus itself
        return;
    }
    for_each_item(other, [s](kel_obj_t item) { kel_set_lookup(s, item, KEL_MAP_LOOKUP_REMOVE_IF_FOUND); });
}

void set_toggle_all(kel_obj_t self_in, kel_obj_t other) {
    kel_set_t *s = &set_of(self_in)->set;
    // Every item would be toggled out, so the result is empty. Clearing also avoids changing the
    // table that the loop below would be reading.
    if (other == self_in) {
        kel_set_clear(s);
        return;
    }
    kel_set_t temp;
    bool is_temp;
    // A list may repeat items, and toggling one twice would undo the first change, so other is
    // reduced to a set first. {1, 2} with [1, 1, 3] is toggled by {1, 3} and becomes {2, 3}.
    kel_set_t *o = set_view_of(other, &temp, &is_temp);
    for (size_t i = 0; i < o->alloc; ++i) {
        if (kel_set_slot_is_filled(o, i)) {
            kel_set_lookup(s, o->table[i], KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
        }
    }
    if (is_temp) {
        kel_set_clear(&temp);
    }
}

// Replaces self's table by the one of a set built for it.
void set_take_over(kel_obj_t self_in, kel_obj_t from) {
    kel_set_t *s = &set_of(self_in)->set;
    // The old table is dropped before the new one moves in, so from must be a different object
    // from self_in; if they were the same, its items would be lost here.
    kel_set_clear(s);
    *s = set_of(from)->set;
    // Leaves from empty, so that two sets never own one table.
    kel_set_init(&set_of(from)->set, 0);
}

// ---------------------------------------------------------------------------
// Construction, printing, unary and binary operators, iteration.

kel_obj_t set_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    kel_arg_check_num_sig(n_args, n_kw, kel_obj_fun_make_sig(0, 1, false));
    // Holds only for the exact frozenset type on both sides; set(some_frozenset) still builds a
    // new, mutable set.
    if (n_args == 1 && type == &kel_type_frozenset && kel_obj_is_type(args[0], &kel_type_frozenset)) {
        return args[0]; // immutable: no copy needed
    }
    kel_obj_t self = set_new_empty(type, 0);
    if (n_args == 1) {
        set_update_from(&set_of(self)->set, args[0]);
    }
    return self;
}

void set_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    (void)kind;
    kel_obj_set_t *self = set_of(self_in);
    bool frozen = self->base.type == &kel_type_frozenset;
    // Written as a call because {} denotes an empty dict in Python.
    if (self->set.used == 0) {
        kel_print_str(print, frozen ? "frozenset()" : "set()");
        return;
    }
    kel_print_str(print, frozen ? "frozenset({" : "{");
    bool first = true;
    for (size_t i = 0; i < self->set.alloc; ++i) {
        if (kel_set_slot_is_filled(&self->set, i)) {
            if (!first) {
                kel_print_str(print, ", ");
            }
            first = false;
            // Items are printed in repr form whatever kind was asked for, so strings keep their
            // quotes.
            kel_obj_print_helper(print, self->set.table[i], PRINT_REPR);
        }
    }
    kel_print_str(print, frozen ? "})" : "}");
}

kel_obj_t set_unary_op(kel_unary_op_t op, kel_obj_t self_in) {
    kel_obj_set_t *self = set_of(self_in);
    switch (op) {
        case KEL_UNARY_OP_BOOL:
            return KEL_OBJ_NEW_BOOL(self->set.used != 0);
        case KEL_UNARY_OP_LEN:
            return KEL_OBJ_NEW_SMALL_INT((kel_int_t)self->set.used);
        case KEL_UNARY_OP_HASH: {
            if (self->base.type != &kel_type_frozenset) {
                return KEL_OBJ_NULL; // a mutable set is unhashable
            }
            // Order-independent: a fixed seed plus the sum of the item hashes.
            // Items may be frozensets nested deeper than the stack holds.
            kel_cstack_check();
            // The seed is the address of the type record, so hash values can differ between
            // builds.
            kel_uint_t h = (kel_uint_t)(uintptr_t)&kel_type_frozenset;
            for (size_t i = 0; i < self->set.alloc; ++i) {
                if (kel_set_slot_is_filled(&self->set, i)) {
                    // Addition gives the same total in any slot order, which is needed because two
                    // equal sets can hold their items in different slots. An unhashable item
                    // cannot be in the set, since it was hashed on insertion.
                    h += (kel_uint_t)KEL_OBJ_SMALL_INT_VALUE(
                        kel_unary_op(KEL_UNARY_OP_HASH, self->set.table[i]));
                }
            }
            // Keeps the low 30 bits, so the result is never negative and fits a small int even
            // after the sum has wrapped.
            return KEL_OBJ_NEW_SMALL_INT((kel_int_t)(h & 0x3fffffff));
        }
        default:
            return KEL_OBJ_NULL;
    }
}

kel_obj_t set_binary_op(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs) {
    kel_set_t *a = &set_of(lhs)->set;
    // Handled before the type check below, because here rhs is an item and not a set.
    if (op == KEL_BINARY_OP_CONTAINS) {
        return KEL_OBJ_NEW_BOOL(set_has(a, rhs));
    }
    // Operators need a set or frozenset on both sides, unlike the methods: {1} | [2] is left
    // unanswered, while {1}.union([2]) works. Equality with another type is simply false.
    if (!is_set_type(kel_obj_get_type(rhs))) {
        return op == KEL_BINARY_OP_EQUAL ? kel_const_false : KEL_OBJ_NULL;
    }
    kel_set_t *b = &set_of(rhs)->set;
    // Depends on the in-place operators being numbered in one unbroken run from OR to POWER.
    bool in_place = op >= KEL_BINARY_OP_INPLACE_OR && op <= KEL_BINARY_OP_INPLACE_POWER;
    if (in_place && set_of(lhs)->base.type == &kel_type_frozenset) {
        return KEL_OBJ_NULL; // the runtime falls back to the plain operator
    }
    switch (op) {
        case KEL_BINARY_OP_LESS:
            // A proper subset must also be smaller. Sets that merely overlap are unordered: {1, 2}
            // < {2, 3} and {1, 2} > {2, 3} are both false.
            return KEL_OBJ_NEW_BOOL(a->used < b->used && set_is_subset(a, b));
        case KEL_BINARY_OP_MORE:
            return KEL_OBJ_NEW_BOOL(a->used > b->used && set_is_subset(b, a));
        case KEL_BINARY_OP_EQUAL:
            // With equal sizes, one inclusion is enough: a subset of the same size has the same
            // items.
            return KEL_OBJ_NEW_BOOL(a->used == b->used && set_is_subset(a, b));
        case KEL_BINARY_OP_LESS_EQUAL:
            return KEL_OBJ_NEW_BOOL(set_is_subset(a, b));
        case KEL_BINARY_OP_MORE_EQUAL:
            return KEL_OBJ_NEW_BOOL(set_is_subset(b, a));
        case KEL_BINARY_OP_OR:
        case KEL_BINARY_OP_INPLACE_OR: {
            // The in-place form changes lhs itself and returns it, so other references see the
            // change. The plain form works on a copy that has the type of lhs, so lhs decides the
            // type of the result.
            kel_obj_t r = in_place ? lhs : set_copy_as(kel_obj_get_type(lhs), a);
            set_update_from(&set_of(r)->set, rhs);
            return r;
        }
        case KEL_BINARY_OP_XOR:
        case KEL_BINARY_OP_INPLACE_XOR: {
            kel_obj_t r = in_place ? lhs : set_copy_as(kel_obj_get_type(lhs), a);
            // When both operands are one object, passing r for rhs triggers the shortcut that
            // clears the copy instead of toggling it item by item.
            set_toggle_all(r, rhs == lhs ? r : rhs);
            return r;
        }
        case KEL_BINARY_OP_AND:
        case KEL_BINARY_OP_INPLACE_AND: {
            // The intersection is built as a separate set even for the in-place form, since lhs is
            // read throughout. Its table is then moved into lhs, which keeps the object's
            // identity.
            kel_obj_t r = set_intersect(lhs, rhs);
            if (in_place) {
                set_take_over(lhs, r);
                return lhs;
            }
            return r;
        }
        case KEL_BINARY_OP_SUBTRACT:
        case KEL_BINARY_OP_INPLACE_SUBTRACT: {
            kel_obj_t r = in_place ? lhs : set_copy_as(kel_obj_get_type(lhs), a);
            // Same redirection as for XOR: s - s clears the copy in one step.
            set_remove_all(r, rhs == lhs ? r : rhs);
            return r;
        }
        default:
            return KEL_OBJ_NULL;
    }
}

kel_obj_t set_iternext(kel_obj_t self_in) {
    // cur is a slot index, not a count of items yielded. It is advanced before the slot is tested,
    // so the next call resumes just after the item returned.
    kel_obj_polymorph_iter_t *it = KEL_OBJ_TO_PTR<kel_obj_polymorph_iter_t>(self_in);
    kel_set_t *s = &set_of(it->obj)->set;
    while (it->cur < s->alloc) {
        size_t i = it->cur++;
        if (kel_set_slot_is_filled(s, i)) {
            return s->table[i];
        }
    }
    return KEL_OBJ_STOP_ITERATION;
}

kel_obj_t set_getiter(kel_obj_t self_in, kel_obj_iter_buf_t *iter_buf) {
    // The iterator lives in the caller's buffer and refers to the set itself, not to a copy of its
    // table.
    return kel_obj_polymorph_iter_init(iter_buf, set_iternext, self_in);
}

// ---------------------------------------------------------------------------
// Methods. Those taking several iterables apply them one after another.

kel_obj_t set_add(kel_obj_t self_in, kel_obj_t item) {
    kel_set_lookup(&set_of(self_in)->set, item, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    return kel_const_none;
}

kel_obj_t set_clear(kel_obj_t self_in) {
    kel_set_clear(&set_of(self_in)->set);
    return kel_const_none;
}

// Always makes a new object of the receiver's type, even for a frozenset, where the constructor
// would return its argument.
kel_obj_t set_copy(kel_obj_t self_in) {
    return set_copy_as(kel_obj_get_type(self_in), &set_of(self_in)->set);
}

kel_obj_t set_discard(kel_obj_t self_in, kel_obj_t item) {
    // The lookup result is ignored, so a missing item is not an error; set_remove checks the same
    // result and raises KeyError.
    kel_set_lookup(&set_of(self_in)->set, item, KEL_MAP_LOOKUP_REMOVE_IF_FOUND);
    return kel_const_none;
}

kel_obj_t set_remove(kel_obj_t self_in, kel_obj_t item) {
    // KEL_OBJ_NULL means nothing was removed, and the missing item becomes the KeyError's
    // argument.
    if (kel_set_lookup(&set_of(self_in)->set, item, KEL_MAP_LOOKUP_REMOVE_IF_FOUND) == KEL_OBJ_NULL) {
        kel_raise_type_arg(&kel_type_KeyError, item);
    }
    return kel_const_none;
}

kel_obj_t set_pop(kel_obj_t self_in) {
    kel_obj_t item = kel_set_remove_first(&set_of(self_in)->set);
    // KEL_OBJ_NULL is the sign that the set had no item to give.
    if (item == KEL_OBJ_NULL) {
        kel_raise_msg_varg(&kel_type_KeyError, KEL_ERROR_TEXT("pop from an empty %q"), (qstr)KEL_QSTR_set);
    }
    return item;
}

kel_obj_t set_update(size_t n_args, const kel_obj_t *args) {
    // args[0] is the receiver, so the iterables start at 1. They are added directly to it: if a
    // later one raises, the items added before stay.
    for (size_t i = 1; i < n_args; ++i) {
        set_update_from(&set_of(args[0])->set, args[i]);
    }
    return kel_const_none;
}

kel_obj_t set_union(size_t n_args, const kel_obj_t *args) {
    // Works on a copy, so the receiver is unchanged even if reading an iterable raises. With no
    // further arguments the result is just that copy.
    kel_obj_t r = set_copy(args[0]);
    for (size_t i = 1; i < n_args; ++i) {
        set_update_from(&set_of(r)->set, args[i]);
    }
    return r;
}

kel_obj_t set_intersection_of(size_t n_args, const kel_obj_t *args) {
    // Each round intersects the previous result with the next iterable and yields a new set, so
    // args[0] is only read. {1, 2, 3} with [1, 2] and then [2, 5] goes to {1, 2} and then {2}.
    kel_obj_t r = args[0];
    for (size_t i = 1; i < n_args; ++i) {
        r = set_intersect(r, args[i]);
    }
    // Without further arguments r is still the receiver, so it is copied. The result is therefore
    // a distinct object each time, which set_intersection_update needs for set_take_over.
    return r == args[0] ? set_copy(r) : r;
}

kel_obj_t set_intersection_update(size_t n_args, const kel_obj_t *args) {
    // The full result exists before the receiver is touched, so an iterable that raises leaves it
    // as it was, and the receiver may also appear among the arguments.
    kel_obj_t r = set_intersection_of(n_args, args);
    set_take_over(args[0], r);
    return kel_const_none;
}

kel_obj_t set_difference(size_t n_args, const kel_obj_t *args) {
    kel_obj_t r = set_copy(args[0]);
    for (size_t i = 1; i < n_args; ++i) {
        // If the receiver is passed as its own argument, r stands in for it, so set_remove_all
        // clears the copy at once.
        set_remove_all(r, args[i] == args[0] ? r : args[i]);
    }
    return r;
}

kel_obj_t set_difference_update(size_t n_args, const kel_obj_t *args) {
    for (size_t i = 1; i < n_args; ++i) {
        // No redirection is needed here: the receiver itself is changed, so set_remove_all
        // recognises it when it is passed as an argument.
        set_remove_all(args[0], args[i]);
    }
    return kel_const_none;
}

kel_obj_t set_symmetric_difference(kel_obj_t self_in, kel_obj_t other) {
    kel_obj_t r = set_copy(self_in);
    // The copy is a different object from self_in, so the self case has to be redirected to r for
    // the clearing shortcut to apply.
    set_toggle_all(r, other == self_in ? r : other);
    return r;
}

kel_obj_t set_symmetric_difference_update(kel_obj_t self_in, kel_obj_t other) {
    set_toggle_all(self_in, other);
    return kel_const_none;
}

kel_obj_t set_isdisjoint(kel_obj_t self_in, kel_obj_t other) {
    kel_set_t temp;
    bool is_temp;
    kel_set_t *o = set_view_of(other, &temp, &is_temp);
    kel_set_t *s = &set_of(self_in)->set;
    bool disjoint = true;
    // Stops at the first common item. An iterable that is not a set has already been read to its
    // end by then, because set_view_of collects it first.
    for (size_t i = 0; i < o->alloc && disjoint; ++i) {
        disjoint = !(kel_set_slot_is_filled(o, i) && set_has(s, o->table[i]));
    }
    if (is_temp) {
        kel_set_clear(&temp);
    }
    return KEL_OBJ_NEW_BOOL(disjoint);
}

// Both tests share this body; superset only swaps the operands. Taking a view lets other be any
// iterable, and it removes duplicates, so the size comparison in set_is_subset is valid: {1} is a
// superset of [1, 1].
kel_obj_t set_subset_test(kel_obj_t self_in, kel_obj_t other, bool superset) {
    kel_set_t temp;
    bool is_temp;
    kel_set_t *o = set_view_of(other, &temp, &is_temp);
    kel_set_t *s = &set_of(self_in)->set;
    bool r = superset ? set_is_subset(o, s) : set_is_subset(s, o);
    if (is_temp) {
        kel_set_clear(&temp);
    }
    return KEL_OBJ_NEW_BOOL(r);
}

kel_obj_t set_issubset(kel_obj_t self_in, kel_obj_t other) {
    return set_subset_test(self_in, other, false);
}

kel_obj_t set_issuperset(kel_obj_t self_in, kel_obj_t other) {
    return set_subset_test(self_in, other, true);
}

// Gives the same answer as the in operator, for code that calls __contains__ by name.
kel_obj_t set_contains(kel_obj_t self_in, kel_obj_t item) {
    return KEL_OBJ_NEW_BOOL(set_has(&set_of(self_in)->set, item));
}

KEL_DEFINE_CONST_FUN_OBJ_2(set_add_obj, set_add);
KEL_DEFINE_CONST_FUN_OBJ_1(set_clear_obj, set_clear);
KEL_DEFINE_CONST_FUN_OBJ_1(set_copy_obj, set_copy);
KEL_DEFINE_CONST_FUN_OBJ_2(set_discard_obj, set_discard);
KEL_DEFINE_CONST_FUN_OBJ_VAR(set_difference_obj, 1, set_difference);
KEL_DEFINE_CONST_FUN_OBJ_VAR(set_difference_update_obj, 1, set_difference_update);
KEL_DEFINE_CONST_FUN_OBJ_VAR(set_intersection_obj, 1, set_intersection_of);
KEL_DEFINE_CONST_FUN_OBJ_VAR(set_intersection_update_obj, 1, set_intersection_update);
KEL_DEFINE_CONST_FUN_OBJ_2(set_isdisjoint_obj, set_isdisjoint);
KEL_DEFINE_CONST_FUN_OBJ_2(set_issubset_obj, set_issubset);
KEL_DEFINE_CONST_FUN_OBJ_2(set_issuperset_obj, set_issuperset);
KEL_DEFINE_CONST_FUN_OBJ_1(set_pop_obj, set_pop);
KEL_DEFINE_CONST_FUN_OBJ_2(set_remove_obj, set_remove);
KEL_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_obj, set_symmetric_difference);
KEL_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_update_obj, set_symmetric_difference_update);
KEL_DEFINE_CONST_FUN_OBJ_VAR(set_union_obj, 1, set_union);
KEL_DEFINE_CONST_FUN_OBJ_VAR(set_update_obj, 1, set_update);
KEL_DEFINE_CONST_FUN_OBJ_2(set_contains_obj, set_contains);

constexpr kel_rom_map_elem_t set_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_add), KEL_ROM_PTR(&set_add_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_clear), KEL_ROM_PTR(&set_clear_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_copy), KEL_ROM_PTR(&set_copy_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_discard), KEL_ROM_PTR(&set_discard_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_difference), KEL_ROM_PTR(&set_difference_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_difference_update), KEL_ROM_PTR(&set_difference_update_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_intersection), KEL_ROM_PTR(&set_intersection_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_intersection_update), KEL_ROM_PTR(&set_intersection_update_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_isdisjoint), KEL_ROM_PTR(&set_isdisjoint_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_issubset), KEL_ROM_PTR(&set_issubset_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_issuperset), KEL_ROM_PTR(&set_issuperset_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_pop), KEL_ROM_PTR(&set_pop_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_remove), KEL_ROM_PTR(&set_remove_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_symmetric_difference), KEL_ROM_PTR(&set_symmetric_difference_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_symmetric_difference_update), KEL_ROM_PTR(&set_symmetric_difference_update_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_union), KEL_ROM_PTR(&set_union_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_update), KEL_ROM_PTR(&set_update_obj)},
    {KEL_ROM_QSTR(KEL_QSTR___contains__), KEL_ROM_PTR(&set_contains_obj)},
};
KEL_DEFINE_CONST_DICT(set_locals_dict, set_locals_table);

// Shares its function objects with set, which works because results take the receiver's type.
// Methods that change the receiver must stay out: set_make_new hands out an existing frozenset
// instead of a copy, and the hash depends on the contents.
constexpr kel_rom_map_elem_t frozenset_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_copy), KEL_ROM_PTR(&set_copy_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_difference), KEL_ROM_PTR(&set_difference_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_intersection), KEL_ROM_PTR(&set_intersection_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_isdisjoint), KEL_ROM_PTR(&set_isdisjoint_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_issubset), KEL_ROM_PTR(&set_issubset_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_issuperset), KEL_ROM_PTR(&set_issuperset_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_symmetric_difference), KEL_ROM_PTR(&set_symmetric_difference_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_union), KEL_ROM_PTR(&set_union_obj)},
    {KEL_ROM_QSTR(KEL_QSTR___contains__), KEL_ROM_PTR(&set_contains_obj)},
};
KEL_DEFINE_CONST_DICT(frozenset_locals_dict, frozenset_locals_table);

} // namespace

// set_binary_op accepts either set type on the right, so {1} == frozenset({1}) compares the items
// and is true.
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_set, KEL_QSTR_set, KEL_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE, make_new,
    set_make_new, print, set_print, unary_op, set_unary_op, binary_op, set_binary_op, iter, set_getiter,
    locals_dict, &set_locals_dict);

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_frozenset, KEL_QSTR_frozenset, KEL_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE,
    make_new, set_make_new, print, set_print, unary_op, set_unary_op, binary_op, set_binary_op, iter,
    set_getiter, locals_dict, &frozenset_locals_dict);

// n sizes the table in advance and counts the items given; equal items are stored once, so the set
// may end up with fewer than n.
kel_obj_t kel_obj_new_set(size_t n, const kel_obj_t *items) {
    kel_obj_t self = set_new_empty(&kel_type_set, n);
    for (size_t i = 0; i < n; ++i) {
        kel_set_lookup(&set_of(self)->set, items[i], KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    return self;
}

// Does not check its argument: self_in must really be a set object, and a frozenset passed here
// would be changed.
void kel_obj_set_store(kel_obj_t self_in, kel_obj_t item) {
    kel_set_lookup(&set_of(self_in)->set, item, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}

// True for the two built-in types only; an instance of a subclass gives false.
bool kel_obj_is_set_or_frozenset(kel_obj_t o) {
    return is_set_type(kel_obj_get_type(o));
}
