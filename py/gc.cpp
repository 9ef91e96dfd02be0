// The collected heap: area set-up, block allocation, marking, finalisers,
// sweeping, early freeing and reallocation. The root walk is in gccollect.cpp.
#include "py/gc.h"

#include <stdio.h>
#include <string.h>

#include "py/exception.h"
#include "py/kelconfig.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/state.h"
#include "py/fault.h"
#include "py/port_hooks.h"

namespace {

// Allocation-table states.
constexpr unsigned AT_FREE = 0;
constexpr unsigned AT_HEAD = 1;
constexpr unsigned AT_TAIL = 2;
constexpr unsigned AT_MARK = 3;

// Bit 0 of the lock depth: a collection is running. gc_lock adds 2.
constexpr uint16_t LOCK_COLLECTING = 1;
constexpr uint16_t LOCK_STEP = 2;

constexpr size_t NO_BLOCK = SIZE_MAX;

using area_t = kel_state_mem_area_t;

kel_state_mem_t &mem() {
    return kel_state_ctx.mem;
}

uint16_t &lock_depth() {
    return kel_state_ctx.thread.gc_lock_depth;
}

size_t area_blocks(const area_t *a) {
    return a->gc_alloc_table_byte_len * 4;
}

unsigned atb_get(const area_t *a, size_t block) {
    return (a->gc_alloc_table_start[block >> 2] >> ((block & 3) * 2)) & 3;
}

void atb_set(area_t *a, size_t block, unsigned state) {
    uint8_t &b = a->gc_alloc_table_start[block >> 2];
    unsigned shift = (block & 3) * 2;
    b = (uint8_t)((b & ~(3u << shift)) | (state << shift));
}

bool bit_get(const uint8_t *table, size_t block) {
    return (table[block >> 3] >> (block & 7)) & 1;
}

void bit_put(uint8_t *table, size_t block, bool on) {
    uint8_t mask = (uint8_t)(1u << (block & 7));
    table[block >> 3] = on ? (uint8_t)(table[block >> 3] | mask) : (uint8_t)(table[block >> 3] & ~mask);
}

void *block_addr(const area_t *a, size_t block) {
    return a->gc_pool_start + block * GC_BLOCK_BYTES;
}

size_t block_count(size_t n_bytes) {
    return n_bytes / GC_BLOCK_BYTES + (n_bytes % GC_BLOCK_BYTES != 0);
}

// The area whose pool holds p, or null.
area_t *area_of(const void *p) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    for (area_t *a = &mem().area; a != nullptr; a = a->next) {
        if (b >= a->gc_pool_start && b < a->gc_pool_end) {
            return a;
        }
    }
    return nullptr;
}

// The area and block of a word that addresses the first byte of a block, or null.
area_t *block_of_word(uintptr_t word, size_t *block) {
    if ((word & (GC_BLOCK_BYTES - 1)) != 0) {
        return nullptr;
    }
    area_t *a = area_of(reinterpret_cast<const void *>(word));
    if (a != nullptr) {
        *block = (word - reinterpret_cast<uintptr_t>(a->gc_pool_start)) / GC_BLOCK_BYTES;
    }
    return a;
}

// One past the last block of the allocation whose head is block.
size_t alloc_end(const area_t *a, size_t block) {
    size_t n = area_blocks(a);
    size_t end = block + 1;
    while (end < n && atb_get(a, end) == AT_TAIL) {
        end++;
    }
    return end;
}

