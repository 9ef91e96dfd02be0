// Memory outside the collected heap: one TLSF pool over the board's free RAM,
// from the end of the image's static data to the end of RAM, with the
// system allocator as the fallback when the pool cannot serve a request.
#include "supervisor/shared/port_heap.h"

#include <stdint.h>
#include <string.h>

#include <zephyr/board_rpi_pico2.h>
#include <zephyr/linker/linker-defs.h>
#include <zephyr/logging/log.h>

#include "lib/tlsf/tlsf.h"
#include "py/fault.h"
#include "supervisor/shared/system_malloc.h"

// The set-up report is informational; only the abnormal outcomes show by default.
LOG_MODULE_REGISTER(port_heap, LOG_LEVEL_WRN);

namespace {

// Largest pool the control structure is sized for: the whole of the board's RAM.
constexpr size_t MAX_MANAGED_BYTES = ORRERY_BOARD_RAM_BYTES;
// A region smaller than this is not worth a pool.
constexpr size_t MIN_REGION_BYTES = 1024;
// What heap growth may assume when there is no pool at all.
constexpr size_t NO_POOL_LARGEST_FREE = 0x10000;

tlsf_t heap = nullptr;
pool_t pools = nullptr;
unsigned valid_pool_count = 0;
size_t tlsf_heap_used = 0;
bool initialised = false;
// Bounds of the pool's region, and of the system allocator's arena when that
// arena lies inside the region (then there is no pool).
uintptr_t pool_bottom = 0;
uintptr_t pool_top = 0;
uintptr_t zephyr_malloc_bottom = 0;
uintptr_t zephyr_malloc_top = 0;

void ensure_init() {
    if (!initialised) {
        port_heap_init();
    }
}

// A block handed out by the pool. Decided by the pool's own bounds, so that a
// block the system allocator lent while the pool was full goes back there.
bool in_pool(const void *ptr) {
    uintptr_t p = reinterpret_cast<uintptr_t>(ptr);
    return valid_pool_count > 0 && p >= pool_bottom && p < pool_top;
}

// Frees a block that is not the pool's. Anything that is not the system
// allocator's either is a corrupt pointer, which must not reach an allocator.
void free_elsewhere(void *ptr) {
    KEL_ASSERT(system_malloc_owns(ptr) && "port_heap: pointer outside the region");
    system_free(ptr);
}

void track_largest(void *ptr, size_t size, int used, void *user) {
    (void)ptr;
    size_t *largest = static_cast<size_t *>(user);
    if (!used && size > *largest) {
        *largest = size;
    }
}

} // namespace

void port_heap_init(void) {
    initialised = true;
    heap = nullptr;
    pools = nullptr;
    valid_pool_count = 0;
    tlsf_heap_used = 0;
    zephyr_malloc_bottom = zephyr_malloc_top = 0;

    // Where does the system allocator keep its arena?
    void *probe = system_malloc(32);
    system_free(probe);

    uintptr_t start = (reinterpret_cast<uintptr_t>(_image_ram_end) + 7) & ~uintptr_t(7);
    uintptr_t end = reinterpret_cast<uintptr_t>(__kernel_ram_end);
    size_t size = end > start ? end - start : 0;
    if (size < MIN_REGION_BYTES) {
        LOG_WRN("Skipping region because the linker filled it up.");
        return;
    }
    uintptr_t p = reinterpret_cast<uintptr_t>(probe);
    if (probe != nullptr && p >= start && p < end) {
        zephyr_malloc_bottom = start;
        zephyr_malloc_top = end;
        LOG_WRN("Skipping region because Zephyr malloc is within bounds");
        return;
    }
    LOG_INF("Init heap at %p - %p with size %d", reinterpret_cast<void *>(start),
        reinterpret_cast<void *>(end), static_cast<int>(size));
    heap = tlsf_create_with_pool(reinterpret_cast<void *>(start), size, MAX_MANAGED_BYTES);
    if (heap == nullptr) {
        LOG_ERR("Heap creation failed at %p; trying the next region", reinterpret_cast<void *>(start));
        return;
    }
    pools = tlsf_get_pool(heap);
    pool_bottom = start;
    pool_top = end;
    valid_pool_count = 1;
}

void *port_malloc(size_t size, bool dma_capable) {
    (void)dma_capable; // all RAM of this board is DMA-capable
    ensure_init();
    if (size == 0) {
        return nullptr;
    }
    if (valid_pool_count > 0) {
        void *block = tlsf_malloc(heap, size);
        if (block != nullptr) {
            tlsf_heap_used += tlsf_block_size(block);
            return block;
        }
    }
    return system_malloc(size);
}

void port_free(void *ptr) {
    if (ptr == nullptr) {
        return;
    }
    if (!in_pool(ptr)) {
        free_elsewhere(ptr);
        return;
    }
    size_t size = tlsf_block_size(ptr);
    KEL_ASSERT(size <= tlsf_heap_used && "port_heap: block not in use (double free or corrupt pointer)");
    tlsf_heap_used -= size;
    tlsf_free(heap, ptr);
}

void *port_realloc(void *ptr, size_t size, bool dma_capable) {
    if (ptr == nullptr) {
        return port_malloc(size, dma_capable);
    }
    if (size == 0) {
        port_free(ptr);
        return nullptr;
    }
    if (!in_pool(ptr)) {
        KEL_ASSERT(system_malloc_owns(ptr) && "port_heap: pointer outside the region");
        return system_realloc(ptr, size);
    }
    size_t old_size = tlsf_block_size(ptr);
    void *moved = tlsf_realloc(heap, ptr, size);
    if (moved == nullptr) {
        return nullptr;
    }
    tlsf_heap_used = tlsf_heap_used - old_size + tlsf_block_size(moved);
    return moved;
}

size_t port_heap_get_largest_free_size(void) {
    ensure_init();
    if (valid_pool_count == 0) {
        return NO_POOL_LARGEST_FREE;
    }
    size_t largest = 0;
    tlsf_walk_pool(pools, track_largest, &largest);
    return tlsf_fit_size(heap, largest);
}

size_t port_heap_get_used_size(void) {
    return tlsf_heap_used;
}

size_t port_heap_get_region_size(void) {
    ensure_init();
    return valid_pool_count > 0 ? pool_top - pool_bottom : 0;
}
