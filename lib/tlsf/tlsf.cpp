// Two-level segregated-fit allocator: size-class mapping, free lists, block
// splitting and immediate coalescing, pools and their walker.
#include "lib/tlsf/tlsf.h"

#include <cstring>

#ifdef TLSF_COUNT_STEPS
unsigned long tlsf_step_count;
#define TLSF_STEP() (++tlsf_step_count)
#else
#define TLSF_STEP() ((void)0)
#endif

namespace {

constexpr unsigned kAlignLog2 = 3;
constexpr size_t kAlign = size_t{1} << kAlignLog2;
constexpr unsigned kSlLog2 = 5; // 32 second-level classes
constexpr unsigned kSlCount = 1u << kSlLog2;
constexpr unsigned kFlShift = kSlLog2 + kAlignLog2; // sizes below 2^8 map linearly
constexpr size_t kSmallSize = size_t{1} << kFlShift;
constexpr unsigned kFlIndexMax = 30; // blocks below 2^31 bytes
constexpr unsigned kFlCountMax = kFlIndexMax - kFlShift + 2;
constexpr size_t kFreeBit = 1;

// A block header sits right before its payload. prev_phys always points to
// the physically previous block (null for a pool's first block), so merging
// backwards needs no flag. A free block keeps its list links in its payload.
// The end of a pool is marked by a used header of payload size 0.
struct Block {
    Block *prev_phys;
    size_t size; // payload bytes (a multiple of 8) | kFreeBit
    Block *next_free;
    Block *prev_free;
};
constexpr size_t kHeader = offsetof(Block, next_free);
static_assert(kHeader % kAlign == 0, "payloads must stay 8-byte aligned");
constexpr size_t kMinPayload = (sizeof(Block) - kHeader + kAlign - 1) & ~(kAlign - 1);
static_assert(kMinPayload >= sizeof(Block) - kHeader, "free links fit in the payload");

// The control structure; fl_count rows of second-level bitmaps and list heads
// follow it in memory.
struct Control {
    uint32_t fl_bitmap;
    uint32_t fl_count;
    size_t max_pool; // largest pool accepted
    size_t max_block; // largest payload a size class can hold
    Block *first_pool;
};
static_assert(sizeof(Control) % alignof(Block *) == 0, "row tables follow the control record");

inline uint32_t *sl_bitmaps(Control *c) {
    return reinterpret_cast<uint32_t *>(c + 1);
}
inline Block **heads(Control *c) {
    size_t off = sizeof(Control) + c->fl_count * sizeof(uint32_t);
    off = (off + alignof(Block *) - 1) & ~(alignof(Block *) - 1);
    return reinterpret_cast<Block **>(reinterpret_cast<char *>(c) + off);
}

inline int fls(size_t v) {
    return v ? int(sizeof(unsigned long) * 8 - 1) - __builtin_clzl(v) : -1;
}
inline int ffs(uint32_t v) {
    return v ? __builtin_ctz(v) : -1;
}

inline size_t block_size(const Block *b) {
    return b->size & ~kFreeBit;
}
inline bool block_is_free(const Block *b) {
    return b->size & kFreeBit;
}
inline void *block_payload(Block *b) {
    return reinterpret_cast<char *>(b) + kHeader;
}
inline Block *block_from_payload(void *p) {
    return reinterpret_cast<Block *>(static_cast<char *>(p) - kHeader);
}
inline Block *block_next(Block *b) {
    return reinterpret_cast<Block *>(static_cast<char *>(block_payload(b)) + block_size(b));
}
inline uintptr_t align_up(uintptr_t v, size_t a) {
    return (v + a - 1) & ~(uintptr_t(a) - 1);
}

// Size class of a block of `size` payload bytes.
inline void mapping_insert(size_t size, unsigned *fl, unsigned *sl) {
    if (size < kSmallSize) {
        *fl = 0;
        *sl = unsigned(size >> kAlignLog2);
    } else {
        int f = fls(size);
        *sl = unsigned(size >> (f - int(kSlLog2))) ^ kSlCount;
        *fl = unsigned(f - int(kFlShift - 1));
    }
}

// Size class whose every block is at least `size`: round up to the next class
// boundary first so any block found there fits without searching the list.
inline void mapping_search(size_t size, unsigned *fl, unsigned *sl) {
    if (size >= kSmallSize) size += (size_t{1} << (fls(size) - int(kSlLog2))) - 1;
    mapping_insert(size, fl, sl);
}

// Payload size for a request; 0 when the request can never be satisfied.
inline size_t adjust_request(const Control *c, size_t size) {
    if (size > c->max_block) return 0;
    size_t a = (size + kAlign - 1) & ~(kAlign - 1);
    return a < kMinPayload ? kMinPayload : a;
}

void list_remove(Control *c, Block *b, unsigned fl, unsigned sl) {
    TLSF_STEP();
    Block **head = &heads(c)[fl * kSlCount + sl];
    if (b->prev_free)
        b->prev_free->next_free = b->next_free;
    else
        *head = b->next_free;
    if (b->next_free) b->next_free->prev_free = b->prev_free;
    if (!*head) {
        sl_bitmaps(c)[fl] &= ~(1u << sl);
        if (!sl_bitmaps(c)[fl]) c->fl_bitmap &= ~(1u << fl);
    }
}

void list_insert(Control *c, Block *b) {
    TLSF_STEP();
    unsigned fl, sl;
    mapping_insert(block_size(b), &fl, &sl);
    Block **head = &heads(c)[fl * kSlCount + sl];
    b->prev_free = nullptr;
    b->next_free = *head;
    if (*head) (*head)->prev_free = b;
    *head = b;
    sl_bitmaps(c)[fl] |= 1u << sl;
    c->fl_bitmap |= 1u << fl;
}

void block_unlink(Control *c, Block *b) {
    unsigned fl, sl;
    mapping_insert(block_size(b), &fl, &sl);
    list_remove(c, b, fl, sl);
}

// Takes a free block of at least `size` payload bytes off its list.
Block *locate_free(Control *c, size_t size) {
    TLSF_STEP();
    unsigned fl, sl;
    mapping_search(size, &fl, &sl);
    if (fl >= c->fl_count) return nullptr;
    uint32_t sl_map = sl_bitmaps(c)[fl] & (~0u << sl);
    if (!sl_map) {
        uint32_t fl_map = fl + 1 < 32 ? c->fl_bitmap & (~0u << (fl + 1)) : 0;
        if (!fl_map) return nullptr;
        fl = unsigned(ffs(fl_map));
        sl_map = sl_bitmaps(c)[fl];
    }
    sl = unsigned(ffs(sl_map));
    Block *b = heads(c)[fl * kSlCount + sl];
    list_remove(c, b, fl, sl);
    return b;
}

// Joins b with the free block physically after it (already off its list).
void merge_next(Block *b, Block *next) {
    TLSF_STEP();
    b->size = (b->size & kFreeBit) | (block_size(b) + kHeader + block_size(next));
    block_next(b)->prev_phys = b;
}

// Splits a free tail off used or about-to-be-used block b so that b keeps
// `size` payload bytes; the tail merges with a free successor and is listed.
void trim(Control *c, Block *b, size_t size) {
    size_t have = block_size(b);
    if (have < size + kHeader + kMinPayload) return;
    TLSF_STEP();
    Block *rest = reinterpret_cast<Block *>(static_cast<char *>(block_payload(b)) + size);
    rest->prev_phys = b;
    rest->size = (have - size - kHeader) | kFreeBit;
    b->size = size | (b->size & kFreeBit);
    Block *after = block_next(rest);
    after->prev_phys = rest;
    if (block_is_free(after)) {
        block_unlink(c, after);
        merge_next(rest, after);
    }
    list_insert(c, rest);
}

void *use_block(Control *c, Block *b, size_t size) {
    b->size &= ~kFreeBit;
    trim(c, b, size);
    return block_payload(b);
}

size_t control_bytes(uint32_t fl_count) {
    size_t off = sizeof(Control) + fl_count * sizeof(uint32_t);
    off = (off + alignof(Block *) - 1) & ~(alignof(Block *) - 1);
    off += size_t(fl_count) * kSlCount * sizeof(Block *);
    return (off + kAlign - 1) & ~(kAlign - 1); // a pool placed after it starts aligned
}

uint32_t fl_count_for(size_t max_bytes) {
    if (max_bytes == 0 || max_bytes >= (size_t{1} << (kFlIndexMax + 1))) return kFlCountMax;
    if (max_bytes < kSmallSize) return 1;
    return uint32_t(fls(max_bytes) - int(kFlShift - 1) + 1);
}

} // namespace

