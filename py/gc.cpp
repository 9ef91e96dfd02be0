// The collected heap: area set-up, block allocation, marking, finalisers,
// sweeping, early freeing and reallocation. The root walk is in gccollect.cpp.
#include "py/gc.h"

#include <stdio.h>
#include <string.h>

#include "py/exception.h"
#include "py/kelconfig.h"
#include "py/misc.h"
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

// The area whose pool holds p, or null. The first area is tried first.
inline area_t *area_of(const void *p) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    for (area_t *a = &mem().area; a != nullptr; a = a->next) {
        if (b >= a->gc_pool_start && b < a->gc_pool_end) {
            return a;
        }
    }
    return nullptr;
}

// The area and block of a word that addresses the first byte of a block, or null.
inline area_t *block_of_word(uintptr_t word, size_t *block) {
    if ((word & (GC_BLOCK_BYTES - 1)) != 0) {
        return nullptr;
    }
    area_t *a = area_of(reinterpret_cast<const void *>(word));
    if (a != nullptr) {
        *block = (word - reinterpret_cast<uintptr_t>(a->gc_pool_start)) / GC_BLOCK_BYTES;
    }
    return a;
}

// One past the last block of the allocation whose head is block. Whole table
// bytes of four tails are passed over at once.
size_t alloc_end(const area_t *a, size_t block) {
    size_t n = area_blocks(a);
    const uint8_t *atb = a->gc_alloc_table_start;
    size_t end = block + 1;
    while (end < n && (end & 3) != 0 && atb_get(a, end) == AT_TAIL) {
        end++;
    }
    if ((end & 3) == 0) {
        while (end + 4 <= n && atb[end >> 2] == 0xaa) {
            end += 4;
        }
        while (end < n && atb_get(a, end) == AT_TAIL) {
            end++;
        }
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

// First block of one free block (n 1) or of two adjacent ones (n 2) in a,
// searching from table byte first, sixteen blocks (four table bytes) at a
// time: bit 2k of free_bits is set when block k of the word is free. For two
// blocks the words overlap by a byte, so a pair across them is found too.
size_t find_free_one_or_two(const area_t *a, size_t n, size_t first) {
    const uint8_t *atb = a->gc_alloc_table_start;
    size_t len = a->gc_alloc_table_byte_len;
    size_t step = n == 1 ? 4 : 3;
    size_t i = first;
    for (; i + 4 <= len; i += step) {
        uint32_t w;
        memcpy(&w, atb + i, sizeof(w));
        uint32_t free_bits = ~(w | (w >> 1)) & 0x55555555u;
        if (n == 2) {
            free_bits &= free_bits >> 2; // block k and block k + 1 free
        }
        if (free_bits != 0) {
            return i * 4 + (size_t)__builtin_ctz(free_bits) / 2;
        }
    }
    // The last bytes block by block, from the last block of the words above
    // (which may start a pair).
    size_t b = i > first ? i * 4 - 1 : i * 4;
    size_t count = 0;
    for (; b < len * 4; b++) {
        count = atb_get(a, b) == AT_FREE ? count + 1 : 0;
        if (count == n) {
            return b + 1 - n;
        }
    }
    return NO_BLOCK;
}

// First block of a run of n free blocks in a, searching from table byte
// first. Four table bytes where no run can start are passed over at once.
// With longest, also raises *longest to the length of every whole free run
// passed (runs inside one table word, at most 14 blocks, are not counted).
size_t find_free_run(const area_t *a, size_t n, size_t first, size_t *longest = nullptr) {
    if (n <= 2) {
        return find_free_one_or_two(a, n, first);
    }
    // Sixteen blocks per step: a run may end in this word after free blocks
    // counted at the top of the words before (count), lie inside it (up to 16
    // blocks), or begin at its top.
    const uint8_t *atb = a->gc_alloc_table_start;
    size_t len = a->gc_alloc_table_byte_len;
    size_t count = 0;
    size_t i = first;
    for (; i + 4 <= len; i += 4) {
        uint32_t w;
        memcpy(&w, atb + i, sizeof(w));
        uint32_t free_bits = ~(w | (w >> 1)) & 0x55555555u;
        uint32_t used_bits = ~free_bits & 0x55555555u;
        if (used_bits == 0) {
            if (count + 16 >= n) {
                return i * 4 - count;
            }
            count += 16;
            continue;
        }
        size_t low = (size_t)__builtin_ctz(used_bits) / 2;
        if (count + low >= n) {
            return i * 4 - count;
        }
        if (longest != nullptr && count + low > *longest) {
            *longest = count + low;
        }
        if (n <= 16) {
            // Bit 2k of runs: blocks k ... k + have - 1 are all free.
            uint32_t runs = free_bits;
            size_t have = 1;
            while (have < n && runs != 0) {
                size_t step = have < n - have ? have : n - have;
                runs &= runs >> (2 * step);
                have += step;
            }
            if (runs != 0) {
                return i * 4 + (size_t)__builtin_ctz(runs) / 2;
            }
        }
        count = (size_t)__builtin_clz(used_bits) / 2;
    }
    // The last bytes block by block.
    for (size_t b = i * 4; b < len * 4; b++) {
        if (atb_get(a, b) != AT_FREE) {
            if (longest != nullptr && count > *longest) {
                *longest = count;
            }
            count = 0;
            continue;
        }
        if (++count == n) {
            return b + 1 - n;
        }
    }
    if (longest != nullptr && count > *longest) {
        *longest = count;
    }
    return NO_BLOCK;
}

// Zeroes the n blocks from p: with fixed-size stores for the short runs most
// allocations are, a call to memset for longer ones.
inline void zero_blocks(void *p, size_t n) {
    switch (n) {
        case 1:
            __builtin_memset(p, 0, GC_BLOCK_BYTES);
            break;
        case 2:
            __builtin_memset(p, 0, 2 * GC_BLOCK_BYTES);
            break;
        case 3:
            __builtin_memset(p, 0, 3 * GC_BLOCK_BYTES);
            break;
        case 4:
            __builtin_memset(p, 0, 4 * GC_BLOCK_BYTES);
            break;
        default:
            memset(p, 0, n * GC_BLOCK_BYTES);
            break;
    }
}

// Writes a head at block start and tails over the next n - 1 blocks, all free
// (state 0) before, so the states are or-ed in. A run within 16 table bits
// from its first byte is one pattern stored byte by byte; a longer one fills
// its whole middle bytes with memset.
inline void set_run_states(uint8_t *atb, size_t start, size_t n) {
    size_t shift = start & 3;
    uint8_t *p = atb + (start >> 2);
    if (shift + n <= 16) {
        uint32_t run = ((0xaaaaaaaau >> (32 - 2 * n)) ^ 3u) << (2 * shift);
        size_t bytes = (shift + n + 3) / 4;
        for (size_t j = 0; j < bytes; j++) {
            p[j] |= (uint8_t)(run >> (8 * j));
        }
        return;
    }
    // The first byte: the head and tails up to its end.
    p[0] |= (uint8_t)((0xaau << (2 * shift)) ^ (3u << (2 * shift)));
    size_t rest = n - (4 - shift); // tail blocks after the first byte
    memset(p + 1, 0xaa, rest / 4);
    if (rest % 4 != 0) {
        p[1 + rest / 4] |= (uint8_t)(0xaau >> (8 - 2 * (rest % 4)));
    }
}

// Sets the scan and finaliser bits of a new allocation's head block b.
inline void set_head_bits(area_t *a, size_t b, unsigned flags) {
    uint8_t mask = (uint8_t)(1u << (b & 7));
    // A free block never carries a finaliser bit (the table check holds it).
    if ((flags & GC_ALLOC_FLAG_HAS_FINALISER) != 0) {
        a->gc_finaliser_table_start[b >> 3] |= mask;
    }
    uint8_t &collect = a->gc_collect_table_start[b >> 3];
    collect =
        (flags & GC_ALLOC_FLAG_DO_NOT_COLLECT) != 0 ? (uint8_t)(collect & ~mask) : (uint8_t)(collect | mask);
}

// Turns the free block b into a zeroed one-block allocation.
inline void *claim_one(area_t *a, size_t b, unsigned flags) {
    mem().gc_last_free_area = a;
    a->gc_last_free_atb_index = (b + 1) / 4;
    if (b > a->gc_last_used_block) {
        a->gc_last_used_block = b;
    }
    a->gc_alloc_table_start[b >> 2] |= (uint8_t)(AT_HEAD << ((b & 3) * 2)); // was free (0)
    void *p = block_addr(a, b);
    zero_blocks(p, 1);
    set_head_bits(a, b, flags);
    return p;
}

// Turns n free blocks from start into one zeroed allocation.
inline void *claim(area_t *a, size_t start, size_t n, unsigned flags) {
    if (n == 1) {
        return claim_one(a, start, flags);
    }
    size_t last = start + n - 1;
    if (last > a->gc_last_used_block) {
        a->gc_last_used_block = last;
    }
    set_run_states(a->gc_alloc_table_start, start, n);
    void *p = block_addr(a, start);
    zero_blocks(p, n);
    set_head_bits(a, start, flags);
    return p;
}

// Moves the search start (*a, *first) to the hint (area, index) when that
// lies later: in a later area of the list, or further on in *a. A hint in an
// earlier area rules out less than the start already does.
void apply_hint(area_t **a, size_t *first, area_t *area, size_t index) {
    if (area == *a) {
        *first = index > *first ? index : *first;
        return;
    }
    for (area_t *p = (*a)->next; p != nullptr; p = p->next) {
        if (p == area) {
            *a = p;
            *first = index > p->gc_last_free_atb_index ? index : p->gc_last_free_atb_index;
            return;
        }
    }
}

// Requests of this many blocks or more use and renew the big-run hint.
constexpr size_t BIG_RUN_BLOCKS = 17;

// Searches the areas for n free blocks. A one-block search starts at the
// one-block hints; a longer one also skips what the run hint rules out (no
// two adjacent free blocks before it), and a two-block search moves that
// hint past the run it takes. A big one starts at the big-run hint when that
// covers its length, and leaves it past the run it takes, for the length of
// the longest run it passed plus one.
void *search_areas(size_t n, unsigned flags) {
    kel_state_mem_t &m = mem();
    area_t *a = m.gc_last_free_area;
    size_t first = a->gc_last_free_atb_index;
    if (n > 1) {
        apply_hint(&a, &first, m.gc_run_area, m.gc_run_atb_index);
    }
    bool big = n >= BIG_RUN_BLOCKS;
    // Runs that start before the search start are shorter than this.
    size_t bound = 2;
    if (big && n >= m.gc_big_run_blocks) {
        apply_hint(&a, &first, m.gc_big_run_area, m.gc_big_run_atb_index);
        bound = m.gc_big_run_blocks > bound ? m.gc_big_run_blocks : bound;
    }
    size_t longest = 0;
    for (; a != nullptr; a = a->next, first = a != nullptr ? a->gc_last_free_atb_index : 0) {
        size_t start = find_free_run(a, n, first, big ? &longest : nullptr);
        if (n == 2) {
            // Every area searched so far holds no two adjacent free blocks.
            m.gc_run_area = a;
            m.gc_run_atb_index = start != NO_BLOCK ? (start + 2) / 4 : a->gc_alloc_table_byte_len;
        } else if (big) {
            // Every run that starts before the one taken (or in it) is
            // shorter than the runs passed, those inside a table word (up to
            // 14 blocks) or those before the search start.
            size_t shorter_than = longest + 1 > bound ? longest + 1 : bound;
            m.gc_big_run_blocks = shorter_than > 15 ? shorter_than : 15;
            m.gc_big_run_area = a;
            m.gc_big_run_atb_index = start != NO_BLOCK ? (start + n) / 4 : a->gc_alloc_table_byte_len;
        }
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
KEL_NOINLINE bool grow_heap(size_t n) {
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

// The range from the lowest pool start to the highest pool end of all areas,
// set when a collection starts.
uintptr_t scan_low;
uintptr_t scan_span;
area_t *scan_hot_area; // where the last marked word lay (see mark_candidate)

void set_scan_range() {
    uintptr_t low = UINTPTR_MAX;
    uintptr_t high = 0;
    for (const area_t *a = &mem().area; a != nullptr; a = a->next) {
        low = reinterpret_cast<uintptr_t>(a->gc_pool_start) < low
            ? reinterpret_cast<uintptr_t>(a->gc_pool_start)
            : low;
        high = reinterpret_cast<uintptr_t>(a->gc_pool_end) > high
            ? reinterpret_cast<uintptr_t>(a->gc_pool_end)
            : high;
    }
    scan_low = low;
    scan_span = high > low ? high - low : 0;
    scan_hot_area = &mem().area;
}

// Marks the unmarked head block that word addresses. Returns true when its
// contents are to be scanned, with the word range in *from and *to; a block of
// plain data (collect bit clear) is only marked.
// Most words are small integers, interned strings or pointers outside the
// heap: two tests reject them.
inline bool may_be_block(uintptr_t word, uintptr_t low, uintptr_t span) {
    return (word & (GC_BLOCK_BYTES - 1)) == 0 && word - low < span;
}

// mark_word for a word that passed may_be_block. The area the last candidate
// lay in is tried first: with several areas, neighbouring objects mostly
// share one.
inline bool mark_candidate(uintptr_t word, const uintptr_t **from, const uintptr_t **to) {
    area_t *a = scan_hot_area;
    if (word < reinterpret_cast<uintptr_t>(a->gc_pool_start) ||
        word >= reinterpret_cast<uintptr_t>(a->gc_pool_end)) {
        a = area_of(reinterpret_cast<const void *>(word));
        if (a == nullptr) {
            return false;
        }
        scan_hot_area = a;
    }
    size_t b = (word - reinterpret_cast<uintptr_t>(a->gc_pool_start)) / GC_BLOCK_BYTES;
    uint8_t *atb = a->gc_alloc_table_start;
    uint8_t &byte = atb[b >> 2];
    unsigned shift = (b & 3) * 2;
    if (((byte >> shift) & 3) != AT_HEAD) {
        return false;
    }
    byte = (uint8_t)(byte | (AT_MARK << shift));
    if (!bit_get(a->gc_collect_table_start, b)) {
        return false;
    }
    *from = reinterpret_cast<const uintptr_t *>(word);
    // A one-block allocation is the common case: its next block is no tail
    // (past the last block, the table's spare byte reads as free).
    size_t next = b + 1;
    bool single = ((atb[next >> 2] >> ((next & 3) * 2)) & 3) != AT_TAIL;
    *to = reinterpret_cast<const uintptr_t *>(
        single ? word + GC_BLOCK_BYTES : reinterpret_cast<uintptr_t>(block_addr(a, alloc_end(a, b))));
    return true;
}

inline bool mark_word(uintptr_t word, const uintptr_t **from, const uintptr_t **to) {
    return may_be_block(word, scan_low, scan_span) && mark_candidate(word, from, to);
}

// Depth-first scan of the words [from, to) of a marked allocation and of
// everything they reach. The stack of the state record holds the unscanned
// rest of each allocation being descended from (a child found at the end of
// its parent takes the parent's place), so its depth is the depth of the
// object graph, not the width of a table. When it is full, a child is only
// marked, and the rescan pass (overflow recovery) scans it later.
void gc_scan_range(const uintptr_t *from, const uintptr_t *to) {
    kel_state_mem_t &m = mem();
    const uintptr_t low = scan_low;
    const uintptr_t span = scan_span;
    size_t sp = 0;
    for (;;) {
        while (from < to) {
            uintptr_t word = *from++;
            // Words that cannot address a block (most of them) are passed
            // over in a loop of their own, which keeps its registers.
            while ((word & (GC_BLOCK_BYTES - 1)) != 0 && from < to) {
                word = *from++;
            }
            if (!may_be_block(word, low, span)) {
                continue;
            }
            const uintptr_t *child_from;
            const uintptr_t *child_to;
            if (!mark_candidate(word, &child_from, &child_to)) {
                continue;
            }
            if (from < to) {
                if (sp == GC_MARK_STACK_ENTRIES) {
                    m.gc_stack_overflow = 1;
                    continue;
                }
                m.gc_scan_from[sp] = from;
                m.gc_scan_to[sp] = to;
                sp++;
            }
            from = child_from;
            to = child_to;
        }
        if (sp == 0) {
            return;
        }
        sp--;
        from = m.gc_scan_from[sp];
        to = m.gc_scan_to[sp];
    }
}

// Marks one candidate root word and what it reaches.
void mark_root_word(uintptr_t word) {
    const uintptr_t *from;
    const uintptr_t *to;
    if (mark_word(word, &from, &to)) {
        gc_scan_range(from, to);
    }
}

// Rescans every marked block until a pass ends without overflowing the stack.
void recover_overflow() {
    kel_state_mem_t &m = mem();
    while (m.gc_stack_overflow) {
        m.gc_stack_overflow = 0;
        for (area_t *a = &m.area; a != nullptr; a = a->next) {
            size_t last = a->gc_last_used_block;
            const uint8_t *atb = a->gc_alloc_table_start;
            for (size_t b = 0; b <= last && b < area_blocks(a); b++) {
                if ((b & 3) == 0 && (atb[b >> 2] == 0 || atb[b >> 2] == 0xaa)) {
                    b += 3; // four free or tail blocks
                    continue;
                }
                if (atb_get(a, b) == AT_MARK && bit_get(a->gc_collect_table_start, b)) {
                    gc_scan_range(static_cast<const uintptr_t *>(block_addr(a, b)),
                        static_cast<const uintptr_t *>(block_addr(a, alloc_end(a, b))));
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
        size_t n = area_blocks(a);
        if (n == 0) {
            continue;
        }
        size_t last = a->gc_last_used_block < n ? a->gc_last_used_block : n - 1;
        uint8_t *ftb = a->gc_finaliser_table_start;
        size_t end = last / 8 + 1; // table bytes to look at
        for (size_t i = 0; i < end; i++) {
            // Most objects have no finaliser: 32 blocks per load without one.
            uint32_t w;
            if (i + 4 <= end && (memcpy(&w, ftb + i, sizeof(w)), w == 0)) {
                i += 3;
                continue;
            }
            for (unsigned bits = ftb[i]; bits != 0; bits &= bits - 1) {
                size_t b = i * 8 + (size_t)__builtin_ctz(bits);
                if (b > last || atb_get(a, b) != AT_HEAD) {
                    continue;
                }
                bit_put(ftb, b, false);
                void *obj = block_addr(a, b);
                if (*static_cast<void **>(obj) != nullptr) {
                    call_finaliser(obj);
                }
            }
        }
    }
}

// The sweep of one table word (sixteen blocks): unmarked heads and the tails
// after them are freed, marked heads become heads again and keep their tails.
// keep (in and out): the block before the word is a marked head or a kept
// tail, so tails at the word's start stay. Adding the marked heads to a word
// with 11 in every marked-head and tail field sends a carry from each marked
// head through the tails after it, turning exactly those tail fields to 00.
inline uint32_t sweep_word(uint32_t w, uint32_t *keep) {
    uint32_t low = w & 0x55555555u;
    uint32_t high = (w >> 1) & 0x55555555u;
    uint32_t marked = low & high;
    uint32_t tails = high & ~low;
    uint32_t chain = (marked | tails) * 3;
    uint64_t sum = (uint64_t)chain + marked + *keep;
    uint32_t kept_tails = tails & ~(uint32_t)sum;
    *keep = (uint32_t)(sum >> 32);
    return marked | (kept_tails << 1);
}

// The number of set bits of x, which has them only at even positions.
inline size_t count_even_bits(uint32_t x) {
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    x = (x + (x >> 4)) & 0x0f0f0f0fu;
    return (x * 0x01010101u) >> 24;
}

// Frees unmarked allocations, unmarks the rest, gives empty added areas back.
// Each area's one-block hint becomes its first table byte with a free block.
// Returns the number of blocks still in use.
size_t sweep() {
    kel_state_mem_t &m = mem();
    size_t in_use = 0;
    area_t *prev = nullptr;
    area_t *a = &m.area;
    while (a != nullptr) {
        area_t *next = a->next;
        size_t len = a->gc_alloc_table_byte_len;
        uint8_t *atb = a->gc_alloc_table_start;
        // Blocks above gc_last_used_block are free, so whole bytes can be swept.
        size_t end = len == 0 ? 0 : a->gc_last_used_block / 4 + 1;
        size_t used = 0;
        size_t last_kept = 0;
        size_t first_free = end;
        // Sixteen blocks per table word. The spare byte and the free blocks
        // above the last used one read as free and are written back so. The
        // last word may be short: the tables after the allocation table must
        // not be touched.
        uint32_t keep = 0;
        for (size_t i = 0; i < end; i += 4) {
            size_t bytes = len + 1 - i < 4 ? len + 1 - i : 4;
            uint32_t w = 0;
            if (bytes == 4) {
                memcpy(&w, atb + i, sizeof(w));
            } else {
                for (size_t j = 0; j < bytes; j++) {
                    w |= (uint32_t)atb[i + j] << (8 * j);
                }
            }
            if (w == 0) {
                keep = 0;
                first_free = first_free == end ? i : first_free;
                continue; // sixteen free blocks
            }
            uint32_t out = sweep_word(w, &keep);
            if (bytes == 4) {
                memcpy(atb + i, &out, sizeof(out));
            } else {
                for (size_t j = 0; j < bytes; j++) {
                    atb[i + j] = (uint8_t)(out >> (8 * j));
                }
            }
            uint32_t free_bits = ~(out | (out >> 1)) & 0x55555555u;
            if (free_bits != 0 && first_free == end) {
                first_free = i + (size_t)__builtin_ctz(free_bits) / 8;
            }
            if (out != 0) {
                last_kept = i * 4 + (31 - (size_t)__builtin_clz(out)) / 2;
                used += count_even_bits((out | (out >> 1)) & 0x55555555u);
            }
        }
        a->gc_last_used_block = last_kept;
        a->gc_last_free_atb_index = first_free;
        in_use += used;
        if (used == 0 && prev != nullptr) {
            prev->next = next;
            port_free(a);
        } else {
            prev = a;
        }
        a = next;
    }
    m.gc_last_free_area = &m.area;
    m.gc_run_area = &m.area;
    m.gc_run_atb_index = m.area.gc_last_free_atb_index;
    // No free block (no run of one or more) lies before the first free one.
    m.gc_big_run_blocks = 1;
    m.gc_big_run_area = &m.area;
    m.gc_big_run_atb_index = m.area.gc_last_free_atb_index;
    scan_hot_area = &m.area; // the area it named may have been given back
    return in_use;
}

// True when area a comes before area b in the area list.
bool area_before(const area_t *a, const area_t *b) {
    for (const area_t *p = &mem().area; p != nullptr && p != b; p = p->next) {
        if (p == a) {
            return true;
        }
    }
    return false;
}

// After the blocks [from, end) were freed in a: if that made two adjacent
// free blocks (within them, or with a free neighbour), the run hint goes
// back to the first of them. A lone freed block between blocks in use leaves
// it alone, so frees of single blocks do not send the next multi-block
// search back over the whole used part of the heap.
void lower_run_hint(area_t *a, size_t from, size_t end) {
    kel_state_mem_t &m = mem();
    size_t start;
    if (from > 0 && atb_get(a, from - 1) == AT_FREE) {
        start = from - 1;
    } else if (end - from >= 2 || (end < area_blocks(a) && atb_get(a, end) == AT_FREE)) {
        start = end - from >= 2 ? from : end - 1;
    } else {
        return;
    }
    size_t index = start / 4;
    if (a == m.gc_run_area) {
        if (index < m.gc_run_atb_index) {
            m.gc_run_atb_index = index;
        }
    } else if (area_before(a, m.gc_run_area)) {
        m.gc_run_area = a;
        m.gc_run_atb_index = index;
    }
}

// After the blocks [from, end) were freed in a: if that made a run as long as
// the big-run hint's length (counting free neighbours, up to 32 each side),
// the hint goes back to where that run starts; past 32 free blocks before
// from, to the area's one-block hint, below which no block is free.
void lower_big_run_hint(area_t *a, size_t from, size_t end) {
    kel_state_mem_t &m = mem();
    constexpr size_t reach = 32;
    size_t left = 0;
    while (left < reach && left < from && atb_get(a, from - left - 1) == AT_FREE) {
        left++;
    }
    size_t right = 0;
    size_t n = area_blocks(a);
    while (right < reach && end + right < n && atb_get(a, end + right) == AT_FREE) {
        right++;
    }
    if (left + (end - from) + right < m.gc_big_run_blocks && left < reach && right < reach) {
        return;
    }
    size_t start = left < reach ? from - left : 4 * a->gc_last_free_atb_index;
    size_t index = start / 4;
    if (a == m.gc_big_run_area) {
        if (index < m.gc_big_run_atb_index) {
            m.gc_big_run_atb_index = index;
        }
    } else if (area_before(a, m.gc_big_run_area)) {
        m.gc_big_run_area = a;
        m.gc_big_run_atb_index = index;
    }
}

// Frees the blocks [from, end of the allocation) and lowers the search hints.
void free_run(area_t *a, size_t from) {
    size_t n = area_blocks(a);
    atb_set(a, from, AT_FREE);
    size_t end = from + 1;
    for (; end < n && atb_get(a, end) == AT_TAIL; end++) {
        atb_set(a, end, AT_FREE);
    }
    mem().gc_last_free_area = &mem().area;
    if (from / 4 < a->gc_last_free_atb_index) {
        a->gc_last_free_atb_index = from / 4;
    }
    lower_run_hint(a, from, end);
    lower_big_run_hint(a, from, end);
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
// run_first: no run of two free blocks may start below this block;
// big_first: nor a run of gc_big_run_blocks or more.
const char *verify_area(
    const area_t *a, size_t index, bool collecting, bool free_forbidden, size_t run_first, size_t big_first) {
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
    size_t free_from = 0; // where the free run that holds b starts
    for (size_t b = 0; b < n; b++) {
        unsigned state = atb_get(a, b);
        if (state == AT_FREE && (b == 0 || prev != AT_FREE)) {
            free_from = b;
        }
        if (state == AT_FREE && b + 1 - free_from == mem().gc_big_run_blocks && free_from < big_first) {
            return verify_fault("long free run before the big-run hint", index, free_from);
        }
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
        if (state == AT_FREE && b < run_first && b + 1 < n && atb_get(a, b + 1) == AT_FREE) {
            return verify_fault("two free blocks before the run hint", index, b);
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
    const area_t *run = &m.area;
    while (run != nullptr && run != m.gc_run_area) {
        run = run->next;
    }
    if (run == nullptr) {
        return "gc: gc_run_area is not an area of the heap";
    }
    if (m.gc_run_atb_index > run->gc_alloc_table_byte_len) {
        return "gc: run hint out of range";
    }
    const area_t *big = &m.area;
    while (big != nullptr && big != m.gc_big_run_area) {
        big = big->next;
    }
    if (big == nullptr) {
        return "gc: gc_big_run_area is not an area of the heap";
    }
    if (m.gc_big_run_atb_index > big->gc_alloc_table_byte_len || m.gc_big_run_blocks == 0) {
        return "gc: big-run hint out of range";
    }
    bool before_hint = true;
    bool before_run = true;
    bool before_big = true;
    size_t index = 0;
    for (const area_t *a = &m.area; a != nullptr; a = a->next, index++) {
        before_hint = before_hint && a != hint;
        before_run = before_run && a != run;
        before_big = before_big && a != big;
        size_t run_first = before_run ? SIZE_MAX : a == run ? 4 * m.gc_run_atb_index : 0;
        size_t big_first = before_big ? SIZE_MAX : a == big ? 4 * m.gc_big_run_atb_index : 0;
        if (const char *fault = verify_area(a, index, collecting, before_hint, run_first, big_first)) {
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
    m.gc_run_area = &m.area;
    m.gc_run_atb_index = 0;
    m.gc_big_run_blocks = 1;
    m.gc_big_run_area = &m.area;
    m.gc_big_run_atb_index = 0;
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
    m.gc_alloc_budget = 0;
    m.gc_run_area = nullptr;
    m.gc_big_run_area = nullptr;
}

bool gc_alloc_possible(void) {
    return mem().area.gc_pool_start != nullptr;
}

namespace {

// The allocation path that may collect or grow the heap (and the safe-mode
// check): kept out of line so the common search-and-claim stays short.
KEL_NOINLINE void *gc_alloc_slow(size_t n, unsigned int alloc_flags) {
    kel_state_mem_t &m = mem();
    if (m.gc_last_free_area == nullptr) {
        reset_into_safe_mode(SAFE_MODE_GC_ALLOC_OUTSIDE_VM);
    }
    bool collected = !m.gc_auto_collect_enabled;
    bool added = false;
#if KEL_GC_STRESS
    // Every allocation collects, unless automatic collection is off.
    if (m.gc_auto_collect_enabled) {
        gc_collect();
    }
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

// One or two blocks (n) from the sixteen blocks at table byte i of a, or
// null. The run lies inside the table word read, so its states are written
// back with it.
template <size_t n>
inline void *alloc_at_hint(kel_state_mem_t &m, area_t *a, size_t i, unsigned flags) {
    static_assert(n == 1 || n == 2);
    if (i + 4 > a->gc_alloc_table_byte_len) {
        return nullptr;
    }
    uint8_t *atb = a->gc_alloc_table_start + i;
    uint32_t w;
    memcpy(&w, atb, sizeof(w));
    uint32_t free_bits = ~(w | (w >> 1)) & 0x55555555u;
    if (n == 2) {
        free_bits &= free_bits >> 2; // block k and block k + 1 free
    }
    if (free_bits == 0) {
        return nullptr;
    }
    unsigned k = (unsigned)__builtin_ctz(free_bits) / 2;
    w |= (n == 1 ? 1u : 9u) << (2 * k); // a head, or a head and a tail
    memcpy(atb, &w, sizeof(w));
    size_t b = i * 4 + k;
    m.gc_alloc_budget = m.gc_alloc_budget > n ? m.gc_alloc_budget - n : 0;
    if (n == 1) {
        a->gc_last_free_atb_index = (b + 1) / 4;
    } else {
        m.gc_run_atb_index = (b + 2) / 4;
    }
    if (b + n - 1 > a->gc_last_used_block) {
        a->gc_last_used_block = b + n - 1;
    }
    void *p = block_addr(a, b);
    zero_blocks(p, n);
    set_head_bits(a, b, flags);
    return p;
}

} // namespace

void *gc_alloc(size_t n_bytes, unsigned int alloc_flags) {
    size_t n = block_count(n_bytes);
#if !KEL_GC_STRESS
    // Within the budget (or with automatic collection off), one search. One
    // test takes 1 <= n <= budget; the budget is 0 while there is no heap.
    kel_state_mem_t &m = mem();
    if (KEL_LIKELY(n - 1 < m.gc_alloc_budget ||
            (!m.gc_auto_collect_enabled && n != 0 && m.gc_last_free_area != nullptr))) {
        if (lock_depth() != 0) {
            return nullptr;
        }
        // Most allocations are one or two blocks, found in the sixteen blocks
        // at the one-block hint or at the run hint (the first fit either way:
        // the hints have no free run of the size before them).
        if (n == 1) {
            if (void *p = alloc_at_hint<1>(
                    m, m.gc_last_free_area, m.gc_last_free_area->gc_last_free_atb_index, alloc_flags)) {
                return p;
            }
        } else if (n == 2) {
            if (void *p = alloc_at_hint<2>(m, m.gc_run_area, m.gc_run_atb_index, alloc_flags)) {
                return p;
            }
        }
        void *p = search_areas(n, alloc_flags);
        if (KEL_LIKELY(p != nullptr)) {
            m.gc_alloc_budget = m.gc_alloc_budget > n ? m.gc_alloc_budget - n : 0;
            return p;
        }
    }
#endif
    if (n == 0 || lock_depth() != 0) {
        return nullptr;
    }
    return gc_alloc_slow(n, alloc_flags);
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
    if (mem().gc_auto_collect_enabled) {
        gc_collect();
    }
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
    set_scan_range();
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
    size_t in_use = sweep();
    // The next collection comes once 1/KEL_GC_COLLECT_SHARE of the heap has
    // been allocated, or, when more blocks are in use, as many as are in use
    // (so marking costs about a block per block allocated) but at most half
    // of what is free: short-lived blocks are then still reclaimed and reused
    // low in the heap before the survivors spread over all of it.
    size_t total = total_blocks();
    size_t share = total / KEL_GC_COLLECT_SHARE;
    size_t half_free = (total - in_use) / 2;
    size_t want = in_use > 2 * share ? in_use : 2 * share;
    size_t budget = want < half_free ? want : half_free;
    mem().gc_alloc_budget = budget > share ? budget : share;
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