// Lays an area out over [start, end): tables at start, pool at the end.
void setup_area(area_t *a, uint8_t *start, uint8_t *end) {
    end = reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(end) & ~uintptr_t(GC_BLOCK_BYTES - 1));
    size_t len = end > start ? (size_t)(end - start) : 0;
    // Each ATB byte costs itself, half a byte of each bit table and 64 pool bytes.
    size_t atb_len = len > 0 ? (len - 1) / 66 : 0;
    // The bit tables round up; for an odd table length that byte may be missing.
    while (atb_len > 0 && (atb_len + 1) + 2 * ((atb_len + 1) / 2) > len - 64 * atb_len) {
        atb_len--;
    }
    size_t bit_len = (4 * atb_len + 7) / 8;
    a->next = nullptr;
    a->gc_alloc_table_start = start;
    a->gc_alloc_table_byte_len = atb_len;
    a->gc_finaliser_table_start = start + atb_len + 1;
    a->gc_collect_table_start = a->gc_finaliser_table_start + bit_len;
    a->gc_pool_start = end - 64 * atb_len;
    a->gc_pool_end = end;
    a->gc_last_free_atb_index = 0;
    a->gc_last_used_block = 0;
    KEL_ASSERT(a->gc_pool_start >= a->gc_collect_table_start + bit_len && "gc: area tables overlap the pool");
    memset(start, 0, (size_t)(a->gc_collect_table_start + bit_len - start));
}

// True when no run of n free blocks can start among the 16 blocks of four
// table bytes w (block k in bits 2k, 2k+1), given that no run reaches into
// them from below: none is free, or, for n > 1, no two adjacent ones are and
// the last one is not (a run crossing into the next bytes starts there).
inline bool word_has_no_start(uint32_t w, size_t n) {
    uint32_t free_bits = ~(w | (w >> 1)) & 0x55555555u;
    if (n == 1) {
        return free_bits == 0;
    }
    return (free_bits & (free_bits >> 2)) == 0 && (free_bits & 0x40000000u) == 0;
}

// First block of a run of n free blocks in a, searching from its hint.
// Four table bytes where no run can start are passed over at once.
size_t find_free_run(const area_t *a, size_t n) {
    const uint8_t *atb = a->gc_alloc_table_start;
    size_t len = a->gc_alloc_table_byte_len;
    size_t count = 0;
    for (size_t i = a->gc_last_free_atb_index; i < len; i++) {
        if (count == 0) {
            while (i + 4 <= len) {
                uint32_t w;
                memcpy(&w, atb + i, sizeof(w));
                if (!word_has_no_start(w, n)) {
                    break;
                }
                i += 4;
            }
            if (i >= len) {
                break;
            }
        }
        unsigned byte = atb[i];
        if (byte == 0 && count + 4 < n) {
            count += 4;
            continue;
        }
        for (unsigned j = 0; j < 4; j++, byte >>= 2) {
            if ((byte & 3) != AT_FREE) {
                count = 0;
            } else if (++count == n) {
                return i * 4 + j + 1 - n;
            }
        }
    }
    return NO_BLOCK;
}

// Turns n free blocks from start into one zeroed allocation.
void *claim(area_t *a, size_t start, size_t n, unsigned flags) {
    size_t last = start + n - 1;
    if (n == 1) {
        mem().gc_last_free_area = a;
        a->gc_last_free_atb_index = (last + 1) / 4;
    }
    if (last > a->gc_last_used_block) {
        a->gc_last_used_block = last;
    }
    atb_set(a, start, AT_HEAD);
    for (size_t b = start + 1; b <= last; b++) {
        atb_set(a, b, AT_TAIL);
    }
    void *p = block_addr(a, start);
    memset(p, 0, n * GC_BLOCK_BYTES);
    bit_put(a->gc_finaliser_table_start, start, (flags & GC_ALLOC_FLAG_HAS_FINALISER) != 0);
    bit_put(a->gc_collect_table_start, start, (flags & GC_ALLOC_FLAG_DO_NOT_COLLECT) == 0);
    return p;
}

void *search_areas(size_t n, unsigned flags) {
    for (area_t *a = mem().gc_last_free_area; a != nullptr; a = a->next) {
        size_t start = find_free_run(a, n);
        if (start != NO_BLOCK) {
            return claim(a, start, n, flags);
        }
    }
    return nullptr;
}

size_t total_blocks() {
    size_t total = 0;
    for (const area_t *a = &mem().area; a != nullptr; a = a->next) {
        total += area_blocks(a);
    }
    return total;
}

