// Hash maps (open addressing, linear probing), ordered maps (arrays in
// insertion order, with a hashed index once large),
// the shared lookup cache, and sets built on the same probing scheme.
#include <string.h>

#include "py/fault.h"
#include "py/gc.h"
#include "py/map.h"
#include "py/misc.h"
#include "py/objinstance.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/state.h"

// The empty map, and the empty dict used for defaults (a fixed, ordered map).
const kel_map_t kel_const_empty_map = {1, 1, 1, 0, 0, 0, nullptr};
uint32_t kel_map_watched_adds;
const kel_obj_dict_t kel_const_empty_dict_obj = {{&kel_type_dict}, {1, 1, 1, 0, 0, 0, nullptr}};

namespace {

// Slot counts that hash tables grow through.
constexpr uint16_t hash_allocation_sizes[] = {
    0,
    2,
    4,
    6,
    8,
    10,
    12,
    17,
    23,
    29,
    37,
    47,
    59,
    73,
    97,
    127,
    167,
    223,
    293,
    389,
    521,
    691,
    919,
    1223,
    1627,
    2161,
    3229,
    4831,
    7243,
    10861,
    16273,
    24407,
    36607,
    54907,
};
static_assert(KEL_ARRAY_SIZE(hash_allocation_sizes) == 34);

// Cache byte for a key word.
inline uint8_t *cache_entry(kel_obj_t key) {
    return &KEL_STATE_VM(map_lookup_cache)[(key >> 2) % KEL_MAP_LOOKUP_CACHE_SIZE];
}

inline void cache_store(kel_obj_t key, size_t pos) {
    *cache_entry(key) = (uint8_t)(pos & 0xff);
}

// The 32-bit hash used for probing: for an interned string the hash of its
// text (as for an equal str object), not the pools' one-byte hash, which
// has too few values for large tables. Small integers, str objects and
// tuples (coordinates, memo keys) are hashed without the operator dispatch;
// the values are the same as kel_unary_op's.
KEL_NOINLINE kel_uint_t other_key_hash(kel_obj_t key) {
    if (kel_obj_is_type(key, &kel_type_tuple)) {
        return (kel_uint_t)kel_obj_tuple_hash_inline(KEL_OBJ_TO_PTR<kel_obj_tuple_t>(key));
    }
    return (kel_uint_t)KEL_OBJ_SMALL_INT_VALUE(kel_unary_op(KEL_UNARY_OP_HASH, key));
}

inline kel_uint_t key_hash(kel_obj_t key) {
    if (KEL_OBJ_IS_SMALL_INT(key)) {
        return (kel_uint_t)KEL_OBJ_SMALL_INT_VALUE(key);
    }
    if (kel_obj_is_str(key)) {
        return (kel_uint_t)kel_obj_str_get_hash(key);
    }
    return other_key_hash(key);
}

// n bytes at a and b equal; short keys (names, words) compared word by word
// inline, longer ones by memcmp.
inline bool text_equal(const byte *a, const byte *b, size_t n) {
    if (n > 16) {
        return memcmp(a, b, n) == 0;
    }
    for (; n >= 4; a += 4, b += 4, n -= 4) {
        uint32_t x, y;
        memcpy(&x, a, 4);
        memcpy(&y, b, 4);
        if (x != y) {
            return false;
        }
    }
    for (; n > 0; --n) {
        if (*a++ != *b++) {
            return false;
        }
    }
    return true;
}

// Equality of two different plain str or two different plain tuples.
KEL_ALWAYSINLINE bool str_keys_equal(const kel_obj_str_t *a, const kel_obj_str_t *b) {
    size_t ha = a->hash & KEL_STR_HASH_MASK;
    size_t hb = b->hash & KEL_STR_HASH_MASK;
    if (a->len != b->len || (ha != 0 && hb != 0 && ha != hb)) {
        return false;
    }
    return text_equal(a->data, b->data, a->len);
}

bool tuple_keys_equal(const kel_obj_tuple_t *a, const kel_obj_tuple_t *b) {
    if (a->len != b->len) {
        return false;
    }
    for (size_t i = 0; i < a->len; ++i) {
        kel_obj_t x = a->items[i];
        kel_obj_t y = b->items[i];
        if (x != y && ((KEL_OBJ_IS_SMALL_INT(x) && KEL_OBJ_IS_SMALL_INT(y)) || !kel_obj_equal(x, y))) {
            return false;
        }
    }
    return true;
}

// Key equality for probing, as kel_obj_equal, with the common cases settled
// here: two different small integers or interned strings, str objects by
// their remembered hashes and text, and plain tuples item by item.
KEL_ALWAYSINLINE bool keys_equal(kel_obj_t stored, kel_obj_t key) {
    if (stored == key) {
        return true;
    }
    if (KEL_OBJ_IS_OBJ(stored) && KEL_OBJ_IS_OBJ(key) && stored != KEL_OBJ_NULL && key != KEL_OBJ_NULL) {
        const kel_obj_type_t *type = KEL_OBJ_TO_PTR<kel_obj_base_t>(stored)->type;
        if (type == KEL_OBJ_TO_PTR<kel_obj_base_t>(key)->type) {
            if (type == &kel_type_tuple) {
                return tuple_keys_equal(
                    KEL_OBJ_TO_PTR<kel_obj_tuple_t>(stored), KEL_OBJ_TO_PTR<kel_obj_tuple_t>(key));
            }
            if (type == &kel_type_str) {
                return str_keys_equal(
                    KEL_OBJ_TO_PTR<kel_obj_str_t>(stored), KEL_OBJ_TO_PTR<kel_obj_str_t>(key));
            }
        }
    } else if ((KEL_OBJ_IS_SMALL_INT(stored) && KEL_OBJ_IS_SMALL_INT(key)) ||
        (KEL_OBJ_IS_QSTR(stored) && KEL_OBJ_IS_QSTR(key))) {
        return false;
    }
    return kel_obj_equal(stored, key);
}

// The table a probe runs over. Hashing or comparing a key may run Python
// code (__hash__, __eq__) that adds to, removes from or clears the very map
// or set being probed; the probe then starts again on what is there now (as
// Python does), instead of going on over a freed or reshaped table.
struct table_shape_t {
    const void *table;
    size_t alloc;
    size_t used;
};

template <typename T>
inline table_shape_t shape_of(const T *t) {
    return {t->table, t->alloc, t->used};
}

template <typename T>
inline bool shape_changed(const T *t, const table_shape_t &shape) {
    return t->table != shape.table || t->alloc != shape.alloc || t->used != shape.used;
}

// keys_equal in a probe of t over shape; a comparison that changed t sets
// *changed and counts as unequal. Out of line: the probes settle the common
// cases before it.
template <typename T>
KEL_NOINLINE bool probe_keys_equal(
    const T *t, const table_shape_t &shape, kel_obj_t stored, kel_obj_t key, bool *changed) {
    bool equal = keys_equal(stored, key);
    if (KEL_UNLIKELY(shape_changed(t, shape))) {
        *changed = true;
        return false;
    }
    return equal;
}

// What a hash probe knows of the key it looks for, chosen once per lookup, so
// that the common stored keys that cannot be equal are passed over in a few
// instructions: a small integer or interned string (never equal to another
// such word), a plain str (length and remembered hash first), a plain tuple
// (length and first items first), or anything else.
enum class key_class { tagged, str, tuple, general };

inline key_class key_class_of(kel_obj_t key) {
    if (KEL_OBJ_IS_SMALL_INT(key) || KEL_OBJ_IS_QSTR(key)) {
        return key_class::tagged;
    }
    if (KEL_OBJ_IS_OBJ(key) && key != KEL_OBJ_NULL) {
        const kel_obj_type_t *type = KEL_OBJ_TO_PTR<kel_obj_base_t>(key)->type;
        if (type == &kel_type_str) {
            return key_class::str;
        }
        if (type == &kel_type_tuple) {
            return key_class::tuple;
        }
    }
    return key_class::general;
}

// key_hash for a key of class C.
template <key_class C>
KEL_ALWAYSINLINE kel_uint_t class_key_hash(kel_obj_t key) {
    if constexpr (C == key_class::tagged) {
        return KEL_OBJ_IS_SMALL_INT(key) ? (kel_uint_t)KEL_OBJ_SMALL_INT_VALUE(key)
                                         : (kel_uint_t)kel_obj_str_get_hash(key);
    } else if constexpr (C == key_class::str) {
        return (kel_uint_t)kel_obj_str_get_hash(key);
    } else if constexpr (C == key_class::tuple) {
        return (kel_uint_t)kel_obj_tuple_hash_inline(KEL_OBJ_TO_PTR<kel_obj_tuple_t>(key));
    } else {
        return key_hash(key);
    }
}

// class_key_hash for a key whose class is known only at run time.
inline kel_uint_t class_key_hash_as(key_class c, kel_obj_t key) {
    return c == key_class::tuple ? class_key_hash<key_class::tuple>(key) : key_hash(key);
}

// probe_keys_equal for a stored key (live, not the key's own word) and a key
// of class C.
template <key_class C, typename T>
KEL_ALWAYSINLINE bool probe_equal(
    const T *t, const table_shape_t &shape, kel_obj_t stored, kel_obj_t key, bool *changed) {
    if constexpr (C == key_class::tagged) {
        // A small integer or interned string equals no other such word, a
        // small integer no plain str or tuple.
        if (KEL_OBJ_IS_SMALL_INT(stored) || KEL_OBJ_IS_QSTR(stored)) {
            return false;
        }
        if (KEL_OBJ_IS_SMALL_INT(key) && KEL_OBJ_IS_OBJ(stored)) {
            const kel_obj_type_t *type = KEL_OBJ_TO_PTR<kel_obj_base_t>(stored)->type;
            if (type == &kel_type_str || type == &kel_type_tuple) {
                return false;
            }
        }
    } else if constexpr (C == key_class::str) {
        // A plain str equals no small integer or plain tuple.
        if (KEL_OBJ_IS_SMALL_INT(stored)) {
            return false;
        }
        if (KEL_OBJ_IS_OBJ(stored)) {
            const kel_obj_type_t *type = KEL_OBJ_TO_PTR<kel_obj_base_t>(stored)->type;
            if (type == &kel_type_str) {
                return str_keys_equal(
                    KEL_OBJ_TO_PTR<kel_obj_str_t>(stored), KEL_OBJ_TO_PTR<kel_obj_str_t>(key));
            }
            if (type == &kel_type_tuple) {
                return false;
            }
        }
    } else if constexpr (C == key_class::tuple) {
        // No immediate word (number, str, None) equals a tuple.
        if (!KEL_OBJ_IS_OBJ(stored)) {
            return false;
        }
        if (KEL_OBJ_TO_PTR<kel_obj_base_t>(stored)->type == &kel_type_tuple) {
            const kel_obj_tuple_t *a = KEL_OBJ_TO_PTR<kel_obj_tuple_t>(stored);
            const kel_obj_tuple_t *b = KEL_OBJ_TO_PTR<kel_obj_tuple_t>(key);
            size_t len = a->len;
            if (len != b->len) {
                return false;
            }
            // Item words first: equal words are equal items, two different
            // small integers settle it; any other pair needs the comparison.
            // The first items mostly settle it, before the loop.
            if (len != 0 && a->items[0] != b->items[0]) {
                if (KEL_OBJ_IS_SMALL_INT(a->items[0]) && KEL_OBJ_IS_SMALL_INT(b->items[0])) {
                    return false;
                }
                return probe_keys_equal(t, shape, stored, key, changed);
            }
            size_t i = 1;
            for (; i < len; ++i) {
                kel_obj_t x = a->items[i];
                kel_obj_t y = b->items[i];
                if (x != y) {
                    if (KEL_OBJ_IS_SMALL_INT(x) && KEL_OBJ_IS_SMALL_INT(y)) {
                        return false;
                    }
                    break;
                }
            }
            if (i >= len) {
                return true;
            }
        }
    }
    return probe_keys_equal(t, shape, stored, key, changed);
}

// probe_equal for a key whose class is known only at run time.
template <typename T>
KEL_ALWAYSINLINE bool probe_equal_as(
    key_class c, const T *t, const table_shape_t &shape, kel_obj_t stored, kel_obj_t key, bool *changed) {
    switch (c) {
        case key_class::tagged:
            return probe_equal<key_class::tagged>(t, shape, stored, key, changed);
        case key_class::str:
            return probe_equal<key_class::str>(t, shape, stored, key, changed);
        case key_class::tuple:
            return probe_equal<key_class::tuple>(t, shape, stored, key, changed);
        default:
            return probe_equal<key_class::general>(t, shape, stored, key, changed);
    }
}

// The next slot of a linear probe over alloc slots.
inline size_t probe_next(size_t pos, size_t alloc) {
    return pos + 1 == alloc ? 0 : pos + 1;
}

// Ordered maps of ORDERED_INDEX_MIN_ALLOC slots or more carry a hashed index
// in the same heap block, after the alloc entries: a header, then
// index_slots(alloc) position words (2 bytes each below 65535 entries, else
// 4), probed linearly. A word holds entry position + 1, 0 for empty, all ones
// for a removed entry. Such tables are only allocated here (growth, copies).
// The header records the used count the index was built for; a stale index
// (a table written behind the map's back) is scanned linearly until the next
// add rebuilds it.
//
// Removing from an indexed map leaves a hole (key KEL_OBJ_NULL) among
// the entries instead of shifting the later ones down, so it costs O(1): the
// entries lie at 0 ... top-1 in insertion order, holes among them, and the
// last of them is never a hole. The holes are squeezed out when an append
// finds the table full (or the table grows, copying live entries only).
// Small maps have no holes: top is used.
constexpr size_t ORDERED_INDEX_MIN_ALLOC = 8;

struct ordered_index_t {
    uint32_t stamp; // used + 1 when the index is current, 0 when stale
    uint32_t filled; // non-empty words: live and removed
    uint32_t top; // entry slots in use, holes included
};

inline size_t index_slots(size_t alloc) {
    return alloc + alloc / 2 + 1;
}

inline size_t index_word_bytes(size_t alloc) {
    return alloc < 0xffff ? 2 : 4;
}

inline size_t index_bytes(size_t alloc) {
    return alloc < ORDERED_INDEX_MIN_ALLOC
        ? 0
        : sizeof(ordered_index_t) + index_slots(alloc) * index_word_bytes(alloc);
}

// The index of map, or null when it has none (small or fixed).
inline ordered_index_t *index_of(const kel_map_t *map) {
    if (!map->is_ordered || map->is_fixed || map->alloc < ORDERED_INDEX_MIN_ALLOC) {
        return nullptr;
    }
    return reinterpret_cast<ordered_index_t *>(map->table + map->alloc);
}

inline size_t ordered_top(const kel_map_t *map) {
    const ordered_index_t *ix = index_of(map);
    return ix != nullptr ? ix->top : map->used;
}

inline size_t index_get(const ordered_index_t *ix, size_t alloc, size_t i) {
    const void *w = ix + 1;
    if (index_word_bytes(alloc) == 2) {
        uint16_t v = static_cast<const uint16_t *>(w)[i];
        return v == 0xffff ? SIZE_MAX : v;
    }
    uint32_t v = static_cast<const uint32_t *>(w)[i];
    return v == 0xffffffffu ? SIZE_MAX : v;
}

inline void index_set(ordered_index_t *ix, size_t alloc, size_t i, size_t v) {
    void *w = ix + 1;
    if (index_word_bytes(alloc) == 2) {
        static_cast<uint16_t *>(w)[i] = (uint16_t)v;
    } else {
        static_cast<uint32_t *>(w)[i] = (uint32_t)v;
    }
}

constexpr size_t INDEX_REMOVED = SIZE_MAX;

// Rebuilds the index from the entries. Hashing may raise: the index is marked
// stale first, so the map stays correct (scanned linearly).
void index_rebuild(kel_map_t *map, ordered_index_t *ix) {
    ix->stamp = 0;
    size_t n = index_slots(map->alloc);
    memset(ix + 1, 0, n * index_word_bytes(map->alloc));
    for (size_t pos = 0; pos < ix->top; ++pos) {
        kel_obj_t key = map->table[pos].key;
        if (key == KEL_OBJ_NULL) {
            continue;
        }
        size_t i = key_hash(key) % n;
        while (index_get(ix, map->alloc, i) != 0) {
            i = i + 1 == n ? 0 : i + 1;
        }
        index_set(ix, map->alloc, i, pos + 1);
    }
    ix->filled = (uint32_t)map->used;
    ix->stamp = (uint32_t)map->used + 1;
}

// The index word that holds entry position pos (whose key is key), found by
// probing from the key's hash without comparing keys; SIZE_MAX if none.
size_t index_word_of(const kel_map_t *map, const ordered_index_t *ix, kel_obj_t key, size_t pos) {
    size_t n = index_slots(map->alloc);
    size_t start = key_hash(key) % n;
    size_t i = start;
    do {
        size_t v = index_get(ix, map->alloc, i);
        if (v == 0) {
            break;
        }
        if (v == pos + 1) {
            return i;
        }
        i = i + 1 == n ? 0 : i + 1;
    } while (i != start);
    return SIZE_MAX;
}

// Squeezes the holes out of an indexed table (entries keep their order) and
// rebuilds the index.
void ordered_compact(kel_map_t *map, ordered_index_t *ix) {
    size_t to = 0;
    for (size_t pos = 0; pos < ix->top; ++pos) {
        if (map->table[pos].key != KEL_OBJ_NULL) {
            map->table[to++] = map->table[pos];
        }
    }
    for (size_t pos = to; pos < ix->top; ++pos) {
        map->table[pos].key = KEL_OBJ_NULL;
        map->table[pos].value = KEL_OBJ_NULL;
    }
    ix->top = (uint32_t)to;
    index_rebuild(map, ix);
}

// After entries from..to-1 moved by delta (+1 or -1) and the entry at old
// position moved_from now sits at moved_to: rewrites the index words.
void index_renumber(kel_map_t *map, size_t from, size_t to, int delta, size_t moved_from, size_t moved_to) {
    ordered_index_t *ix = index_of(map);
    if (ix == nullptr || ix->stamp == 0 || (from >= to && moved_from == SIZE_MAX)) {
        return;
    }
    size_t n = index_slots(map->alloc);
    for (size_t i = 0; i < n; ++i) {
        size_t v = index_get(ix, map->alloc, i);
        if (v == 0 || v == INDEX_REMOVED) {
            continue;
        }
        size_t pos = v - 1;
        if (pos == moved_from) {
            index_set(ix, map->alloc, i, moved_to + 1);
        } else if (pos >= from && pos < to) {
            index_set(ix, map->alloc, i, pos + delta + 1);
        }
    }
}

// Removes the entry at pos. A small map shifts the later entries down by one
// and the vacated last slot carries the key 0 and the removed value out; an
// indexed map leaves a hole there (key 0, the removed value kept for the
// caller); removing the last entry also drops the holes right before it.
kel_map_elem_t *ordered_remove_at(kel_map_t *map, size_t pos) {
    ordered_index_t *ix = index_of(map);
    --map->used;
    if (ix != nullptr) {
        kel_map_elem_t *elem = &map->table[pos];
        elem->key = KEL_OBJ_NULL;
        if (pos + 1 < ix->top) {
            return elem;
        }
        size_t top = pos;
        while (top > 0 && map->table[top - 1].key == KEL_OBJ_NULL) {
            --top;
            map->table[top].key = KEL_OBJ_NULL;
            map->table[top].value = KEL_OBJ_NULL;
        }
        ix->top = (uint32_t)top;
        return elem;
    }
    kel_map_elem_t *top = map->table + map->used + 1;
    kel_map_elem_t *elem = map->table + pos;
    kel_obj_t value = elem->value;
    memmove(elem, elem + 1, (top - elem - 1) * sizeof(*elem));
    elem = &map->table[map->used];
    elem->key = KEL_OBJ_NULL;
    elem->value = value;
    return elem;
}

// Grows an ordered table: by 4 entries while small, then by half, so that
// large maps are copied and re-indexed a logarithmic number of times. Only
// live entries are copied, so the new table has no holes.
void ordered_grow(kel_map_t *map) {
    size_t old_alloc = map->alloc;
    size_t old_top = ordered_top(map);
    size_t new_alloc = old_alloc < ORDERED_INDEX_MIN_ALLOC ? old_alloc + 4 : old_alloc + old_alloc / 2;
    size_t bytes = new_alloc * sizeof(kel_map_elem_t) + index_bytes(new_alloc);
    // Allocate first: a failure raises with the map unchanged.
    kel_map_elem_t *table = static_cast<kel_map_elem_t *>(m_malloc0(bytes));
    size_t to = 0;
    for (size_t pos = 0; pos < old_top; ++pos) {
        if (map->table[pos].key != KEL_OBJ_NULL) {
            table[to++] = map->table[pos];
        }
    }
    m_del(kel_map_elem_t, map->table, old_alloc);
    map->table = table;
    map->alloc = new_alloc;
    // The new index (if any) has stamp 0: stale until rebuilt by the caller.
    if (ordered_index_t *ix = index_of(map)) {
        ix->top = (uint32_t)to;
    }
}

// Makes room for one more entry at top: squeezes holes out when they are at
// least a quarter of the table (so appends stay O(1) amortised), else grows.
// Either way the index (if any) is rebuilt.
void ordered_make_room(kel_map_t *map) {
    ordered_index_t *ix = index_of(map);
    if (ix != nullptr && map->used <= map->alloc - map->alloc / 4) {
        ordered_compact(map, ix);
        return;
    }
    ordered_grow(map);
    if ((ix = index_of(map)) != nullptr) {
        index_rebuild(map, ix);
    }
}

kel_map_elem_t *ordered_append(kel_map_t *map, kel_obj_t index) {
    ordered_index_t *ix = index_of(map);
    size_t pos = ix != nullptr ? ix->top++ : map->used;
    ++map->used;
    kel_map_watched_adds += map->keys_watched;
    kel_map_elem_t *elem = &map->table[pos];
    elem->key = index;
    elem->value = KEL_OBJ_NULL;
    if (!KEL_OBJ_IS_QSTR(index)) {
        map->all_keys_are_qstrs = 0;
    }
    return elem;
}

// Sets *changed (and returns null) when a comparison changed the map.
kel_map_elem_t *ordered_scan(
    kel_map_t *map, kel_obj_t index, kel_map_lookup_kind_t kind, bool compare_words_only, bool *changed) {
    table_shape_t shape = shape_of(map);
    kel_map_elem_t *elem = map->table;
    kel_map_elem_t *top = map->table + ordered_top(map);
    for (; elem < top; ++elem) {
        if (elem->key == KEL_OBJ_NULL) {
            continue;
        }
        bool equal = elem->key == index || (!compare_words_only && kel_obj_equal(elem->key, index));
        if (KEL_UNLIKELY(shape_changed(map, shape))) {
            *changed = true;
            return nullptr;
        }
        if (equal) {
            size_t pos = elem - map->table;
            if (KEL_UNLIKELY(kind == KEL_MAP_LOOKUP_REMOVE_IF_FOUND)) {
                // An indexed map scanned here has a stale index: no renumbering.
                elem = ordered_remove_at(map, pos);
            }
            cache_store(index, elem - map->table);
            return elem;
        }
    }
    return nullptr;
}

kel_map_elem_t *ordered_lookup(
    kel_map_t *map, kel_obj_t index, kel_map_lookup_kind_t kind, bool compare_words_only) {
restart:
    ordered_index_t *ix = index_of(map);
    if (ix == nullptr || ix->stamp != (uint32_t)map->used + 1) {
        if (ix != nullptr) {
            ix->stamp = 0; // stays stale whatever the scan removes
        }
        if (!map->is_fixed && !KEL_OBJ_IS_SMALL_INT(index) && !kel_obj_is_str(index)) {
            // An owned ordered map (OrderedDict) takes hashable keys only,
            // small or large: an unhashable key raises TypeError here too,
            // not later when the map grows an index and hashes its keys.
            (void)key_hash(index);
        }
        bool changed = false;
        kel_map_elem_t *found = ordered_scan(map, index, kind, compare_words_only, &changed);
        if (changed) {
            goto restart;
        }
        if (found != nullptr || kind != KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return found;
        }
        if (ordered_top(map) == map->alloc) {
            ordered_make_room(map);
            ix = index_of(map);
        } else if (ix != nullptr) {
            // Appended keys are indexed from now on (a stale index is rebuilt).
            index_rebuild(map, ix);
        }
        if (ix == nullptr) {
            return ordered_append(map, index);
        }
    }

    // Hashed path: probe the index for an entry with an equal key.
    table_shape_t shape = shape_of(map);
    key_class kc = key_class_of(index);
    kel_uint_t hash = class_key_hash_as(kc, index);
    if (KEL_UNLIKELY(shape_changed(map, shape))) {
        goto restart;
    }
    size_t n = index_slots(map->alloc);
    size_t start = hash % n;
    size_t i = start;
    size_t removed_slot = SIZE_MAX;
    size_t empty_slot = SIZE_MAX;
    for (;;) {
        size_t v = index_get(ix, map->alloc, i);
        if (v == 0) {
            empty_slot = i;
            break;
        }
        if (v == INDEX_REMOVED) {
            if (removed_slot == SIZE_MAX) {
                removed_slot = i;
            }
        } else {
            kel_map_elem_t *elem = &map->table[v - 1];
            bool changed = false;
            bool equal = elem->key == index ||
                (!compare_words_only && probe_equal_as(kc, map, shape, elem->key, index, &changed));
            if (KEL_UNLIKELY(changed)) {
                goto restart;
            }
            if (equal) {
                if (KEL_UNLIKELY(kind == KEL_MAP_LOOKUP_REMOVE_IF_FOUND)) {
                    index_set(ix, map->alloc, i, INDEX_REMOVED);
                    elem = ordered_remove_at(map, v - 1);
                    ix->stamp = (uint32_t)map->used + 1;
                }
                cache_store(index, elem - map->table);
                return elem;
            }
        }
        i = i + 1 == n ? 0 : i + 1;
        if (i == start) {
            break;
        }
    }
    if (kind != KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
        return nullptr;
    }
    // Adding: make room (which rebuilds the index), or rebuild when removed
    // words crowd the index, then probe again for a free word.
    bool reprobe = false;
    if (ix->top == map->alloc) {
        ordered_make_room(map);
        ix = index_of(map);
        reprobe = true;
    } else if (removed_slot == SIZE_MAX && (ix->filled + 1) * 4 > n * 3) {
        index_rebuild(map, ix);
        reprobe = true;
    }
    if (reprobe) {
        n = index_slots(map->alloc);
        i = key_hash(index) % n;
        while (index_get(ix, map->alloc, i) != 0) {
            i = i + 1 == n ? 0 : i + 1;
        }
        ++ix->filled;
    } else if (removed_slot != SIZE_MAX) {
        i = removed_slot;
    } else {
        i = empty_slot;
        ++ix->filled;
    }
    index_set(ix, map->alloc, i, ix->top + 1);
    kel_map_elem_t *elem = ordered_append(map, index);
    ix->stamp = (uint32_t)map->used + 1;
    return elem;
}

// Live entries a hash table of alloc slots takes before it grows: three
// quarters, so that probe runs stay short and a missing key is found absent
// after a few slots (small tables may fill up). When the heap has no room
// for the larger table, the table fills up instead and only a full one
// raises MemoryError.
inline size_t hash_load_limit(size_t alloc) {
    return alloc - alloc / 4;
}

} // namespace

