// The dict type: construction, subscripts, printing (repr and JSON kinds),
// iteration over keys, the keys/values/items views, the methods and equality.
// Entries come in the order of the hash table's slots.
#include <string.h>

#include "py/gc.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objset.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

namespace {

kel_obj_dict_t *dict_of(kel_obj_t o) {
    return KEL_OBJ_TO_PTR<kel_obj_dict_t>(o);
}

// Read-only dicts (module and class tables in flash) refuse every change.
void check_mutable(kel_obj_dict_t *self) {
    // Callers run this before a lookup that adds or removes, so a refused change leaves the table
    // untouched.
    if (self->map.is_fixed) {
        kel_raise_TypeError(nullptr);
    }
}

[[noreturn]] void raise_key_error(kel_obj_t key) {
    kel_raise_type_arg(&kel_type_KeyError, key);
}

// Declared early because dict_fromkeys builds its result with it, while the definition needs
// helpers from further down.
kel_obj_t dict_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args);
kel_obj_t dict_update(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args);

// Stores every (key, value) pair of a keyword argument array.
void store_kw_pairs(kel_obj_dict_t *self, size_t n_kw, const kel_obj_t *pairs) {
    for (size_t i = 0; i < n_kw; ++i) {
        // The lookup returns the slot for the key, new or existing, and the value is written
        // through it. A repeated key keeps one entry, with the last value.
        kel_map_lookup(&self->map, pairs[2 * i], KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = pairs[2 * i + 1];
    }
}

// Copies other (a dict or anything yielding 2-item iterables) into self.
void update_from(kel_obj_dict_t *self, kel_obj_t other) {
    if (kel_obj_is_dict_or_ordereddict(other)) {
        // Updating a dict from itself changes nothing, and returning here avoids walking a table
        // while writing to it.
        if (other == KEL_OBJ_FROM_PTR(self)) {
            return;
        }
        kel_obj_dict_t *src = dict_of(other);
        size_t cur = 0;
        for (kel_map_elem_t *e; (e = kel_dict_iter_next(src, &cur)) != nullptr;) {
            // An entry of other replaces the value self holds under the same key.
            kel_map_lookup(&self->map, e->key, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = e->value;
        }
        return;
    }
    kel_obj_iter_buf_t iter_buf;
    kel_obj_t iter = kel_getiter(other, &iter_buf);
    for (kel_obj_t item; (item = kel_iternext(iter)) != KEL_OBJ_STOP_ITERATION;) {
        kel_obj_iter_buf_t pair_buf;
        kel_obj_t pair = kel_getiter(item, &pair_buf);
        kel_obj_t key = kel_iternext(pair);
        // If the key is already missing, the pair's iterator is not advanced again. The third
        // kel_iternext below must report the end, so items of length 0, 1 and 3 or more are
        // refused alike.
        kel_obj_t value = key == KEL_OBJ_STOP_ITERATION ? KEL_OBJ_STOP_ITERATION : kel_iternext(pair);
        if (value == KEL_OBJ_STOP_ITERATION || kel_iternext(pair) != KEL_OBJ_STOP_ITERATION) {
            // Pairs stored before the bad one stay in the dict.
            kel_raise_ValueError(KEL_ERROR_TEXT("dict update sequence has wrong length"));
        }
        // Stored after the length check, so a bad item adds no entry of its own.
        kel_map_lookup(&self->map, key, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    }
}

// ---------------------------------------------------------------------------
// Slots.
// ---------------------------------------------------------------------------

void dict_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    kel_obj_dict_t *self = dict_of(self_in);
    bool json = kind == PRINT_JSON;
    // A type other than plain dict is shown with its name around the braces, as in
    // OrderedDict({...}). JSON has no such form, so the wrapper is left out there.
    bool subclass = !json && self->base.type != &kel_type_dict;
    if (subclass) {
        kel_printf(print, "%q(", (qstr)self->base.type->name);
    }
    kel_print_str(print, "{");
    kel_print_kind_t item_kind = json ? PRINT_JSON : PRINT_REPR;
    const char *item_sep = kel_print_item_separator(print, kind);
    // The cast holds for JSON printing alone, where print must point to a kel_print_ext_t; the
    // other kinds use the fixed separator.
    const char *key_sep = json ? ((const kel_print_ext_t *)print)->key_separator : ": ";
    size_t cur = 0;
    bool first = true;
    for (kel_map_elem_t *e; (e = kel_dict_iter_next(self, &cur)) != nullptr; first = false) {
        if (!first) {
            kel_print_str(print, item_sep);
        }
        // JSON object keys must be strings, so the key 1 is written as "1". A string key gets its
        // quotes from its own JSON printing.
        bool quote_key = json && !kel_obj_is_str(e->key);
        if (quote_key) {
            kel_print_str(print, "\"");
        }
        kel_obj_print_helper(print, e->key, item_kind);
        if (quote_key) {
            kel_print_str(print, "\"");
        }
        kel_print_str(print, key_sep);
        kel_obj_print_helper(print, e->value, item_kind);
    }
    kel_print_str(print, "}");
    if (subclass) {
        kel_print_str(print, ")");
    }
}

kel_obj_t dict_unary_op(kel_unary_op_t op, kel_obj_t self_in) {
    kel_obj_dict_t *self = dict_of(self_in);
    switch (op) {
        case KEL_UNARY_OP_BOOL:
            return KEL_OBJ_NEW_BOOL(self->map.used != 0);
        case KEL_UNARY_OP_LEN:
            return KEL_OBJ_NEW_SMALL_INT((kel_int_t)self->map.used);
        default:
            return KEL_OBJ_NULL;
    }
}

// Two OrderedDicts are equal when their entries are equal in order; any
// other pair of dicts (plain or ordered, either way round) when they hold
// equal values under the same keys.
bool dict_equal(kel_obj_dict_t *lhs, kel_obj_t rhs_in) {
    if (!kel_obj_is_dict_or_ordereddict(rhs_in)) {
        return false;
    }
    kel_obj_dict_t *rhs = dict_of(rhs_in);
    // With equal counts, finding each left key on the right is enough: the right side then has no
    // room for an extra key.
    if (lhs->map.used != rhs->map.used) {
        return false;
    }
    // The ordered comparison needs both maps ordered and neither fixed; a pair with a fixed table
    // is compared by key lookup instead.
    if (lhs->map.is_ordered && rhs->map.is_ordered && !lhs->map.is_fixed && !rhs->map.is_fixed) {
        size_t lcur = 0;
        size_t rcur = 0;
        for (kel_map_elem_t *l; (l = kel_dict_iter_next(lhs, &lcur)) != nullptr;) {
            kel_map_elem_t *r = kel_dict_iter_next(rhs, &rcur);
            // The two cursors advance together, so {a: 1, b: 2} and {b: 2, a: 1} already differ at
            // the first entry, though they would be equal as plain dicts.
            if (r == nullptr || !kel_obj_equal(l->key, r->key) || !kel_obj_equal(l->value, r->value)) {
                return false;
            }
        }
        return true;
    }
    size_t cur = 0;
    for (kel_map_elem_t *e; (e = kel_dict_iter_next(lhs, &cur)) != nullptr;) {
        kel_map_elem_t *other = kel_map_lookup(&rhs->map, e->key, KEL_MAP_LOOKUP);
        if (other == nullptr || !kel_obj_equal(e->value, other->value)) {
            return false;
        }
    }
    return true;
}

kel_obj_t dict_binary_op(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in) {
    kel_obj_dict_t *lhs = dict_of(lhs_in);
    switch (op) {
        case KEL_BINARY_OP_CONTAINS:
            return KEL_OBJ_NEW_BOOL(kel_map_lookup(&lhs->map, rhs_in, KEL_MAP_LOOKUP) != nullptr);
        case KEL_BINARY_OP_EQUAL:
            return KEL_OBJ_NEW_BOOL(dict_equal(lhs, rhs_in));
        case KEL_BINARY_OP_OR:
        case KEL_BINARY_OP_INPLACE_OR: {
            if (!kel_obj_is_dict_or_ordereddict(rhs_in)) {
                return KEL_OBJ_NULL;
            }
            // The | operator works on a copy and leaves the left operand alone, while |= changes
            // it in place. The copy has is_fixed cleared, so check_mutable can refuse |= but not
            // |. The right side wins on shared keys: {a: 1} | {a: 2, b: 3} gives {a: 2, b: 3}.
            kel_obj_t result = op == KEL_BINARY_OP_OR ? kel_obj_dict_copy(lhs_in) : lhs_in;
            check_mutable(dict_of(result));
            update_from(dict_of(result), rhs_in);
            return result;
        }
        default:
            return KEL_OBJ_NULL;
    }
}

kel_obj_t dict_subscr(kel_obj_t self_in, kel_obj_t index, kel_obj_t value) {
    // value selects the operation: the sentinel reads, null deletes, and another word is stored. A
    // read of a missing key raises KeyError in kel_obj_dict_get.
    if (value == KEL_OBJ_SENTINEL) {
        return kel_obj_dict_get(self_in, index);
    }
    if (value == KEL_OBJ_NULL) {
        kel_obj_dict_delete(self_in, index);
    } else {
        kel_obj_dict_store(self_in, index, value);
    }
    return kel_const_none;
}

// The iterator over keys, values or items, built in the caller's buffer.
enum : size_t { VIEW_ITEMS = 0, VIEW_KEYS = 1, VIEW_VALUES = 2 };

typedef struct _dict_iter_t {
    kel_obj_base_t base;
    kel_obj_dict_t *dict;
    size_t cur;
    size_t kind;
} dict_iter_t;
// new_dict_iter writes this struct over the caller's buffer, so a field that makes it larger than
// kel_obj_iter_buf_t must fail to build.
static_assert(sizeof(dict_iter_t) <= sizeof(kel_obj_iter_buf_t));

extern const kel_obj_type_t dict_iter_type;

kel_obj_t dict_iternext(kel_obj_t self_in) {
    dict_iter_t *it = KEL_OBJ_TO_PTR<dict_iter_t>(self_in);
    // cur is a position in the table, not a count of entries returned; kel_dict_iter_next moves it
    // past the slot it found.
    kel_map_elem_t *e = kel_dict_iter_next(it->dict, &it->cur);
    if (e == nullptr) {
        return KEL_OBJ_STOP_ITERATION;
    }
    switch (it->kind) {
        case VIEW_KEYS:
            return e->key;
        case VIEW_VALUES:
            return e->value;
        default: {
            // An items iteration makes a new tuple at each step, whereas keys and values return
            // the stored words.
            kel_obj_t pair[2] = {e->key, e->value};
            return kel_obj_new_tuple(2, pair);
        }
    }
}

KEL_DEFINE_CONST_OBJ_TYPE(
    dict_iter_type, KEL_QSTR_iterator, KEL_TYPE_FLAG_ITER_IS_ITERNEXT, iternext, dict_iternext);

kel_obj_t new_dict_iter(kel_obj_dict_t *dict, size_t kind, kel_obj_iter_buf_t *iter_buf) {
    dict_iter_t *it = (dict_iter_t *)(void *)iter_buf;
    // A caller without a buffer passes null and gets an iterator on the heap. With a buffer, the
    // iterator lasts no longer than that buffer.
    if (it == nullptr) {
        it = (dict_iter_t *)(void *)m_new0(kel_obj_iter_buf_t, 1);
    }
    it->base.type = &dict_iter_type;
    it->dict = dict;
    it->cur = 0;
    it->kind = kind;
    return KEL_OBJ_FROM_PTR(it);
}

kel_obj_t dict_getiter(kel_obj_t self_in, kel_obj_iter_buf_t *iter_buf) {
    return new_dict_iter(dict_of(self_in), VIEW_KEYS, iter_buf);
}

// ---------------------------------------------------------------------------
// Views.
// ---------------------------------------------------------------------------

typedef struct _dict_view_t {
    kel_obj_base_t base;
    kel_obj_dict_t *dict;
    size_t kind;
} dict_view_t;

constexpr uint16_t view_names[] = {KEL_QSTR_dict_items, KEL_QSTR_dict_keys, KEL_QSTR_dict_values};

void dict_view_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t) {
    dict_view_t *self = KEL_OBJ_TO_PTR<dict_view_t>(self_in);
    kel_printf(print, "%q([", (qstr)view_names[self->kind]);
    kel_obj_iter_buf_t iter_buf;
    // The iterator lives on the stack because it is used up before this function returns.
    kel_obj_t iter = new_dict_iter(self->dict, self->kind, &iter_buf);
    bool first = true;
    for (kel_obj_t item; (item = dict_iternext(iter)) != KEL_OBJ_STOP_ITERATION; first = false) {
        if (!first) {
            kel_print_str(print, ", ");
        }
        kel_obj_print_helper(print, item, PRINT_REPR);
    }
    kel_print_str(print, "])");
}

kel_obj_t dict_view_getiter(kel_obj_t self_in, kel_obj_iter_buf_t *iter_buf) {
    dict_view_t *self = KEL_OBJ_TO_PTR<dict_view_t>(self_in);
    return new_dict_iter(self->dict, self->kind, iter_buf);
}

kel_obj_t dict_view_unary_op(kel_unary_op_t op, kel_obj_t self_in) {
    dict_view_t *self = KEL_OBJ_TO_PTR<dict_view_t>(self_in);
    switch (op) {
        case KEL_UNARY_OP_BOOL:
            return KEL_OBJ_NEW_BOOL(self->dict->map.used != 0);
        case KEL_UNARY_OP_LEN:
            return KEL_OBJ_NEW_SMALL_INT((kel_int_t)self->dict->map.used);
        case KEL_UNARY_OP_HASH:
            // Values views are equal by identity alone, so their hash comes from the object word.
            // Keys and items views compare by content, which can change with the dict, so they
            // give null, meaning no hash.
            return self->kind == VIEW_VALUES ? KEL_OBJ_NEW_SMALL_INT((kel_int_t)self_in >> 2) : KEL_OBJ_NULL;
        default:
            return KEL_OBJ_NULL;
    }
}

// Whether every item iterated from other is an item of the view: a key of
// the dict, or for an items view a 2-tuple whose key maps to an equal value.
bool view_holds_all(dict_view_t *self, kel_obj_t other) {
    kel_obj_iter_buf_t iter_buf;
    kel_obj_t iter = kel_getiter(other, &iter_buf);
    for (kel_obj_t item; (item = kel_iternext(iter)) != KEL_OBJ_STOP_ITERATION;) {
        kel_obj_t key = item;
        if (self->kind == VIEW_ITEMS) {
            size_t n;
            kel_obj_t *pair;
            // Reading pair[0] and pair[1] relies on item being a 2-tuple. dict_view_equal ensures
            // this: it checks the members of a set first, and another items view yields nothing
            // else.
            kel_obj_tuple_get(item, &n, &pair);
            key = pair[0];
            kel_map_elem_t *e = kel_map_lookup(&self->dict->map, key, KEL_MAP_LOOKUP);
            // For an items view the key alone is not enough: (a, 1) is not held by {a: 2}.
            if (e == nullptr || !kel_obj_equal(e->value, pair[1])) {
                return false;
            }
        } else if (kel_map_lookup(&self->dict->map, key, KEL_MAP_LOOKUP) == nullptr) {
            return false;
        }
    }
    return true;
}

// Keys and items views compare equal, as sets do, to a set, a frozenset or
// a view of the same kind holding the same items; values views only by identity.
kel_obj_t dict_view_equal(dict_view_t *self, kel_obj_t rhs_in) {
    // Null leaves the comparison to the caller.
    if (self->kind == VIEW_VALUES) {
        return KEL_OBJ_NULL;
    }
    // rhs_in can be of another type, so it is tested before the cast.
    if (kel_obj_is_type(rhs_in, &kel_type_dict_view)) {
        dict_view_t *other = KEL_OBJ_TO_PTR<dict_view_t>(rhs_in);
        if (other->kind != self->kind) {
            return kel_const_false;
        }
    } else if (!kel_obj_is_set_or_frozenset(rhs_in)) {
        return kel_const_false;
    } else if (self->kind == VIEW_ITEMS) {
        // Every item of the set must be a 2-tuple for a match.
        kel_obj_iter_buf_t iter_buf;
        kel_obj_t iter = kel_getiter(rhs_in, &iter_buf);
        for (kel_obj_t item; (item = kel_iternext(iter)) != KEL_OBJ_STOP_ITERATION;) {
            if (!kel_obj_is_type(item, &kel_type_tuple) || kel_obj_len(item) != KEL_OBJ_NEW_SMALL_INT(2)) {
                return kel_const_false;
            }
        }
    }
    // Neither side repeats an item, so with equal lengths a one-way check in view_holds_all proves
    // equality. For {a: 1} against the set {(a, 1), (b, 2)} the lengths 1 and 2 already settle it.
    if (kel_obj_len(rhs_in) != KEL_OBJ_NEW_SMALL_INT((kel_int_t)self->dict->map.used)) {
        return kel_const_false;
    }
    return KEL_OBJ_NEW_BOOL(view_holds_all(self, rhs_in));
}

kel_obj_t dict_view_binary_op(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in) {
    dict_view_t *self = KEL_OBJ_TO_PTR<dict_view_t>(lhs_in);
    // Keys views answer "in" with one map lookup. The other kinds return null here.
    if (op == KEL_BINARY_OP_CONTAINS && self->kind == VIEW_KEYS) {
        return KEL_OBJ_NEW_BOOL(kel_map_lookup(&self->dict->map, rhs_in, KEL_MAP_LOOKUP) != nullptr);
    }
    if (op == KEL_BINARY_OP_EQUAL) {
        return dict_view_equal(self, rhs_in);
    }
    return KEL_OBJ_NULL;
}

kel_obj_t new_view(kel_obj_t self_in, size_t kind) {
    dict_view_t *view = kel_obj_malloc(dict_view_t, &kel_type_dict_view);
    view->dict = dict_of(self_in);
    view->kind = kind;
    return KEL_OBJ_FROM_PTR(view);
}

// ---------------------------------------------------------------------------
// Methods.
// ---------------------------------------------------------------------------

kel_obj_t dict_keys(kel_obj_t self_in) {
    return new_view(self_in, VIEW_KEYS);
}
kel_obj_t dict_values(kel_obj_t self_in) {
    return new_view(self_in, VIEW_VALUES);
}
kel_obj_t dict_items(kel_obj_t self_in) {
    return new_view(self_in, VIEW_ITEMS);
}

kel_obj_t dict_get(size_t n_args, const kel_obj_t *args) {
    // Whether the key exists is decided by the slot and not by the value, so a key stored with
    // None returns None and not the given default.
    kel_map_elem_t *e = kel_map_lookup(kel_obj_dict_get_map(args[0]), args[1], KEL_MAP_LOOKUP);
    if (e != nullptr) {
        return e->value;
    }
    return n_args > 2 ? args[2] : kel_const_none;
}

kel_obj_t dict_setdefault(size_t n_args, const kel_obj_t *args) {
    kel_obj_dict_t *self = dict_of(args[0]);
    // The plain lookup comes first, so a read-only dict still answers for a key it holds;
    // check_mutable refuses it just when an entry would have to be added.
    kel_map_elem_t *e = kel_map_lookup(&self->map, args[1], KEL_MAP_LOOKUP);
    if (e != nullptr) {
        return e->value;
    }
    check_mutable(self);
    kel_obj_t value = n_args > 2 ? args[2] : kel_const_none;
    kel_map_lookup(&self->map, args[1], KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return value;
}

kel_obj_t dict_pop(size_t n_args, const kel_obj_t *args) {
    kel_obj_dict_t *self = dict_of(args[0]);
    // Tested before the lookup, so a read-only dict is refused even when the key is missing and a
    // default was given.
    check_mutable(self);
    kel_map_elem_t *e = kel_map_lookup(&self->map, args[1], KEL_MAP_LOOKUP_REMOVE_IF_FOUND);
    if (e == nullptr) {
        if (n_args > 2) {
            return args[2];
        }
        raise_key_error(args[1]);
    }
    // The removing lookup returns the slot with its value still in place. The value is read out
    // first, then the slot is cleared so that the table no longer refers to it.
    kel_obj_t value = e->value;
    e->value = KEL_OBJ_NULL;
    return value;
}

kel_obj_t dict_popitem(kel_obj_t self_in) {
    kel_obj_dict_t *self = dict_of(self_in);
    check_mutable(self);
    if (self->map.used == 0) {
        kel_raise_msg_varg(&kel_type_KeyError, KEL_ERROR_TEXT("popitem(): %q is empty"), (qstr)KEL_QSTR_dict);
    }
    kel_map_elem_t *e;
    // An OrderedDict gives up its last entry. A plain dict gives the first filled slot in table
    // order, which need not be the newest entry.
    if (self->map.is_ordered) {
        e = &self->map.table[kel_map_ordered_top(&self->map) - 1]; // never a hole
    } else {
        size_t cur = 0;
        e = kel_dict_iter_next(self, &cur);
    }
    // Key and value are saved in a tuple before the removal, as the slot at e does not survive it.
    // Should building the tuple raise, the dict is still unchanged.
    kel_obj_t pair[2] = {e->key, e->value};
    kel_obj_t result = kel_obj_new_tuple(2, pair);
    kel_map_elem_t *removed = kel_map_lookup(&self->map, pair[0], KEL_MAP_LOOKUP_REMOVE_IF_FOUND);
    removed->value = KEL_OBJ_NULL;
    return result;
}

kel_obj_t dict_update(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    kel_obj_dict_t *self = dict_of(args[0]);
    // n_args includes self, so 2 means one argument from the caller.
    if (n_args > 2) {
        kel_raise_TypeError(KEL_ERROR_TEXT("update expected at most 1 argument"));
    }
    check_mutable(self);
    if (n_args == 2) {
        update_from(self, args[1]);
    }
    // Keywords are applied after the positional argument and win on shared keys: update({a: 1},
    // a=2) stores 2. The loop runs over alloc slots and skips the unfilled ones.
    if (kw_args != nullptr) {
        for (size_t i = 0; i < kw_args->alloc; ++i) {
            if (kel_map_slot_is_filled(kw_args, i)) {
                kel_map_lookup(&self->map, kw_args->table[i].key, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
                    kw_args->table[i].value;
            }
        }
    }
    return kel_const_none;
}

kel_obj_t dict_clear(kel_obj_t self_in) {
    kel_obj_dict_t *self = dict_of(self_in);
    check_mutable(self);
    kel_map_clear(&self->map);
    return kel_const_none;
}

kel_obj_t dict_copy_fun(kel_obj_t self_in) {
    return kel_obj_dict_copy(self_in);
}

// fromkeys(iterable[, value]) on a dict type or an instance.
kel_obj_t dict_fromkeys(size_t n_args, const kel_obj_t *args) {
    // args[0] is a class or an instance; either way the result gets that type.
    const kel_obj_type_t *type = kel_obj_is_type(args[0], &kel_type_type)
        ? KEL_OBJ_TO_PTR<const kel_obj_type_t>(args[0])
        : kel_obj_get_type(args[0]);
    kel_obj_t value = n_args > 2 ? args[2] : kel_const_none;
    kel_obj_t len = kel_obj_len_maybe(args[1]);
    kel_obj_t self_in = dict_make_new(type, 0, 0, nullptr);
    kel_obj_dict_t *self = dict_of(self_in);
    // When the iterable can tell its length, the empty map is replaced by one made for that many
    // entries. An ordered map is left as dict_make_new set it up. The length is just a size hint,
    // since repeated keys make fewer entries.
    if (len != KEL_OBJ_NULL && !self->map.is_ordered) {
        kel_map_deinit(&self->map);
        kel_map_init(&self->map, (size_t)KEL_OBJ_SMALL_INT_VALUE(len));
    }
    kel_obj_iter_buf_t iter_buf;
    kel_obj_t iter = kel_getiter(args[1], &iter_buf);
    for (kel_obj_t key; (key = kel_iternext(iter)) != KEL_OBJ_STOP_ITERATION;) {
        // The keys share one value object, so changing a list passed as value shows under each of
        // them.
        kel_map_lookup(&self->map, key, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    }
    return self_in;
}

// move_to_end(key, last=True): OrderedDict only.
kel_obj_t dict_move_to_end(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    kel_obj_dict_t *self = dict_of(args[0]);
    // Plain dicts reach this too, because both types share one method table. The is_ordered flag
    // alone does not suffice: a fixed map is refused as well.
    if (!self->map.is_ordered || self->map.is_fixed) {
        kel_raise_TypeError(KEL_ERROR_TEXT("self must be an OrderedDict"));
    }
    // The function object sets a minimum of one argument, self, so the key and the upper limit are
    // checked here.
    if (n_args < 2 || n_args > 3) {
        kel_raise_TypeError(KEL_ERROR_TEXT("move_to_end() takes a key and an optional last"));
    }
    bool last = n_args < 3 || kel_obj_is_true(args[2]);
    for (size_t i = 0; kw_args != nullptr && i < kw_args->alloc; ++i) {
        if (kel_map_slot_is_filled(kw_args, i)) {
            // The keyword last is refused when a third positional argument has already given it.
            if (kw_args->table[i].key != KEL_OBJ_NEW_QSTR(KEL_QSTR_last) || n_args == 3) {
                kel_raise_TypeError(KEL_ERROR_TEXT("unexpected keyword argument"));
            }
            last = kel_obj_is_true(kw_args->table[i].value);
        }
    }
    // e points into the table, so it goes straight to the move with no change to the map in
    // between. With last false the entry goes to the front.
    kel_map_elem_t *e = kel_map_lookup(&self->map, args[1], KEL_MAP_LOOKUP);
    if (e == nullptr) {
        raise_key_error(args[1]);
    }
    kel_map_ordered_move_to_end(&self->map, e, last);
    return kel_const_none;
}

kel_obj_t dict_getitem(kel_obj_t self_in, kel_obj_t key) {
    // The three item methods pass through dict_subscr with its markers for read and delete, so
    // they raise the same errors as the subscript syntax.
    return dict_subscr(self_in, key, KEL_OBJ_SENTINEL);
}
kel_obj_t dict_setitem(kel_obj_t self_in, kel_obj_t key, kel_obj_t value) {
    return dict_subscr(self_in, key, value);
}
kel_obj_t dict_delitem(kel_obj_t self_in, kel_obj_t key) {
    return dict_subscr(self_in, key, KEL_OBJ_NULL);
}

KEL_DEFINE_CONST_FUN_OBJ_1(dict_keys_obj, dict_keys);
KEL_DEFINE_CONST_FUN_OBJ_1(dict_values_obj, dict_values);
KEL_DEFINE_CONST_FUN_OBJ_1(dict_items_obj, dict_items);
// These counts include self: get, setdefault and pop take a key and an optional default.
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_get_obj, 2, 3, dict_get);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_setdefault_obj, 2, 3, dict_setdefault);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_pop_obj, 2, 3, dict_pop);
KEL_DEFINE_CONST_FUN_OBJ_1(dict_popitem_obj, dict_popitem);
KEL_DEFINE_CONST_FUN_OBJ_KW(dict_update_obj, 1, dict_update);
KEL_DEFINE_CONST_FUN_OBJ_1(dict_clear_obj, dict_clear);
KEL_DEFINE_CONST_FUN_OBJ_KW(dict_move_to_end_obj, 1, dict_move_to_end);
KEL_DEFINE_CONST_FUN_OBJ_1(dict_copy_obj, dict_copy_fun);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_fromkeys_fun_obj, 2, 3, dict_fromkeys);
KEL_DEFINE_CONST_FUN_OBJ_2(dict_getitem_obj, dict_getitem);
KEL_DEFINE_CONST_FUN_OBJ_3(dict_setitem_obj, dict_setitem);
KEL_DEFINE_CONST_FUN_OBJ_2(dict_delitem_obj, dict_delitem);
// fromkeys binds the class, not the instance.
const kel_obj_static_class_method_t dict_fromkeys_obj = {
    {&kel_type_classmethod}, KEL_OBJ_FROM_PTR(&dict_fromkeys_fun_obj)};

