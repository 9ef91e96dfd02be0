// The board's system allocator (the C library's malloc arena): a small fixed
// arena inside the image's static data. The outside-heap allocator falls back
// to it; nothing else in the firmware should need it.
#ifndef ORRERY_SUPERVISOR_SHARED_SYSTEM_MALLOC_H
#define ORRERY_SUPERVISOR_SHARED_SYSTEM_MALLOC_H

#include <stddef.h>

// Bytes of the arena (static data of the image, so counted in the board's RAM).
constexpr size_t SYSTEM_MALLOC_ARENA_BYTES = 8192;

// A block of at least size bytes, 8-byte aligned, or null when the arena is full.
void *system_malloc(size_t size);
// Gives a block back; null is ignored.
void system_free(void *ptr);
// Resizes a block (null acts as system_malloc); null when it cannot, the old block intact.
void *system_realloc(void *ptr, size_t size);
// True when ptr lies inside the arena.
bool system_malloc_owns(const void *ptr);

#endif // ORRERY_SUPERVISOR_SHARED_SYSTEM_MALLOC_H