// Borrows a new area that holds at least n blocks and roughly doubles the heap.
bool grow_heap(size_t n) {
    size_t need = compute_heap_size(n);
    size_t avail = gc_get_max_new_split();
    if (need > avail) {
        return false;
    }
    size_t size = compute_heap_size(total_blocks());
    if (size < need) {
        size = need;
    }
    if (size > avail) {
        size = avail;
    }
    uint8_t *p = static_cast<uint8_t *>(port_malloc(size, false));
    if (p == nullptr) {
        return false;
    }
    gc_add(p, p + size);
    return true;
}

// Depth-first trace from a marked block, with the fixed stack of the state
// record; when it is full, further blocks are only marked and a rescan pass
// (overflow recovery) picks them up.
void gc_mark_subtree(area_t *a, size_t block) {
    kel_state_mem_t &m = mem();
    size_t sp = 0;
    for (;;) {
        size_t end = alloc_end(a, block);
        if (bit_get(a->gc_collect_table_start, block)) {
            const uintptr_t *words = static_cast<const uintptr_t *>(block_addr(a, block));
            size_t n_words = (end - block) * (GC_BLOCK_BYTES / sizeof(uintptr_t));
            for (size_t i = 0; i < n_words; i++) {
                size_t b;
                area_t *wa = block_of_word(words[i], &b);
                if (wa != nullptr && atb_get(wa, b) == AT_HEAD) {
                    atb_set(wa, b, AT_MARK);
                    if (sp < GC_MARK_STACK_ENTRIES) {
                        m.gc_block_stack[sp] = b;
                        m.gc_area_stack[sp] = wa;
                        sp++;
                    } else {
                        m.gc_stack_overflow = 1;
                    }
                }
            }
        }
        if (sp == 0) {
            return;
        }
        sp--;
        block = m.gc_block_stack[sp];
        a = m.gc_area_stack[sp];
    }
}

// Marks one candidate root word.
void mark_root_word(uintptr_t word) {
    size_t block;
    area_t *a = block_of_word(word, &block);
    if (a != nullptr && atb_get(a, block) == AT_HEAD) {
        atb_set(a, block, AT_MARK);
        gc_mark_subtree(a, block);
    }
}

// Rescans every marked block until a pass ends without overflowing the stack.
void recover_overflow() {
    kel_state_mem_t &m = mem();
    while (m.gc_stack_overflow) {
        m.gc_stack_overflow = 0;
        for (area_t *a = &m.area; a != nullptr; a = a->next) {
            size_t n = area_blocks(a);
            for (size_t b = 0; b < n; b++) {
                if (atb_get(a, b) == AT_MARK) {
                    gc_mark_subtree(a, b);
                }
            }
        }
    }
}

// Calls the __del__ of an unreachable object; a lookup or call that raises is
// printed and ignored, so the collection always completes.
KEL_NOINLINE void call_finaliser(void *obj) {
    kel_obj_t self = KEL_OBJ_FROM_PTR(obj);
    kel_obj_t dest[2] = {KEL_OBJ_NULL, KEL_OBJ_NULL};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kel_load_method_maybe(self, KEL_QSTR___del__, dest);
        nlr_pop();
    } else {
        kel_obj_print_exception(&kel_plat_print, KEL_OBJ_FROM_PTR(nlr.ret_val));
        return;
    }
    if (dest[0] != KEL_OBJ_NULL) {
        // A method comes with self in dest[1]; a plain attribute gets the object.
        kel_call_function_1_protected(dest[0], dest[1] != KEL_OBJ_NULL ? dest[1] : self);
    }
}

void run_finalisers() {
    for (area_t *a = &mem().area; a != nullptr; a = a->next) {
        size_t last = a->gc_last_used_block;
        const uint8_t *ftb = a->gc_finaliser_table_start;
        for (size_t b = 0; b <= last && b < area_blocks(a); b++) {
            if ((b & 7) == 0 && ftb[b >> 3] == 0) {
                b += 7; // eight blocks without a finaliser
                continue;
            }
            if (!bit_get(ftb, b) || atb_get(a, b) != AT_HEAD) {
                continue;
            }
            bit_put(a->gc_finaliser_table_start, b, false);
            void *obj = block_addr(a, b);
            if (*static_cast<void **>(obj) != nullptr) {
                call_finaliser(obj);
            }
        }
    }
}

