// The global-name cache's entries and how they are made.
#include "py/globalcache.h"

kel_global_cache_entry_t kel_global_cache[KEL_GLOBAL_CACHE_SIZE];

namespace {

// The entry for (globals, name) in its set: the one it had, else the set's
// oldest gives way; either way it becomes the first.
kel_global_cache_entry_t *entry_for(const kel_obj_dict_t *globals, qstr name) {
    kel_global_cache_entry_t *set = kel_global_cache_set(globals, name);
    size_t i = 0;
    while (i + 1 < KEL_GLOBAL_CACHE_WAYS && !(set[i].globals == globals && set[i].name == name)) {
        ++i;
    }
    for (; i > 0; --i) {
        set[i] = set[i - 1];
    }
    set->globals = globals;
    set->name = name;
    return set;
}

} // namespace

void kel_global_cache_add_global(const kel_obj_dict_t *globals, qstr name, const kel_map_elem_t *elem) {
    kel_global_cache_entry_t *e = entry_for(globals, name);
    e->table = globals->map.table;
    e->index = (size_t)(elem - globals->map.table);
    e->value = KEL_OBJ_NULL;
}

void kel_global_cache_add_builtin(kel_obj_dict_t *globals, qstr name, kel_obj_t value) {
    if (!globals->map.keys_watched) {
        // Entries made for an earlier map at this address stop being current.
        globals->map.keys_watched = 1;
        ++kel_map_watched_adds;
    }
    kel_global_cache_entry_t *e = entry_for(globals, name);
    e->table = nullptr;
    e->adds = kel_map_watched_adds;
    e->value = value;
}