size_t get_hash_alloc_greater_or_equal_to(size_t x) {
    for (uint16_t size : hash_allocation_sizes) {
        if (size >= x) {
            return size;
        }
    }
    // Beyond the table: grow by half, odd so that probing covers all slots.
    return (x + x / 2) | 1;
}

void kel_map_init(kel_map_t *map, size_t n) {
    map->table = n == 0 ? nullptr : m_new0(kel_map_elem_t, n);
    map->alloc = n;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->is_ordered = 0;
    map->keys_watched = 0;
}

void kel_map_init_fixed_table(kel_map_t *map, size_t n, const kel_obj_t *table) {
    map->alloc = n;
    map->used = n;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 1;
    map->is_ordered = 1;
    map->keys_watched = 0;
    map->table = (kel_map_elem_t *)(void *)const_cast<kel_obj_t *>(table);
}

void kel_map_deinit(kel_map_t *map) {
    if (!map->is_fixed) {
        m_del(kel_map_elem_t, map->table, map->alloc);
    }
    map->used = 0;
    map->alloc = 0;
}

void kel_map_clear(kel_map_t *map) {
    if (!map->is_fixed) {
        m_del(kel_map_elem_t, map->table, map->alloc);
    }
    map->alloc = 0;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->table = nullptr;
}