// Both dict and OrderedDict use this table, so a method added here appears on both and must handle
// both kinds of map.
constexpr kel_rom_map_elem_t dict_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___contains__), KEL_ROM_PTR(&kel_op_contains_obj)},
    {KEL_ROM_QSTR(KEL_QSTR___delitem__), KEL_ROM_PTR(&dict_delitem_obj)},
    {KEL_ROM_QSTR(KEL_QSTR___getitem__), KEL_ROM_PTR(&dict_getitem_obj)},
    {KEL_ROM_QSTR(KEL_QSTR___setitem__), KEL_ROM_PTR(&dict_setitem_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_clear), KEL_ROM_PTR(&dict_clear_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_copy), KEL_ROM_PTR(&dict_copy_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_fromkeys), KEL_ROM_PTR(&dict_fromkeys_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_get), KEL_ROM_PTR(&dict_get_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_items), KEL_ROM_PTR(&dict_items_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_keys), KEL_ROM_PTR(&dict_keys_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_move_to_end), KEL_ROM_PTR(&dict_move_to_end_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_pop), KEL_ROM_PTR(&dict_pop_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_popitem), KEL_ROM_PTR(&dict_popitem_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_setdefault), KEL_ROM_PTR(&dict_setdefault_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_update), KEL_ROM_PTR(&dict_update_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_values), KEL_ROM_PTR(&dict_values_obj)},
};
KEL_DEFINE_CONST_DICT(dict_locals_dict, dict_locals_table);