// Frees unmarked allocations, unmarks the rest, gives empty added areas back.
void sweep() {
    kel_state_mem_t &m = mem();
    area_t *prev = nullptr;
    area_t *a = &m.area;
    while (a != nullptr) {
        area_t *next = a->next;
        size_t n = area_blocks(a);
        size_t last = a->gc_last_used_block;
        bool freeing = false;
        bool kept = false;
        size_t last_kept = 0;
        uint8_t *atb = a->gc_alloc_table_start;
        for (size_t b = 0; b <= last && b < n; b++) {
            // Whole table bytes first: four free blocks, or four tails kept or
            // freed together.
            if ((b & 3) == 0 && b + 3 <= last) {
                uint8_t byte = atb[b >> 2];
                if (byte == 0) {
                    freeing = false;
                    b += 3;
                    continue;
                }
                if (byte == 0xaa) {
                    if (freeing) {
                        atb[b >> 2] = 0;
                    } else {
                        last_kept = b + 3;
                    }
                    b += 3;
                    continue;
                }
            }
            switch (atb_get(a, b)) {
                case AT_HEAD:
                    atb_set(a, b, AT_FREE);
                    freeing = true;
                    break;
                case AT_TAIL:
                    if (freeing) {
                        atb_set(a, b, AT_FREE);
                    } else {
                        last_kept = b;
                    }
                    break;
                case AT_MARK:
                    atb_set(a, b, AT_HEAD);
                    freeing = false;
                    kept = true;
                    last_kept = b;
                    break;
                default:
                    break;
            }
        }
        a->gc_last_used_block = last_kept;
        a->gc_last_free_atb_index = 0;
        if (!kept && prev != nullptr) {
            prev->next = next;
            port_free(a);
        } else {
            prev = a;
        }
        a = next;
    }
    m.gc_last_free_area = &m.area;
}

// Frees the blocks [from, end of the allocation) and lowers the search hints.
void free_run(area_t *a, size_t from) {
    size_t n = area_blocks(a);
    atb_set(a, from, AT_FREE);
    for (size_t b = from + 1; b < n && atb_get(a, b) == AT_TAIL; b++) {
        atb_set(a, b, AT_FREE);
    }
    mem().gc_last_free_area = &mem().area;
    if (from / 4 < a->gc_last_free_atb_index) {
        a->gc_last_free_atb_index = from / 4;
    }
}

// The area and block of a pointer that addresses a head block, or null.
area_t *head_of(const void *ptr, size_t *block) {
    area_t *a = block_of_word(reinterpret_cast<uintptr_t>(ptr), block);
    if (a == nullptr) {
        return nullptr;
    }
    unsigned state = atb_get(a, *block);
    if (state != AT_HEAD && !(state == AT_MARK && (lock_depth() & LOCK_COLLECTING))) {
        return nullptr;
    }
    return a;
}

// The text gc_verify returns, naming the fault and where it was found.
char verify_text[112];

const char *verify_fault(const char *what, size_t area, size_t block) {
    snprintf(verify_text, sizeof(verify_text), "gc: %s (area %u, block %u)", what, (unsigned)area,
        (unsigned)block);
    return verify_text;
}

// True if the area list runs into a cycle (two walkers, one twice as fast).
bool area_list_loops() {
    const area_t *slow = &mem().area;
    const area_t *fast = slow;
    while (fast != nullptr && fast->next != nullptr) {
        slow = slow->next;
        fast = fast->next->next;
        if (slow == fast) {
            return true;
        }
    }
    return false;
}