namespace {

// Moves the entries to a table of the next size. Allocation comes first: a
// failure raises (must) or returns false with the map unchanged.
bool map_grow(kel_map_t *map, bool must) {
    size_t old_alloc = map->alloc;
    size_t new_alloc = get_hash_alloc_greater_or_equal_to(map->alloc + 1);
    kel_map_elem_t *old_table = map->table;
    kel_map_elem_t *new_table =
        must ? m_new0(kel_map_elem_t, new_alloc) : m_new_maybe(kel_map_elem_t, new_alloc);
    if (new_table == nullptr) {
        return false;
    }
    map->alloc = new_alloc;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->table = new_table;
    // The keys are distinct: each goes to the first empty slot of its probe
    // run, where an adding lookup would put it, without comparing keys.
    for (size_t i = 0; i < old_alloc; ++i) {
        kel_obj_t key = old_table[i].key;
        if (key != KEL_OBJ_NULL && key != KEL_OBJ_SENTINEL) {
            size_t pos = key_hash(key) % new_alloc;
            while (new_table[pos].key != KEL_OBJ_NULL) {
                pos = pos + 1 == new_alloc ? 0 : pos + 1;
            }
            new_table[pos] = old_table[i];
            ++map->used;
            if (!KEL_OBJ_IS_QSTR(key)) {
                map->all_keys_are_qstrs = 0;
            }
        }
    }
    m_del(kel_map_elem_t, old_table, old_alloc);
    return true;
}

} // namespace

