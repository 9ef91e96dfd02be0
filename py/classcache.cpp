// The class lookup cache's state and its invalidation.
#include "py/classcache.h"

#include <string.h>

kel_class_cache_t kel_class_cache;

void kel_class_cache_init(void) {
    memset(&kel_class_cache, 0, sizeof(kel_class_cache));
    kel_class_cache.version = 1;
    kel_class_cache.epoch = 1;
}

void kel_class_cache_invalidate(void) {
    ++kel_class_cache.epoch;
    if (++kel_class_cache.version == 0) {
        // The version wrapped: old entries could look current again.
        memset(kel_class_cache.entries, 0, sizeof(kel_class_cache.entries));
        kel_class_cache.version = 1;
    }
}