// Checks one area's layout and tables. free_forbidden: the area lies before
// gc_last_free_area, where the allocator no longer looks for free blocks.
const char *verify_area(const area_t *a, size_t index, bool collecting, bool free_forbidden) {
    size_t n = area_blocks(a);
    size_t bit_len = (n + 7) / 8;
    const uint8_t *atb = a->gc_alloc_table_start;
    if (a->gc_finaliser_table_start != atb + a->gc_alloc_table_byte_len + 1 ||
        a->gc_collect_table_start != a->gc_finaliser_table_start + bit_len ||
        a->gc_pool_start < a->gc_collect_table_start + bit_len ||
        (size_t)(a->gc_pool_end - a->gc_pool_start) != n * GC_BLOCK_BYTES ||
        reinterpret_cast<uintptr_t>(a->gc_pool_start) % GC_BLOCK_BYTES != 0) {
        return verify_fault("area tables and pool out of place", index, 0);
    }
    if (atb[a->gc_alloc_table_byte_len] != 0) {
        return verify_fault("spare allocation-table byte not zero", index, n);
    }
    if (a->gc_last_free_atb_index > a->gc_alloc_table_byte_len || (n > 0 && a->gc_last_used_block >= n)) {
        return verify_fault("search hint out of range", index, a->gc_last_used_block);
    }
    unsigned prev = AT_FREE;
    for (size_t b = 0; b < n; b++) {
        unsigned state = atb_get(a, b);
        if (state == AT_TAIL && prev == AT_FREE) {
            return verify_fault("tail block without a head", index, b);
        }
        if (state == AT_MARK && !collecting) {
            return verify_fault("marked block outside a collection", index, b);
        }
        if (state != AT_FREE && b > a->gc_last_used_block) {
            return verify_fault("block in use above gc_last_used_block", index, b);
        }
        if (state == AT_FREE && b < 4 * a->gc_last_free_atb_index) {
            return verify_fault("free block below gc_last_free_atb_index", index, b);
        }
        if (state == AT_FREE && free_forbidden) {
            return verify_fault("free block in an area before gc_last_free_area", index, b);
        }
        if (bit_get(a->gc_finaliser_table_start, b) && state != AT_HEAD && state != AT_MARK) {
            return verify_fault("finaliser bit on a block that is not a head", index, b);
        }
        prev = state;
    }
    return nullptr;
}