void kel_map_rehash(kel_map_t *map) {
    map_grow(map, true);
}

kel_map_elem_t *kel_map_copy_table(const kel_map_t *map) {
    if (map->alloc == 0) {
        return nullptr;
    }
    size_t elem_bytes = map->alloc * sizeof(kel_map_elem_t);
    // The copy is owned, so an ordered copy of 8 slots or more has an index.
    size_t extra = map->is_ordered ? index_bytes(map->alloc) : 0;
    kel_map_elem_t *table = static_cast<kel_map_elem_t *>(m_malloc(elem_bytes + extra));
    memcpy(table, map->table, elem_bytes);
    if (extra != 0) {
        if (map->is_fixed) {
            ordered_index_t *ix = reinterpret_cast<ordered_index_t *>(table + map->alloc);
            ix->stamp = 0;
            ix->top = (uint32_t)map->used;
        } else {
            memcpy(table + map->alloc, map->table + map->alloc, extra);
        }
    }
    return table;
}

size_t kel_map_ordered_top(const kel_map_t *map) {
    return map->is_ordered ? ordered_top(map) : map->alloc;
}

void kel_map_ordered_move_to_end(kel_map_t *map, kel_map_elem_t *elem, bool last) {
    KEL_ASSERT(map->is_ordered && !map->is_fixed);
    ordered_index_t *ix = index_of(map);
    size_t pos = elem - map->table;
    kel_map_elem_t e = *elem;
    size_t top = ordered_top(map);
    if (last && pos + 1 == top) {
        return;
    }
    if (last && ix != nullptr && ix->stamp == (uint32_t)map->used + 1) {
        // Indexed: the entry moves to a new slot at the end and leaves a hole.
        if (top == map->alloc) {
            if (map->used == top) {
                // No hole to squeeze out: shift as a small map does.
                memmove(&map->table[pos], &map->table[pos + 1], (top - pos - 1) * sizeof(e));
                map->table[top - 1] = e;
                index_renumber(map, pos + 1, top, -1, pos, top - 1);
                return;
            }
            ordered_compact(map, ix);
            for (pos = 0; map->table[pos].key != e.key; ++pos) {
            }
        }
        size_t word = index_word_of(map, ix, e.key, pos);
        if (word == SIZE_MAX) {
            index_rebuild(map, ix); // cannot happen with a current index
            word = index_word_of(map, ix, e.key, pos);
        }
        index_set(ix, map->alloc, word, ix->top + 1);
        map->table[ix->top++] = e;
        map->table[pos].key = KEL_OBJ_NULL;
        map->table[pos].value = KEL_OBJ_NULL;
        return;
    }
    if (ix != nullptr && map->used != top) {
        // Shifting needs a table without holes.
        ordered_compact(map, ix);
        for (pos = 0; map->table[pos].key != e.key; ++pos) {
        }
        top = map->used;
    }
    if (last) {
        memmove(&map->table[pos], &map->table[pos + 1], (top - pos - 1) * sizeof(e));
        map->table[top - 1] = e;
        index_renumber(map, pos + 1, top, -1, pos, top - 1);
    } else {
        memmove(&map->table[1], &map->table[0], pos * sizeof(e));
        map->table[0] = e;
        index_renumber(map, 0, pos, +1, pos, 0);
    }
}