kel_obj_t dict_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    if (n_args > 1) {
        kel_raise_TypeError(KEL_ERROR_TEXT("dict expected at most 1 argument"));
    }
    // The object starts as a plain empty dict and is then given the requested type.
    kel_obj_t self_in = kel_obj_new_dict(0);
    kel_obj_dict_t *self = dict_of(self_in);
    self->base.type = type;
    // The flag must be set while the map is still empty, since entries stored before it would sit
    // in hash order.
    if (type == &kel_type_ordereddict) {
        self->map.is_ordered = 1; // a linear table in insertion order
    }
    if (n_args == 1) {
        update_from(self, args[0]);
    }
    // Keywords come after the positional argument, so dict({a: 1}, a=2) holds 2. With no arguments
    // args may be null, as dict_fromkeys passes it, because nothing is read from it.
    store_kw_pairs(self, n_kw, args + n_args);
    return self_in;
}

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_dict, KEL_QSTR_dict,
    KEL_TYPE_FLAG_PRINT_JSON | KEL_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE, make_new, dict_make_new, print, dict_print,
    unary_op, dict_unary_op, binary_op, dict_binary_op, subscr, dict_subscr, iter, dict_getiter, locals_dict,
    &dict_locals_dict);

// OrderedDict runs the same functions as dict; the type name and the map's is_ordered flag make
// the difference.
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_ordereddict, KEL_QSTR_OrderedDict,
    KEL_TYPE_FLAG_PRINT_JSON | KEL_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE, make_new, dict_make_new, print, dict_print,
    unary_op, dict_unary_op, binary_op, dict_binary_op, subscr, dict_subscr, iter, dict_getiter, parent,
    &kel_type_dict, locals_dict, &dict_locals_dict);

