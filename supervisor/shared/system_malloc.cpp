// The board's system allocator: a TLSF pool over a fixed static arena, as the
// C library's malloc arena sits in the image's static data on the board.
#include "supervisor/shared/system_malloc.h"

#include <stdint.h>

#include "lib/tlsf/tlsf.h"

namespace {

alignas(8) uint8_t arena[SYSTEM_MALLOC_ARENA_BYTES];
tlsf_t arena_tlsf = nullptr;

tlsf_t instance() {
    if (arena_tlsf == nullptr) {
        arena_tlsf = tlsf_create_with_pool(arena, sizeof(arena), sizeof(arena));
    }
    return arena_tlsf;
}

} // namespace

void *system_malloc(size_t size) {
    return size == 0 ? nullptr : tlsf_malloc(instance(), size);
}

void system_free(void *ptr) {
    if (ptr != nullptr) {
        tlsf_free(instance(), ptr);
    }
}

void *system_realloc(void *ptr, size_t size) {
    return tlsf_realloc(instance(), ptr, size);
}

bool system_malloc_owns(const void *ptr) {
    const uint8_t *p = static_cast<const uint8_t *>(ptr);
    return p >= arena && p < arena + sizeof(arena);
}
