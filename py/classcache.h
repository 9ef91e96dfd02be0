// The class lookup cache: remembers where a name was found when a
// class-statement type and its bases were searched (or that it was not
// found), so repeated method and attribute lookups skip the search.
#ifndef KEL_PY_CLASSCACHE_H
#define KEL_PY_CLASSCACHE_H

#include "py/kelconfig.h"
#include "py/obj.h"
#include "py/qstr.h"

// One remembered search. An entry is current while its version equals the
// cache's version; found is null for a name that is not there. The entries
// hold no reference: a cached type that dies can only be matched again by a
// new type at its address, and creating a type changes the version.
typedef struct _kel_class_cache_entry_t {
    const kel_obj_type_t *type; // the type searched
    const kel_obj_type_t *found; // the type whose dictionary holds member
    kel_obj_t member;
    uint16_t attr;
    uint16_t version;
} kel_class_cache_entry_t;
static_assert(sizeof(kel_class_cache_entry_t) == 16);
static_assert((KEL_CLASS_CACHE_SIZE & (KEL_CLASS_CACHE_SIZE - 1)) == 0);

struct kel_class_cache_t {
    uint16_t version; // never 0 once initialised
    // Counts every invalidation of a run from 1 and does not wrap with the
    // version: a class may remember a fact it checked (kel_class_extra_t)
    // together with the epoch it holds for.
    uint32_t epoch;
    kel_class_cache_entry_t entries[KEL_CLASS_CACHE_SIZE];
};
extern kel_class_cache_t kel_class_cache;

// Entries per set: a name is looked for in one set of this many entries,
// so that a few hot (type, name) pairs that hash alike do not evict each
// other on every lookup.
inline constexpr size_t KEL_CLASS_CACHE_WAYS = 4;
static_assert(KEL_CLASS_CACHE_SIZE >= 2 * KEL_CLASS_CACHE_WAYS);

constexpr unsigned kel_class_cache_set_bits(size_t sets) {
    return sets <= 1 ? 0 : 1 + kel_class_cache_set_bits(sets / 2);
}

// The set (type, attr) belongs to, most recently added entry first. The
// high bits of a multiplicative hash: type records are heap blocks whose low
// address bits are alike.
inline kel_class_cache_entry_t *kel_class_cache_set(const kel_obj_type_t *type, qstr attr) {
    constexpr unsigned bits = kel_class_cache_set_bits(KEL_CLASS_CACHE_SIZE / KEL_CLASS_CACHE_WAYS);
    uint32_t h = ((uint32_t)(uintptr_t)type ^ ((uint32_t)attr << 16) ^ (uint32_t)attr) * 0x9e3779b1u;
    return &kel_class_cache.entries[(h >> (32 - bits)) * KEL_CLASS_CACHE_WAYS];
}

inline bool kel_class_cache_hit(const kel_class_cache_entry_t *e, const kel_obj_type_t *type, qstr attr) {
    return e->type == type && e->attr == attr && e->version == kel_class_cache.version;
}

// The current entry for (type, attr), or null.
inline kel_class_cache_entry_t *kel_class_cache_find(const kel_obj_type_t *type, qstr attr) {
    kel_class_cache_entry_t *set = kel_class_cache_set(type, attr);
    for (size_t i = 0; i < KEL_CLASS_CACHE_WAYS; ++i) {
        if (kel_class_cache_hit(&set[i], type, attr)) {
            return &set[i];
        }
    }
    return nullptr;
}

// Remembers a search; the set's oldest entry gives way.
inline kel_class_cache_entry_t *kel_class_cache_add(
    const kel_obj_type_t *type, qstr attr, const kel_obj_type_t *found, kel_obj_t member) {
    kel_class_cache_entry_t *e = kel_class_cache_set(type, attr);
    for (size_t i = KEL_CLASS_CACHE_WAYS - 1; i > 0; --i) {
        e[i] = e[i - 1];
    }
    e->type = type;
    e->found = found;
    e->member = member;
    e->attr = (uint16_t)attr;
    e->version = kel_class_cache.version;
    return e;
}

// Forgets every entry: called whenever a class is created or a class
// dictionary gains, loses or changes an entry.
void kel_class_cache_invalidate(void);
// Empties the cache for a new run.
void kel_class_cache_init(void);

#endif // KEL_PY_CLASSCACHE_H
