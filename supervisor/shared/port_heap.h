// Memory outside the collected heap: blocks that survive program runs (the
// heap areas themselves, the frame stack, traceback text, next-code requests,
// buffers of long-lived drivers). One TLSF pool over the board's free RAM.
#ifndef ORRERY_SUPERVISOR_SHARED_PORT_HEAP_H
#define ORRERY_SUPERVISOR_SHARED_PORT_HEAP_H

#include <stddef.h>

// port_malloc, port_free, port_realloc and port_heap_get_largest_free_size
// are declared with the core's hooks.
#include "py/port_hooks.h"

// Creates the pool over the free RAM region (start-up; the other calls do it
// on first use). Calling it again starts over with an empty pool.
void port_heap_init(void);
// Bytes handed out from the pool, counted by block size.
size_t port_heap_get_used_size(void);
// Bytes of the region the pool was made over (0 without a pool).
size_t port_heap_get_region_size(void);

#endif // ORRERY_SUPERVISOR_SHARED_PORT_HEAP_H