namespace {

// The hash-table path of kel_map_lookup for a key of class C.
template <key_class C>
kel_map_elem_t *hash_lookup(kel_map_t *map, kel_obj_t index, kel_map_lookup_kind_t lookup_kind) {
    for (;;) {
        if (map->alloc == 0) {
            if (lookup_kind != KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                return nullptr;
            }
            kel_map_rehash(map);
        }
        table_shape_t shape = shape_of(map);
        kel_uint_t hash = class_key_hash<C>(index);
        if (KEL_UNLIKELY(shape_changed(map, shape))) {
            continue;
        }
        kel_map_elem_t *table = map->table;
        size_t alloc = map->alloc;
        size_t start = hash % alloc;
        size_t pos = start;
        kel_map_elem_t *avail = nullptr;
        bool changed = false;
        for (;;) {
            kel_map_elem_t *slot = &table[pos];
            kel_obj_t stored = slot->key;
            if (stored == KEL_OBJ_NULL) {
                if (lookup_kind != KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                    return nullptr;
                }
                if (avail == nullptr) {
                    avail = slot;
                }
                break;
            }
            if (stored == KEL_OBJ_SENTINEL) {
                if (avail == nullptr) {
                    avail = slot;
                }
            } else if (stored == index || probe_equal<C>(map, shape, stored, index, &changed)) {
                cache_store(index, pos);
                if (lookup_kind == KEL_MAP_LOOKUP_REMOVE_IF_FOUND) {
                    --map->used;
                    // An empty follower lets this slot become empty too.
                    slot->key =
                        table[probe_next(pos, alloc)].key == KEL_OBJ_NULL ? KEL_OBJ_NULL : KEL_OBJ_SENTINEL;
                }
                return slot;
            }
            if (KEL_UNLIKELY(changed)) {
                break;
            }
            pos = probe_next(pos, alloc);
            if (pos == start) {
                // A full cycle: absent.
                if (lookup_kind != KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                    return nullptr;
                }
                break;
            }
        }
        if (KEL_UNLIKELY(changed)) {
            continue;
        }
        // Past three quarters the table grows; when the heap has no room for
        // the larger table it keeps filling its own free slots instead.
        if (avail != nullptr && (map->used < hash_load_limit(map->alloc) || !map_grow(map, false))) {
            ++map->used;
            kel_map_watched_adds += map->keys_watched;
            avail->key = index;
            avail->value = KEL_OBJ_NULL;
            if (!KEL_OBJ_IS_QSTR(index)) {
                map->all_keys_are_qstrs = 0;
            }
            cache_store(index, avail - map->table);
            return avail;
        }
        if (avail == nullptr) {
            kel_map_rehash(map); // full: grow or raise
        }
    }
}

} // namespace

