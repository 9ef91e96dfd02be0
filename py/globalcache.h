// The global-name cache: remembers where a name that code loads as a global
// was found (its slot in the globals table, or a built-in value when the
// globals lack it), so repeated loads skip the two table searches.
#ifndef KEL_PY_GLOBALCACHE_H
#define KEL_PY_GLOBALCACHE_H

#include "py/kelconfig.h"
#include "py/map.h"
#include "py/qstr.h"

// One remembered load, checked against the live tables before use; entries
// hold no reference (a dict or table that dies can only be matched again by
// a new one at its address, which the checks cover).
// - In the globals: `table` and `index` name the slot. Current while the
//   globals still have that table and the slot still holds the name (then
//   its value is the global's value, whatever stores happened).
// - A built-in: `table` null, `value` the built-in (a read-only object).
//   Current while no built-ins override exists and no key was added to a
//   watched map since (`adds`): the globals were marked watched when the
//   entry was made, and a dict made later at their address starts unmarked.
typedef struct _kel_global_cache_entry_t {
    const kel_obj_dict_t *globals;
    qstr name;
    const kel_map_elem_t *table;
    union {
        size_t index;
        uint32_t adds;
    };
    kel_obj_t value;
} kel_global_cache_entry_t;
static_assert((KEL_GLOBAL_CACHE_SIZE & (KEL_GLOBAL_CACHE_SIZE - 1)) == 0);
static_assert(sizeof(kel_global_cache_entry_t) == 5 * sizeof(void *));

extern kel_global_cache_entry_t kel_global_cache[KEL_GLOBAL_CACHE_SIZE];

constexpr unsigned kel_global_cache_bits(size_t n) {
    return n <= 1 ? 0 : 1 + kel_global_cache_bits(n / 2);
}

// Entries per set: a few hot names that hash alike do not evict each other.
inline constexpr size_t KEL_GLOBAL_CACHE_WAYS = 4;

// The set (globals, name) belongs to, most recently made entry first.
inline kel_global_cache_entry_t *kel_global_cache_set(const kel_obj_dict_t *globals, qstr name) {
    constexpr unsigned bits = kel_global_cache_bits(KEL_GLOBAL_CACHE_SIZE / KEL_GLOBAL_CACHE_WAYS);
    uint32_t h = ((uint32_t)(uintptr_t)globals ^ ((uint32_t)name << 16) ^ (uint32_t)name) * 0x9e3779b1u;
    return &kel_global_cache[(h >> (32 - bits)) * KEL_GLOBAL_CACHE_WAYS];
}

// The value from a current entry e for (globals, name), or null.
inline kel_obj_t kel_global_cache_value(
    const kel_global_cache_entry_t *e, const kel_obj_dict_t *globals, qstr name, bool no_override) {
    const kel_map_t *map = &globals->map;
    if (e->table != nullptr) {
        if (map->table == e->table && e->index < map->alloc &&
            e->table[e->index].key == KEL_OBJ_NEW_QSTR(name)) {
            return e->table[e->index].value;
        }
        return KEL_OBJ_NULL;
    }
    if (e->adds == kel_map_watched_adds && map->keys_watched && no_override) {
        return e->value;
    }
    return KEL_OBJ_NULL;
}

// The value of global name in globals from a current entry, or null.
inline kel_obj_t kel_global_cache_load(const kel_obj_dict_t *globals, qstr name, bool no_override) {
    const kel_global_cache_entry_t *set = kel_global_cache_set(globals, name);
    for (size_t i = 0; i < KEL_GLOBAL_CACHE_WAYS; ++i) {
        if (set[i].globals == globals && set[i].name == name) {
            return kel_global_cache_value(&set[i], globals, name, no_override);
        }
    }
    return KEL_OBJ_NULL;
}

// Stores value as the global name of globals through a current slot entry
// (a dict store of a key present only replaces its value); false, with
// nothing stored, when there is none.
inline bool kel_global_cache_store(kel_obj_dict_t *globals, qstr name, kel_obj_t value) {
    const kel_global_cache_entry_t *set = kel_global_cache_set(globals, name);
    for (size_t i = 0; i < KEL_GLOBAL_CACHE_WAYS; ++i) {
        const kel_global_cache_entry_t *e = &set[i];
        if (e->globals == globals && e->name == name) {
            kel_map_t *map = &globals->map;
            if (e->table == nullptr || map->table != e->table || e->index >= map->alloc || map->is_fixed ||
                map->table[e->index].key != KEL_OBJ_NEW_QSTR(name)) {
                return false;
            }
            map->table[e->index].value = value;
            return true;
        }
    }
    return false;
}

// Remembers that name is the global in elem of globals' table.
void kel_global_cache_add_global(const kel_obj_dict_t *globals, qstr name, const kel_map_elem_t *elem);
// Remembers that globals lack name and the built-in is value (marks globals
// watched); not for fixed globals tables.
void kel_global_cache_add_builtin(kel_obj_dict_t *globals, qstr name, kel_obj_t value);

#endif // KEL_PY_GLOBALCACHE_H
