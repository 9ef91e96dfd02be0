// Two-level segregated-fit allocator: O(1) malloc/free over caller-supplied
// memory pools, used for the memory the firmware keeps outside the collected heap.
//
// Every call runs in constant time: free blocks sit in size-class lists
// indexed by a first level (floor(log2(size))) and a second level (32 linear
// subdivisions of that power of two); two bitmaps and find-first-set locate a
// non-empty class. Freed blocks are merged with free physical neighbours at
// once, so a pool whose blocks are all freed is again one free block.
//
// Payloads are 8-byte aligned and sized in multiples of 8. Nothing here
// reports errors other than by returning null (or 0 / -1 where stated).
#pragma once

#include <cstddef>
#include <cstdint>

using tlsf_t = void *; // an allocator instance (its control structure)
using pool_t = void *; // a pool handle

// Called for each block of a pool, in address order: payload pointer, payload
// size, whether it is in use, and the caller's pointer.
using tlsf_walker = void (*)(void *ptr, size_t size, int used, void *user);

// Bytes the control structure needs for pools of up to max_bytes (0 means
// the largest supported pool).
size_t tlsf_size(size_t max_bytes);
// Alignment of payloads (8).
size_t tlsf_align_size();
// Smallest and largest block payload a pool can hold for this instance.
size_t tlsf_block_size_min();
size_t tlsf_block_size_max(tlsf_t tlsf);
// Bytes of a pool taken by bookkeeping (first block header and end marker).
size_t tlsf_pool_overhead();
// Bytes of header in front of every allocated payload.
size_t tlsf_alloc_overhead();

// Places a control structure at mem (aligned up to 8 if needed) for pools of
// up to max_bytes each (0: no limit beyond the largest supported size).
// Returns null if the memory is too small for it.
tlsf_t tlsf_create(void *mem, size_t max_bytes);
// Control structure at the start of mem, and the rest of the bytes as the
// first pool. Returns null when the memory is too small or the pool would be
// larger than max_bytes.
tlsf_t tlsf_create_with_pool(void *mem, size_t bytes, size_t max_bytes);
void tlsf_destroy(tlsf_t tlsf);
// The pool created by tlsf_create_with_pool.
pool_t tlsf_get_pool(tlsf_t tlsf);

// Adds bytes at mem (aligned inward to 8) as another pool. Null when the
// region is too small or larger than the instance's max_bytes.
pool_t tlsf_add_pool(tlsf_t tlsf, void *mem, size_t bytes);
// Removes a pool whose blocks are all free; -1 (and nothing changes) if any
// block is still in use or the handle is not a pool start, else 0.
int tlsf_remove_pool(tlsf_t tlsf, pool_t pool);

// A block of at least size bytes (size 0 gives a minimum-size block), or null.
void *tlsf_malloc(tlsf_t tlsf, size_t size);
// Like tlsf_malloc, with the payload aligned to align (a power of two).
void *tlsf_memalign(tlsf_t tlsf, size_t align, size_t size);
// Resizes in place when possible, else moves the contents. Null ptr acts as
// malloc; size 0 frees and returns null; on failure returns null and the
// original block is untouched.
void *tlsf_realloc(tlsf_t tlsf, void *ptr, size_t size);
// Frees a block; null is ignored, and so is a block that is already free.
void tlsf_free(tlsf_t tlsf, void *ptr);

// Payload size of an allocated block (0 for null).
size_t tlsf_block_size(void *ptr);
// The largest request that is guaranteed to succeed when a free block of
// `size` payload bytes exists (the first block of its size class).
size_t tlsf_fit_size(tlsf_t tlsf, size_t size);

// Calls walker for every block of the pool (until the end marker).
void tlsf_walk_pool(pool_t pool, tlsf_walker walker, void *user);
// Consistency checks; 0 when everything agrees, a negative count of problems otherwise.
int tlsf_check(tlsf_t tlsf);
int tlsf_check_pool(pool_t pool);

#ifdef TLSF_COUNT_STEPS
// Test builds count elementary list and bitmap operations here.
extern unsigned long tlsf_step_count;
#endif