// The one view type serves keys, values and items; the kind field of the object tells them apart.
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_dict_view, KEL_QSTR_dict_view, KEL_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE, print,
    dict_view_print, unary_op, dict_view_unary_op, binary_op, dict_view_binary_op, iter, dict_view_getiter);

// ---------------------------------------------------------------------------
// The C interface.
// ---------------------------------------------------------------------------

void kel_obj_dict_init(kel_obj_dict_t *dict, size_t n_args) {
    // For a record whose storage the caller provides; nothing here allocates the record itself, so
    // its type is set by hand.
    dict->base.type = &kel_type_dict;
    kel_map_init(&dict->map, n_args);
}

kel_obj_t kel_obj_new_dict(size_t n_args) {
    kel_obj_dict_t *dict = kel_obj_malloc(kel_obj_dict_t, &kel_type_dict);
    kel_map_init(&dict->map, n_args);
    return KEL_OBJ_FROM_PTR(dict);
}

size_t kel_obj_dict_len(kel_obj_t self_in) {
    return dict_of(self_in)->map.used;
}

kel_obj_t kel_obj_dict_get(kel_obj_t self_in, kel_obj_t key) {
    kel_map_elem_t *e = kel_map_lookup(kel_obj_dict_get_map(self_in), key, KEL_MAP_LOOKUP);
    // Unlike dict_get, a missing key raises KeyError, so callers that expect misses should look up
    // in the map themselves.
    if (e == nullptr) {
        raise_key_error(key);
    }
    return e->value;
}