size_t tlsf_size(size_t max_bytes) {
    return control_bytes(fl_count_for(max_bytes));
}
size_t tlsf_align_size() {
    return kAlign;
}
size_t tlsf_block_size_min() {
    return kMinPayload;
}
size_t tlsf_block_size_max(tlsf_t tlsf) {
    return static_cast<Control *>(tlsf)->max_block;
}
size_t tlsf_pool_overhead() {
    return 2 * kHeader;
}
size_t tlsf_alloc_overhead() {
    return kHeader;
}

tlsf_t tlsf_create(void *mem, size_t max_bytes) {
    if (!mem) return nullptr;
    uint32_t flc = fl_count_for(max_bytes);
    Control *c = reinterpret_cast<Control *>(align_up(reinterpret_cast<uintptr_t>(mem), kAlign));
    c->fl_bitmap = 0;
    c->fl_count = flc;
    // Classes of the last row end just below 2^(fl_count + 7).
    size_t top = (size_t{1} << (flc + kFlShift - 1)) - kAlign;
    c->max_pool = max_bytes ? max_bytes : top;
    c->max_block = top;
    c->first_pool = nullptr;
    memset(sl_bitmaps(c), 0, flc * sizeof(uint32_t));
    memset(heads(c), 0, size_t(flc) * kSlCount * sizeof(Block *));
    return c;
}