kel_map_elem_t *kel_map_lookup(kel_map_t *map, kel_obj_t index, kel_map_lookup_kind_t lookup_kind) {
    // The dict layer refuses stores into fixed maps earlier.
    KEL_ASSERT(!map->is_fixed || lookup_kind == KEL_MAP_LOOKUP);

    if (lookup_kind != KEL_MAP_LOOKUP_REMOVE_IF_FOUND && map->alloc > 0) {
        size_t cached = *cache_entry(index);
        kel_map_elem_t *hint = &map->table[cached < map->alloc ? cached : cached % map->alloc];
        if (hint->key == index) {
            return hint;
        }
    }

    bool compare_words_only = false;
    if (map->all_keys_are_qstrs) {
        if (KEL_OBJ_IS_QSTR(index)) {
            compare_words_only = true;
        } else if (!kel_obj_is_type(index, &kel_type_str) &&
            !(KEL_OBJ_IS_OBJ(index) && kel_obj_is_instance_type(kel_obj_get_type(index)))) {
            // Only interned-string keys are stored: this key cannot be present
            // (an instance can: a str subclass, or a class with __eq__).
            if (lookup_kind != KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                return nullptr;
            }
        }
    }

    if (map->is_ordered) {
        return ordered_lookup(map, index, lookup_kind, compare_words_only);
    }
    switch (key_class_of(index)) {
        case key_class::tagged:
            return hash_lookup<key_class::tagged>(map, index, lookup_kind);
        case key_class::str:
            return hash_lookup<key_class::str>(map, index, lookup_kind);
        case key_class::tuple:
            return hash_lookup<key_class::tuple>(map, index, lookup_kind);
        default:
            return hash_lookup<key_class::general>(map, index, lookup_kind);
    }
}

