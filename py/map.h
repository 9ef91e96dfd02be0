// Hash maps and sets: one open-addressing table (linear probing) or ordered
// array (with a hashed index once it is large) serves dicts, module globals, class dictionaries and keyword
// arguments; read-only maps in flash describe built-in attribute tables.
#ifndef KEL_PY_MAP_H
#define KEL_PY_MAP_H

#include "py/obj.h"

// One entry; an empty slot has key KEL_OBJ_NULL, a deleted hash slot
// KEL_OBJ_SENTINEL. The read-only twin has the same layout.
typedef struct _kel_map_elem_t {
    kel_obj_t key;
    kel_obj_t value;
} kel_map_elem_t;

typedef struct _kel_rom_map_elem_t {
    kel_obj_t key;
    kel_obj_t value;
} kel_rom_map_elem_t;
static_assert(sizeof(kel_rom_map_elem_t) == sizeof(kel_map_elem_t));

// Invariants: used <= alloc; a fixed table is never written or freed; an
// ordered table holds its used entries at 0 ... used-1 in insertion order.
// An owned ordered table of 8 slots or more also holds a hashed index after
// its entries, so it is allocated, copied and reordered by map.cpp only; its
// entries lie at 0 ... kel_map_ordered_top() - 1 in insertion order with
// removed ones left as holes (key 0) among them, so removal
// costs O(1); its last entry is never a hole.
typedef struct _kel_map_t {
    size_t all_keys_are_qstrs : 1; // every stored key is an interned-string word
    size_t is_fixed : 1; // read-only table (flash or not owned)
    size_t is_ordered : 1; // linear array in insertion order, no hashing
    size_t keys_watched : 1; // a new key counts in kel_map_watched_adds
    size_t used : 28; // live entries
    size_t alloc; // slots in table
    kel_map_elem_t *table;
} kel_map_t;
static_assert(sizeof(kel_map_t) == 3 * sizeof(void *));

// The dict object: a header and its map.
struct kel_obj_dict_t {
    kel_obj_base_t base;
    kel_map_t map;
};
typedef struct kel_obj_dict_t kel_obj_dict_t;

typedef struct _kel_set_t {
    size_t alloc;
    size_t used;
    kel_obj_t *table; // 0 = empty, KEL_OBJ_SENTINEL = deleted
} kel_set_t;

typedef enum {
    KEL_MAP_LOOKUP = 0,
    KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND = 1,
    KEL_MAP_LOOKUP_REMOVE_IF_FOUND = 2,
    KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND = 3, // sets only: toggle
} kel_map_lookup_kind_t;

extern const kel_map_t kel_const_empty_map;
// New keys added to maps marked keys_watched, counted so that a cache which
// relies on a name's absence from such a map sees when that may have ended.
// A map starts unmarked (also a copied record); the mark stays until the map
// is initialised again.
extern uint32_t kel_map_watched_adds;

// Read-only maps and dicts in flash:
//
//   constexpr kel_rom_map_elem_t foo_locals_table[] = {
//       {KEL_ROM_QSTR(KEL_QSTR_bar), KEL_ROM_PTR(&foo_bar_obj)},
//   };
//   KEL_DEFINE_CONST_DICT(foo_locals_dict, foo_locals_table);
#define KEL_ROM_QSTR(q) (KEL_OBJ_NEW_QSTR(q))
#define KEL_ROM_INT(i) (KEL_OBJ_NEW_SMALL_INT(i))
#define KEL_ROM_PTR(p) ((kel_obj_t)(uintptr_t)(p))

#define KEL_DEFINE_CONST_MAP(map_name, table_name)                                                  \
    const kel_map_t map_name = {1, 1, 1, 0, KEL_ARRAY_SIZE(table_name), KEL_ARRAY_SIZE(table_name), \
        (kel_map_elem_t *)(kel_rom_map_elem_t *)(table_name)}

#define KEL_DEFINE_CONST_DICT(dict_name, table_name)                         \
    const kel_obj_dict_t dict_name = {{&kel_type_dict},                      \
        {1, 1, 1, 0, KEL_ARRAY_SIZE(table_name), KEL_ARRAY_SIZE(table_name), \
            (kel_map_elem_t *)(kel_rom_map_elem_t *)(table_name)}}

// Slot count of the first hash-table size at least x (34 fixed sizes, then
// x + x/2 with the lowest bit set).
size_t get_hash_alloc_greater_or_equal_to(size_t x);

void kel_map_init(kel_map_t *map, size_t n);
void kel_map_init_fixed_table(kel_map_t *map, size_t n, const kel_obj_t *table);
void kel_map_deinit(kel_map_t *map);
void kel_map_clear(kel_map_t *map);
// The entry for key, or null. An added entry has a null value for the caller
// to store; a removed entry no longer belongs to the map but keeps its value.
kel_map_elem_t *kel_map_lookup(kel_map_t *map, kel_obj_t index, kel_map_lookup_kind_t lookup_kind);
void kel_map_rehash(kel_map_t *map);
// A new owned table holding the entries of map (with its index, for an
// ordered map), or null when alloc is 0. Copy the map record alongside.
kel_map_elem_t *kel_map_copy_table(const kel_map_t *map);
// One past the last entry slot in use of an ordered map (holes included);
// alloc for a hash map. Walks of an ordered table stop there and skip holes.
size_t kel_map_ordered_top(const kel_map_t *map);
// Moves the entry elem of an owned ordered map to the end (or the front).
void kel_map_ordered_move_to_end(kel_map_t *map, kel_map_elem_t *elem, bool last);

// True if the slot at pos of a hash table holds a live entry.
static inline bool kel_map_slot_is_filled(const kel_map_t *map, size_t pos) {
    kel_obj_t k = map->table[pos].key;
    return k != KEL_OBJ_NULL && k != KEL_OBJ_SENTINEL;
}

void kel_set_init(kel_set_t *set, size_t n);
kel_obj_t kel_set_lookup(kel_set_t *set, kel_obj_t index, kel_map_lookup_kind_t lookup_kind);
kel_obj_t kel_set_remove_first(kel_set_t *set);
void kel_set_clear(kel_set_t *set);

static inline bool kel_set_slot_is_filled(const kel_set_t *set, size_t pos) {
    kel_obj_t k = set->table[pos];
    return k != KEL_OBJ_NULL && k != KEL_OBJ_SENTINEL;
}

#endif // KEL_PY_MAP_H