int kel_obj_dict_or_set_contains(kel_obj_t o, kel_obj_t key) {
    // Not every object word is a pointer, so this comes before the type is read.
    if (!KEL_OBJ_IS_OBJ(o) || o == KEL_OBJ_NULL) {
        return -1;
    }
    const kel_obj_type_t *type = KEL_OBJ_TO_PTR<kel_obj_base_t>(o)->type;
    // The result has three values: 1 for found, 0 for not found and -1 for an object of another
    // type. The types are compared exactly, so a subclass gives -1 too. A caller must test for -1
    // before using the result as a truth value.
    if (type == &kel_type_dict || type == &kel_type_ordereddict) {
        return kel_map_lookup(kel_obj_dict_get_map(o), key, KEL_MAP_LOOKUP) != nullptr;
    }
    if (type == &kel_type_set || type == &kel_type_frozenset) {
        return kel_set_lookup(&KEL_OBJ_TO_PTR<kel_obj_set_t>(o)->set, key, KEL_MAP_LOOKUP) != KEL_OBJ_NULL;
    }
    return -1;
}

kel_obj_t kel_obj_dict_store(kel_obj_t self_in, kel_obj_t key, kel_obj_t value) {
    kel_obj_dict_t *self = dict_of(self_in);
    check_mutable(self);
    // An existing key has its value replaced and gets no second entry.
    kel_map_lookup(&self->map, key, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return self_in;
}

kel_obj_t kel_obj_dict_delete(kel_obj_t self_in, kel_obj_t key) {
    kel_obj_dict_t *self = dict_of(self_in);
    check_mutable(self);
    kel_map_elem_t *e = kel_map_lookup(&self->map, key, KEL_MAP_LOOKUP_REMOVE_IF_FOUND);
    if (e == nullptr) {
        raise_key_error(key);
    }
    // As in dict_pop, the slot is cleared after the removal so that the value is no longer
    // referred to.
    e->value = KEL_OBJ_NULL;
    return self_in;
}

kel_obj_t kel_obj_dict_copy(kel_obj_t self_in) {
    kel_obj_dict_t *self = dict_of(self_in);
    // The copy takes the type of the source, so copying an OrderedDict gives an OrderedDict.
    kel_obj_dict_t *copy = kel_obj_malloc(kel_obj_dict_t, self->base.type);
    // This brings over the counts and flags, but also the pointer to the source's table, which
    // must be replaced below before the copy is used; otherwise a store into one dict would reach
    // the other. Keys and values are shared, not copied.
    copy->map = self->map;
    // The copy of a read-only dict can be changed, which the | operator relies on.
    copy->map.is_fixed = 0;
    copy->map.keys_watched = 0;
    copy->map.table = kel_map_copy_table(&self->map);
    return KEL_OBJ_FROM_PTR(copy);
}

bool kel_obj_is_dict_or_ordereddict(kel_obj_t o) {
    if (!KEL_OBJ_IS_OBJ(o) || o == KEL_OBJ_NULL) {
        return false;
    }
    const kel_obj_type_t *type = kel_obj_get_type(o);
    // A type counts as a dict when its constructor is dict_make_new, which covers both dict and
    // OrderedDict. Giving either one its own constructor would make update, | and equality stop
    // accepting it.
    return KEL_OBJ_TYPE_HAS_SLOT(type, make_new) && KEL_OBJ_TYPE_GET_SLOT(type, make_new) == dict_make_new;
}

kel_map_elem_t *kel_dict_iter_next(kel_obj_dict_t *dict, size_t *cur) {
    kel_map_t *map = &dict->map;
    // The caller starts cur at 0 and passes it back unchanged. With slots 0 and 3 filled out of 4,
    // the first call returns slot 0 and leaves cur at 1, the second skips to slot 3 and leaves 4,
    // and the third returns null.
    size_t end = kel_map_ordered_top(map);
    for (size_t i = *cur; i < end; ++i) {
        if (kel_map_slot_is_filled(map, i)) {
            *cur = i + 1;
            // The result points into the table itself, so it should be used before the map is
            // changed.
            return &map->table[i];
        }
    }
    *cur = end;
    return nullptr;
}
