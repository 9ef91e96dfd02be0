// Memory outside the collected heap: blocks that survive program runs (the
// heap areas themselves, the frame stack, traceback text, next-code requests,
// buffers of long-lived drivers). One TLSF pool over the board's free RAM.
#ifndef ORRERY_SUPERVISOR_SHARED_PORT_HEAP_H
#define ORRERY_SUPERVISOR_SHARED_PORT_HEAP_H

#include <stddef.h>

// Creates the pool over the free RAM region (start-up; the other calls do it
// on first use). Calling it again starts over with an empty pool.
void port_heap_init(void);
// A block of at least size bytes, 8-byte aligned, or null (also for size 0).
// Falls back to the system allocator when the pool cannot serve it. The
// DMA-capable flag makes no difference on this board (all RAM is DMA-capable).
void *port_malloc(size_t size, bool dma_capable);
// Gives a block back; null is ignored. A pointer that neither allocator
// handed out stops the firmware (port_fatal_error).
void port_free(void *ptr);
// Resizes a block, moving it when needed; null ptr acts as port_malloc, size 0
// frees. Returns null (the old block intact) when the request cannot be met.
void *port_realloc(void *ptr, size_t size, bool dma_capable);
// The largest request that is guaranteed to succeed right now (65536 when
// there is no pool).
size_t port_heap_get_largest_free_size(void);
// Bytes handed out from the pool, counted by block size.
size_t port_heap_get_used_size(void);
// Bytes of the region the pool was made over (0 without a pool).
size_t port_heap_get_region_size(void);

#endif  // ORRERY_SUPERVISOR_SHARED_PORT_HEAP_H