// ---------------------------------------------------------------------------
// Sets.
// ---------------------------------------------------------------------------

namespace {

// As map_grow, for a set.
bool set_grow(kel_set_t *set, bool must) {
    size_t old_alloc = set->alloc;
    kel_obj_t *old_table = set->table;
    size_t new_alloc = get_hash_alloc_greater_or_equal_to(set->alloc + 1);
    kel_obj_t *new_table = must ? m_new0(kel_obj_t, new_alloc) : m_new_maybe(kel_obj_t, new_alloc);
    if (new_table == nullptr) {
        return false;
    }
    set->alloc = new_alloc;
    set->used = 0;
    set->table = new_table;
    // Distinct keys, placed as an adding lookup would place them.
    for (size_t i = 0; i < old_alloc; ++i) {
        kel_obj_t key = old_table[i];
        if (key != KEL_OBJ_NULL && key != KEL_OBJ_SENTINEL) {
            size_t pos = key_hash(key) % new_alloc;
            while (new_table[pos] != KEL_OBJ_NULL) {
                pos = pos + 1 == new_alloc ? 0 : pos + 1;
            }
            new_table[pos] = key;
            ++set->used;
        }
    }
    m_del(kel_obj_t, old_table, old_alloc);
    return true;
}

void set_rehash(kel_set_t *set) {
    set_grow(set, true);
}

// Deletes the key at pos by the map's rule (empty if the next slot is empty).
void set_delete_at(kel_set_t *set, size_t pos) {
    --set->used;
    set->table[pos] =
        set->table[probe_next(pos, set->alloc)] == KEL_OBJ_NULL ? KEL_OBJ_NULL : KEL_OBJ_SENTINEL;
}

} // namespace

