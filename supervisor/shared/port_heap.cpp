// Stand-in allocator for memory outside the heap: first fit over one fixed
// 520 KiB region, with an address-ordered free list that merges neighbours.
// Every block starts with a 16-byte header, so user memory is 16-aligned.
#include "supervisor/shared/port_heap.h"

#include <stdint.h>
#include <string.h>

#include "supervisor/shared/safe_mode.h"

namespace {

constexpr size_t REGION_BYTES = 520 * 1024;
constexpr size_t HEADER_BYTES = 16;
constexpr uint32_t MAGIC_USED = 0x55534544;
constexpr uint32_t MAGIC_FREE = 0x46524545;

struct block_t {
    size_t size;     // bytes of the whole block, header included; multiple of 16
    uint32_t magic;  // MAGIC_USED or MAGIC_FREE
    block_t *next_free;
    uint32_t reserved;
};
static_assert(sizeof(block_t) == HEADER_BYTES);

alignas(16) uint8_t region[REGION_BYTES];
block_t *free_head = nullptr;
bool initialised = false;

void ensure_init() {
    if (initialised) {
        return;
    }
    initialised = true;
    free_head = reinterpret_cast<block_t *>(region);
    free_head->size = REGION_BYTES;
    free_head->magic = MAGIC_FREE;
    free_head->next_free = nullptr;
}

// Bytes of a block holding size user bytes; 0 when that cannot fit at all.
size_t block_bytes_for(size_t size) {
    if (size == 0 || size > REGION_BYTES - HEADER_BYTES) {
        return 0;
    }
    return HEADER_BYTES + ((size + 15) & ~size_t(15));
}

uint8_t *end_of(block_t *b) {
    return reinterpret_cast<uint8_t *>(b) + b->size;
}

block_t *header_of(void *ptr) {
    uint8_t *p = static_cast<uint8_t *>(ptr);
    if (p < region + HEADER_BYTES || p >= region + REGION_BYTES ||
        (reinterpret_cast<uintptr_t>(p) & 15) != 0) {
        port_fatal_error("port_heap: pointer outside the region");
    }
    block_t *b = reinterpret_cast<block_t *>(p - HEADER_BYTES);
    if (b->magic != MAGIC_USED) {
        port_fatal_error("port_heap: block not in use (double free or corrupt pointer)");
    }
    return b;
}

// Splits the tail beyond want bytes off a used block and frees it.
void trim(block_t *b, size_t want);

// Inserts a block into the address-ordered free list, merging neighbours.
void insert_free(block_t *b) {
    b->magic = MAGIC_FREE;
    block_t *prev = nullptr;
    block_t *cur = free_head;
    while (cur != nullptr && cur < b) {
        prev = cur;
        cur = cur->next_free;
    }
    b->next_free = cur;
    if (cur != nullptr && end_of(b) == reinterpret_cast<uint8_t *>(cur)) {
        b->size += cur->size;
        b->next_free = cur->next_free;
        cur->magic = 0;
    }
    if (prev != nullptr) {
        prev->next_free = b;
        if (end_of(prev) == reinterpret_cast<uint8_t *>(b)) {
            prev->size += b->size;
            prev->next_free = b->next_free;
            b->magic = 0;
        }
    } else {
        free_head = b;
    }
}

void trim(block_t *b, size_t want) {
    if (b->size - want >= HEADER_BYTES * 2) {
        block_t *rest = reinterpret_cast<block_t *>(reinterpret_cast<uint8_t *>(b) + want);
        rest->size = b->size - want;
        b->size = want;
        insert_free(rest);
    }
}

}  // namespace

void port_heap_init(void) {
    ensure_init();
}

void *port_malloc(size_t size, bool dma_capable) {
    (void)dma_capable;
    ensure_init();
    size_t want = block_bytes_for(size);
    if (want == 0) {
        return nullptr;
    }
    block_t *prev = nullptr;
    for (block_t *b = free_head; b != nullptr; prev = b, b = b->next_free) {
        if (b->size < want) {
            continue;
        }
        if (prev != nullptr) {
            prev->next_free = b->next_free;
        } else {
            free_head = b->next_free;
        }
        b->magic = MAGIC_USED;
        b->next_free = nullptr;
        trim(b, want);
        return reinterpret_cast<uint8_t *>(b) + HEADER_BYTES;
    }
    return nullptr;
}

void port_free(void *ptr) {
    if (ptr == nullptr) {
        return;
    }
    insert_free(header_of(ptr));
}

void *port_realloc(void *ptr, size_t size, bool dma_capable) {
    if (ptr == nullptr) {
        return port_malloc(size, dma_capable);
    }
    block_t *b = header_of(ptr);
    if (size == 0) {
        port_free(ptr);
        return nullptr;
    }
    size_t want = block_bytes_for(size);
    if (want == 0) {
        return nullptr;
    }
    if (want <= b->size) {
        trim(b, want);
        return ptr;
    }
    // Grow in place when the next block is free and large enough.
    block_t *prev = nullptr;
    for (block_t *f = free_head; f != nullptr && f <= reinterpret_cast<block_t *>(end_of(b));
         prev = f, f = f->next_free) {
        if (reinterpret_cast<uint8_t *>(f) == end_of(b) && b->size + f->size >= want) {
            if (prev != nullptr) {
                prev->next_free = f->next_free;
            } else {
                free_head = f->next_free;
            }
            b->size += f->size;
            f->magic = 0;
            trim(b, want);
            return ptr;
        }
    }
    void *moved = port_malloc(size, dma_capable);
    if (moved == nullptr) {
        return nullptr;
    }
    memcpy(moved, ptr, b->size - HEADER_BYTES);
    port_free(ptr);
    return moved;
}

size_t port_heap_get_largest_free_size(void) {
    ensure_init();
    size_t largest = 0;
    for (block_t *b = free_head; b != nullptr; b = b->next_free) {
        if (b->size - HEADER_BYTES > largest) {
            largest = b->size - HEADER_BYTES;
        }
    }
    return largest;
}