tlsf_t tlsf_create_with_pool(void *mem, size_t bytes, size_t max_bytes) {
    if (!mem) return nullptr;
    size_t lead = align_up(reinterpret_cast<uintptr_t>(mem), kAlign) - reinterpret_cast<uintptr_t>(mem);
    size_t need = lead + tlsf_size(max_bytes);
    if (bytes < need) return nullptr;
    tlsf_t t = tlsf_create(mem, max_bytes);
    Control *c = static_cast<Control *>(t);
    c->first_pool = static_cast<Block *>(tlsf_add_pool(t, static_cast<char *>(mem) + need, bytes - need));
    return c->first_pool ? t : nullptr;
}

void tlsf_destroy(tlsf_t) {}

pool_t tlsf_get_pool(tlsf_t tlsf) {
    return static_cast<Control *>(tlsf)->first_pool;
}

pool_t tlsf_add_pool(tlsf_t tlsf, void *mem, size_t bytes) {
    Control *c = static_cast<Control *>(tlsf);
    if (!c || !mem) return nullptr;
    uintptr_t start = align_up(reinterpret_cast<uintptr_t>(mem), kAlign);
    uintptr_t end = (reinterpret_cast<uintptr_t>(mem) + bytes) & ~uintptr_t(kAlign - 1);
    if (reinterpret_cast<uintptr_t>(mem) + bytes < reinterpret_cast<uintptr_t>(mem)) return nullptr;
    if (end <= start || end - start < 2 * kHeader + kMinPayload) return nullptr;
    size_t payload = end - start - 2 * kHeader;
    if (end - start > c->max_pool || payload > c->max_block) return nullptr;
    Block *b = reinterpret_cast<Block *>(start);
    b->prev_phys = nullptr;
    b->size = payload | kFreeBit;
    Block *sentinel = block_next(b);
    sentinel->prev_phys = b;
    sentinel->size = 0;
    list_insert(c, b);
    return b;
}

int tlsf_remove_pool(tlsf_t tlsf, pool_t pool) {
    Control *c = static_cast<Control *>(tlsf);
    Block *b = static_cast<Block *>(pool);
    if (!c || !b || b->prev_phys || !block_is_free(b) || block_size(block_next(b)) != 0) return -1;
    block_unlink(c, b);
    if (c->first_pool == b) c->first_pool = nullptr;
    return 0;
}

void *tlsf_malloc(tlsf_t tlsf, size_t size) {
    Control *c = static_cast<Control *>(tlsf);
    size_t adj = adjust_request(c, size);
    if (!adj) return nullptr;
    Block *b = locate_free(c, adj);
    return b ? use_block(c, b, adj) : nullptr;
}

void *tlsf_memalign(tlsf_t tlsf, size_t align, size_t size) {
    Control *c = static_cast<Control *>(tlsf);
    if (align & (align - 1)) return nullptr;
    if (align <= kAlign) return tlsf_malloc(tlsf, size);
    size_t adj = adjust_request(c, size);
    // Room to shift the payload up to the boundary while leaving a leading
    // gap big enough to stand as a free block of its own.
    constexpr size_t gap_min = kHeader + kMinPayload;
    if (!adj || align > c->max_block || c->max_block - align < gap_min ||
        adj > c->max_block - align - gap_min)
        return nullptr;
    Block *b = locate_free(c, adj + align + gap_min);
    if (!b) return nullptr;
    uintptr_t p = reinterpret_cast<uintptr_t>(block_payload(b));
    uintptr_t aligned = align_up(p, align);
    if (aligned != p && aligned - p < gap_min) aligned = align_up(p + gap_min, align);
    if (aligned != p) {
        size_t gap = aligned - p;
        Block *nb = block_from_payload(reinterpret_cast<void *>(aligned));
        nb->prev_phys = b;
        nb->size = (block_size(b) - gap) | kFreeBit;
        block_next(nb)->prev_phys = nb;
        b->size = (gap - kHeader) | kFreeBit;
        list_insert(c, b); // its predecessor is in use: nothing to merge
        b = nb;
    }
    return use_block(c, b, adj);
}