void kel_set_init(kel_set_t *set, size_t n) {
    set->alloc = n;
    set->used = 0;
    set->table = n == 0 ? nullptr : m_new0(kel_obj_t, n);
}

namespace {

// kel_set_lookup for a key of class C.
template <key_class C>
kel_obj_t set_lookup(kel_set_t *set, kel_obj_t index, kel_map_lookup_kind_t lookup_kind) {
    bool add = (lookup_kind & KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND) != 0;
    bool remove = (lookup_kind & KEL_MAP_LOOKUP_REMOVE_IF_FOUND) != 0;
    for (;;) {
        if (set->alloc == 0) {
            if (!add) {
                return KEL_OBJ_NULL;
            }
            set_rehash(set);
        }
        table_shape_t shape = shape_of(set);
        kel_uint_t hash = class_key_hash<C>(index);
        if (KEL_UNLIKELY(shape_changed(set, shape))) {
            continue;
        }
        kel_obj_t *table = set->table;
        size_t alloc = set->alloc;
        size_t start = hash % alloc;
        size_t pos = start;
        size_t avail = SIZE_MAX;
        bool changed = false;
        for (;;) {
            kel_obj_t elem = table[pos];
            if (elem == KEL_OBJ_NULL) {
                if (!add) {
                    return KEL_OBJ_NULL;
                }
                if (avail == SIZE_MAX) {
                    avail = pos;
                }
                break;
            }
            if (elem == KEL_OBJ_SENTINEL) {
                if (avail == SIZE_MAX) {
                    avail = pos;
                }
            } else if (elem == index || probe_equal<C>(set, shape, elem, index, &changed)) {
                if (remove) {
                    set_delete_at(set, pos);
                }
                return elem;
            }
            if (KEL_UNLIKELY(changed)) {
                break;
            }
            pos = probe_next(pos, alloc);
            if (pos == start) {
                if (!add) {
                    return KEL_OBJ_NULL;
                }
                break;
            }
        }
        if (KEL_UNLIKELY(changed)) {
            continue;
        }
        if (avail != SIZE_MAX && (set->used < hash_load_limit(set->alloc) || !set_grow(set, false))) {
            ++set->used;
            set->table[avail] = index;
            return index;
        }
        if (avail == SIZE_MAX) {
            set_rehash(set); // full: grow or raise
        }
    }
}

} // namespace

kel_obj_t kel_set_lookup(kel_set_t *set, kel_obj_t index, kel_map_lookup_kind_t lookup_kind) {
    switch (key_class_of(index)) {
        case key_class::tagged:
            return set_lookup<key_class::tagged>(set, index, lookup_kind);
        case key_class::str:
            return set_lookup<key_class::str>(set, index, lookup_kind);
        case key_class::tuple:
            return set_lookup<key_class::tuple>(set, index, lookup_kind);
        default:
            return set_lookup<key_class::general>(set, index, lookup_kind);
    }
}

kel_obj_t kel_set_remove_first(kel_set_t *set) {
    for (size_t pos = 0; pos < set->alloc; ++pos) {
        if (kel_set_slot_is_filled(set, pos)) {
            kel_obj_t elem = set->table[pos];
            set_delete_at(set, pos);
            return elem;
        }
    }
    return KEL_OBJ_NULL;
}

void kel_set_clear(kel_set_t *set) {
    m_del(kel_obj_t, set->table, set->alloc);
    set->alloc = 0;
    set->used = 0;
    set->table = nullptr;
}
