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
    kel_class_cache_entry_t entries[KEL_CLASS_CACHE_SIZE];
};
extern kel_class_cache_t kel_class_cache;

// The two entries (type, attr) may sit in: a pair of neighbours, the most
// recently added first.
inline kel_class_cache_entry_t *kel_class_cache_pair(const kel_obj_type_t *type, qstr attr) {
    uintptr_t h = ((uintptr_t)type >> 4) ^ ((uintptr_t)attr * 0x9e3779b1u >> 20);
    return &kel_class_cache.entries[(h * 2) & (KEL_CLASS_CACHE_SIZE - 2)];
}

inline bool kel_class_cache_hit(const kel_class_cache_entry_t *e, const kel_obj_type_t *type, qstr attr) {
    return e->type == type && e->attr == attr && e->version == kel_class_cache.version;
}

// The current entry for (type, attr), or null.
inline kel_class_cache_entry_t *kel_class_cache_find(const kel_obj_type_t *type, qstr attr) {
    kel_class_cache_entry_t *pair = kel_class_cache_pair(type, attr);
    if (kel_class_cache_hit(&pair[0], type, attr)) {
        return &pair[0];
    }
    if (kel_class_cache_hit(&pair[1], type, attr)) {
        return &pair[1];
    }
    return nullptr;
}

// Remembers a search; the pair's older entry gives way.
inline kel_class_cache_entry_t *kel_class_cache_add(
    const kel_obj_type_t *type, qstr attr, const kel_obj_type_t *found, kel_obj_t member) {
    kel_class_cache_entry_t *e = kel_class_cache_pair(type, attr);
    e[1] = e[0];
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