void tlsf_free(tlsf_t tlsf, void *ptr) {
    if (!ptr) return;
    Control *c = static_cast<Control *>(tlsf);
    Block *b = block_from_payload(ptr);
    if (block_is_free(b)) return;
    b->size |= kFreeBit;
    Block *prev = b->prev_phys;
    if (prev && block_is_free(prev)) {
        block_unlink(c, prev);
        merge_next(prev, b);
        b = prev;
    }
    Block *next = block_next(b);
    if (block_is_free(next)) {
        block_unlink(c, next);
        merge_next(b, next);
    }
    list_insert(c, b);
}

void *tlsf_realloc(tlsf_t tlsf, void *ptr, size_t size) {
    if (!ptr) return tlsf_malloc(tlsf, size);
    if (size == 0) {
        tlsf_free(tlsf, ptr);
        return nullptr;
    }
    Control *c = static_cast<Control *>(tlsf);
    Block *b = block_from_payload(ptr);
    size_t adj = adjust_request(c, size);
    if (!adj) return nullptr;
    size_t cur = block_size(b);
    if (adj > cur) {
        Block *next = block_next(b);
        if (!block_is_free(next) || cur + kHeader + block_size(next) < adj) {
            void *p = tlsf_malloc(tlsf, size);
            if (!p) return nullptr;
            memcpy(p, ptr, cur);
            tlsf_free(tlsf, ptr);
            return p;
        }
        block_unlink(c, next);
        merge_next(b, next);
    }
    trim(c, b, adj);
    return ptr;
}

size_t tlsf_block_size(void *ptr) {
    return ptr ? block_size(block_from_payload(ptr)) : 0;
}

size_t tlsf_fit_size(tlsf_t tlsf, size_t size) {
    Control *c = static_cast<Control *>(tlsf);
    if (size > c->max_block) size = c->max_block;
    if (size < kSmallSize) return size < kMinPayload ? 0 : size & ~(kAlign - 1);
    // The first size of the block's class: mapping_search of it stays in the class.
    return size & ~((size_t{1} << (fls(size) - int(kSlLog2))) - 1);
}

void tlsf_walk_pool(pool_t pool, tlsf_walker walker, void *user) {
    if (!pool || !walker) return;
    for (Block *b = static_cast<Block *>(pool); block_size(b) != 0; b = block_next(b))
        walker(block_payload(b), block_size(b), !block_is_free(b), user);
}

int tlsf_check(tlsf_t tlsf) {
    Control *c = static_cast<Control *>(tlsf);
    int problems = 0;
    for (unsigned fl = 0; fl < c->fl_count; ++fl) {
        bool fl_set = c->fl_bitmap & (1u << fl);
        if (fl_set != (sl_bitmaps(c)[fl] != 0)) --problems;
        for (unsigned sl = 0; sl < kSlCount; ++sl) {
            Block *b = heads(c)[fl * kSlCount + sl];
            bool sl_set = sl_bitmaps(c)[fl] & (1u << sl);
            if (sl_set != (b != nullptr)) --problems;
            for (Block *prev = nullptr; b; prev = b, b = b->next_free) {
                unsigned f, s;
                mapping_insert(block_size(b), &f, &s);
                if (!block_is_free(b) || f != fl || s != sl || b->prev_free != prev) --problems;
            }
        }
    }
    return problems;
}

int tlsf_check_pool(pool_t pool) {
    int problems = 0;
    Block *prev = nullptr;
    for (Block *b = static_cast<Block *>(pool);; prev = b, b = block_next(b)) {
        if (b->prev_phys != prev) --problems;
        if (prev && block_is_free(prev) && block_is_free(b)) --problems; // missed a merge
        if (block_size(b) == 0) break;
        if (block_size(b) % kAlign || block_size(b) < kMinPayload) --problems;
    }
    return problems;
}