// True if the pools of two different areas overlap.
bool areas_overlap() {
    for (const area_t *a = &mem().area; a != nullptr; a = a->next) {
        for (const area_t *b = a->next; b != nullptr; b = b->next) {
            if (a->gc_pool_start < b->gc_pool_end && b->gc_pool_start < a->gc_pool_end) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

const char *gc_verify(void) {
    kel_state_mem_t &m = mem();
    if (m.area.gc_pool_start == nullptr) {
        return nullptr; // no heap
    }
    bool collecting = (lock_depth() & LOCK_COLLECTING) != 0;
    if (m.gc_stack_overflow && !collecting) {
        return "gc: mark-stack overflow flag set outside a collection";
    }
    if (area_list_loops()) {
        return "gc: the area list loops";
    }
    if (areas_overlap()) {
        return "gc: two areas overlap";
    }
    const area_t *hint = &m.area;
    while (hint != nullptr && hint != m.gc_last_free_area) {
        hint = hint->next;
    }
    if (hint == nullptr) {
        return "gc: gc_last_free_area is not an area of the heap";
    }
    bool before_hint = true;
    size_t index = 0;
    for (const area_t *a = &m.area; a != nullptr; a = a->next, index++) {
        before_hint = before_hint && a != hint;
        if (const char *fault = verify_area(a, index, collecting, before_hint)) {
            return fault;
        }
    }
    return nullptr;
}

size_t compute_heap_size(size_t n_blocks) {
    if (n_blocks > (SIZE_MAX - 1024) / GC_BLOCK_BYTES) {
        return SIZE_MAX;
    }
    size_t b = (n_blocks + 3) & ~size_t(3);
    size_t size = GC_BLOCK_BYTES * b + b / 4 + 2 * ((b + 7) / 8) + 68;
    return size & ~size_t(GC_BLOCK_BYTES - 1);
}

void gc_init(void *start, void *end) {
    kel_state_mem_t &m = mem();
    setup_area(&m.area, static_cast<uint8_t *>(start), static_cast<uint8_t *>(end));
    lock_depth() = 0;
    m.gc_stack_overflow = 0;
    m.gc_last_free_area = &m.area;
    m.gc_auto_collect_enabled = 1;
    m.gc_alloc_budget = area_blocks(&m.area) / KEL_GC_COLLECT_SHARE;
}

void gc_add(void *start, void *end) {
    area_t *a = static_cast<area_t *>(start);
    setup_area(a, static_cast<uint8_t *>(start) + sizeof(area_t), static_cast<uint8_t *>(end));
    area_t *tail = &mem().area;
    while (tail->next != nullptr) {
        tail = tail->next;
    }
    tail->next = a;
}

void gc_deinit(void) {
    kel_state_mem_t &m = mem();
    if (m.area.gc_pool_start == nullptr) {
        return;
    }
    KEL_ASSERT(!(lock_depth() & LOCK_COLLECTING) && "gc: deinit during a collection");
    // A run that damaged the tables is an internal fault: stop rather than run
    // finalisers and free over them. One pass over the tables, as the sweep.
    if (const char *fault = gc_verify()) {
        port_fatal_error(fault);
    }
    // Nothing is marked, so every finaliser runs and every block is freed.
    lock_depth() = LOCK_COLLECTING;
    run_finalisers();
    sweep();
    lock_depth() = 0;
    memset(&m.area, 0, sizeof(m.area));
    // Allocating between runs is as wrong as before the first run.
    m.gc_last_free_area = nullptr;
}

bool gc_alloc_possible(void) {
    return mem().area.gc_pool_start != nullptr;
}

void *gc_alloc(size_t n_bytes, unsigned int alloc_flags) {
    size_t n = block_count(n_bytes);
    if (n == 0 || lock_depth() != 0) {
        return nullptr;
    }
    kel_state_mem_t &m = mem();
    if (m.gc_last_free_area == nullptr) {
        reset_into_safe_mode(SAFE_MODE_GC_ALLOC_OUTSIDE_VM);
    }
    bool collected = !m.gc_auto_collect_enabled;
    bool added = false;
#if KEL_GC_STRESS
    gc_collect();
    collected = true;
#else
    // Collect once the budget is spent, before the heap is full: short-lived
    // blocks are then reclaimed and reused near the bottom of the heap, where
    // the search starts, instead of scattering the survivors over every area
    // and leaving no long free run between them.
    if (!collected && m.gc_alloc_budget < n) {
        gc_collect();
        collected = true;
    }
#endif
    for (;;) {
        void *p = search_areas(n, alloc_flags);
        if (p != nullptr) {
            m.gc_alloc_budget = m.gc_alloc_budget > n ? m.gc_alloc_budget - n : 0;
            return p;
        }
        if (!collected) {
            gc_collect();
            collected = true;
            continue;
        }
        if (added || !grow_heap(n)) {
            return nullptr;
        }
        added = true;
    }
}

void gc_free(void *ptr) {
    if (ptr == nullptr || lock_depth() > LOCK_COLLECTING) {
        return;
    }
    size_t block;
    area_t *a = head_of(ptr, &block);
    KEL_ASSERT(a != nullptr && "gc: free of a pointer that is not a heap block");
    bit_put(a->gc_finaliser_table_start, block, false);
    free_run(a, block);
}

size_t gc_nbytes(const void *ptr) {
    size_t block;
    area_t *a = block_of_word(reinterpret_cast<uintptr_t>(ptr), &block);
    if (a == nullptr) {
        return 0;
    }
    unsigned state = atb_get(a, block);
    if (state != AT_HEAD && state != AT_MARK) {
        return 0;
    }
    return (alloc_end(a, block) - block) * GC_BLOCK_BYTES;
}

void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move) {
    if (ptr == nullptr) {
        return gc_alloc(n_bytes, 0);
    }
    if (n_bytes == 0) {
        gc_free(ptr);
        return nullptr;
    }
    if (lock_depth() != 0) {
        return nullptr;
    }
    size_t block;
    area_t *a = head_of(ptr, &block);
    KEL_ASSERT(a != nullptr && "gc: realloc of a pointer that is not a heap block");
    size_t want = block_count(n_bytes);
    size_t have = alloc_end(a, block) - block;
    if (want == have) {
        return ptr;
    }
    if (want < have) {
        free_run(a, block + want);
        return ptr;
    }
#if KEL_GC_STRESS
    gc_collect();
#endif
    // Free blocks right after the allocation, as many as the growth needs.
    size_t n = area_blocks(a);
    size_t end = block + have;
    size_t free_after = 0;
    while (have + free_after < want && end + free_after < n && atb_get(a, end + free_after) == AT_FREE) {
        free_after++;
    }
    if (have + free_after >= want) {
        for (size_t b = end; b < block + want; b++) {
            atb_set(a, b, AT_TAIL);
        }
        if (block + want - 1 > a->gc_last_used_block) {
            a->gc_last_used_block = block + want - 1;
        }
        memset(block_addr(a, end), 0, (want - have) * GC_BLOCK_BYTES);
        return ptr;
    }
    if (!allow_move) {
        return nullptr;
    }
    unsigned flags = (bit_get(a->gc_finaliser_table_start, block) ? GC_ALLOC_FLAG_HAS_FINALISER : 0) |
        (bit_get(a->gc_collect_table_start, block) ? 0 : GC_ALLOC_FLAG_DO_NOT_COLLECT);
    void *moved = gc_alloc(n_bytes, flags);
    if (moved == nullptr) {
        return nullptr;
    }
    memcpy(moved, ptr, have * GC_BLOCK_BYTES);
    gc_free(ptr);
    return moved;
}

void gc_collect_start(void) {
    KEL_ASSERT(!(lock_depth() & LOCK_COLLECTING) && "gc: collection started inside a collection");
    lock_depth() |= LOCK_COLLECTING;
    mem().gc_stack_overflow = 0;
}

__attribute__((no_sanitize_address)) void gc_collect_root(void **ptrs, size_t count) {
    // The words may be machine-stack slots that the address checker guards.
    for (size_t i = 0; i < count; i++) {
        mark_root_word(reinterpret_cast<uintptr_t>(ptrs[i]));
    }
}

void gc_collect_ptr(void *ptr) {
    mark_root_word(reinterpret_cast<uintptr_t>(ptr));
}

void gc_collect_end(void) {
    recover_overflow();
    run_finalisers();
    sweep();
    mem().gc_alloc_budget = total_blocks() / KEL_GC_COLLECT_SHARE;
    lock_depth() &= (uint16_t)~LOCK_COLLECTING;
}

bool gc_ptr_on_heap(const void *ptr) {
    return area_of(ptr) != nullptr;
}

bool gc_is_locked(void) {
    return lock_depth() != 0;
}

void gc_lock(void) {
    lock_depth() += LOCK_STEP;
}

void gc_unlock(void) {
    KEL_ASSERT(lock_depth() >= LOCK_STEP && "gc: unlock without a matching lock");
    lock_depth() -= LOCK_STEP;
}

size_t gc_get_max_new_split(void) {
    return port_heap_get_largest_free_size();
}

void gc_info(gc_info_t *info) {
    memset(info, 0, sizeof(*info));
    for (const area_t *a = &mem().area; a != nullptr; a = a->next) {
        size_t n = area_blocks(a);
        info->total += (size_t)(a->gc_pool_end - a->gc_pool_start);
        size_t free_run_len = 0;
        size_t alloc_len = 0;
        for (size_t b = 0; b <= n; b++) {
            unsigned state = b < n ? atb_get(a, b) : AT_FREE;
            if (state != AT_TAIL && alloc_len > 0) {
                info->num_1block += alloc_len == 1;
                info->num_2block += alloc_len == 2;
                if (alloc_len > info->max_block) {
                    info->max_block = alloc_len;
                }
                alloc_len = 0;
            }
            if (b == n) {
                break;
            }
            if (state == AT_FREE) {
                info->free += GC_BLOCK_BYTES;
                if (++free_run_len > info->max_free) {
                    info->max_free = free_run_len;
                }
                continue;
            }
            free_run_len = 0;
            info->used += GC_BLOCK_BYTES;
            alloc_len++;
        }
    }
    info->max_new_split = gc_get_max_new_split();
}
