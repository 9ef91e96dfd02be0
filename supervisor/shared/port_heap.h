// Memory outside the collected heap: blocks that survive program runs (the
// heap areas themselves, the frame stack, buffers of long-lived records).
#ifndef ORRERY_SUPERVISOR_SHARED_PORT_HEAP_H
#define ORRERY_SUPERVISOR_SHARED_PORT_HEAP_H

#include <stddef.h>

// Sets up the region; the other calls do it themselves on first use.
void port_heap_init(void);
// A block of at least size bytes, 16-byte aligned, or null. The DMA-capable
// flag makes no difference on this board (all RAM is DMA-capable).
void *port_malloc(size_t size, bool dma_capable);
// Gives a block back; null is ignored.
void port_free(void *ptr);
// Resizes a block, moving it when needed; null ptr acts as port_malloc.
// Returns null (the old block intact) when the request cannot be met.
void *port_realloc(void *ptr, size_t size, bool dma_capable);
// The largest request that port_malloc would satisfy right now.
size_t port_heap_get_largest_free_size(void);

#endif  // ORRERY_SUPERVISOR_SHARED_PORT_HEAP_H
