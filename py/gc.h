// The collected heap: 16-byte blocks in one or more areas, conservative
// mark-and-sweep collection, and the m_malloc family built on top of it.
#ifndef KEL_PY_GC_H
#define KEL_PY_GC_H

#include <stddef.h>
#include <stdint.h>

struct _kel_obj_type_t;

// ---------------------------------------------------------------------------
// Heap layout and state.
//
// An area over [start, end) holds, in order: the allocation table (ATB, two
// bits per block, four blocks per byte, lowest block in the low bits, plus one
// spare byte that stays zero), the finaliser table (FTB, one bit per block),
// the collect table (CTB, one bit per block) and, at the end of the range, the
// 16-byte aligned pool of 4 * gc_alloc_table_byte_len blocks.
//
//   ATB states: 0 free, 1 head, 2 tail, 3 marked head (only while collecting).
//
// Invariants: no free block lies below block 4 * gc_last_free_atb_index, and no
// block above gc_last_used_block is in use (see also the run hint below).
// ---------------------------------------------------------------------------

inline constexpr size_t GC_BLOCK_BYTES = 16;
inline constexpr size_t GC_MARK_STACK_ENTRIES = 64;

typedef struct _kel_state_mem_area_t {
    struct _kel_state_mem_area_t *next;
    uint8_t *gc_alloc_table_start;
    size_t gc_alloc_table_byte_len;
    uint8_t *gc_finaliser_table_start;
    uint8_t *gc_collect_table_start;
    uint8_t *gc_pool_start;
    uint8_t *gc_pool_end;
    size_t gc_last_free_atb_index;
    size_t gc_last_used_block;
} kel_state_mem_area_t;

static_assert(sizeof(kel_state_mem_area_t) == 9 * sizeof(void *), "area record is nine words");
static_assert(offsetof(kel_state_mem_area_t, gc_last_used_block) == 8 * sizeof(void *));

// The memory sub-record of the interpreter state (kel_state_ctx.mem).
typedef struct _kel_state_mem_t {
    kel_state_mem_area_t area; // the first area; its tables start at gc_init's start
    int gc_stack_overflow; // the marking stack overflowed; a rescan pass is due
    // The marking stack: the words [gc_scan_from[i], gc_scan_to[i]) of an
    // allocation are still to be scanned.
    const uintptr_t *gc_scan_from[GC_MARK_STACK_ENTRIES];
    const uintptr_t *gc_scan_to[GC_MARK_STACK_ENTRIES];
    uint16_t gc_auto_collect_enabled;
    kel_state_mem_area_t *gc_last_free_area; // where the next search starts; null: no heap yet
    // Run hint: no two adjacent free blocks lie in an area before gc_run_area,
    // nor in gc_run_area before block 4 * gc_run_atb_index (searches for more
    // than one block start there).
    kel_state_mem_area_t *gc_run_area;
    size_t gc_run_atb_index;
    // Big-run hint: no run of gc_big_run_blocks or more free blocks starts in
    // an area before gc_big_run_area, nor in it before block
    // 4 * gc_big_run_atb_index. Searches for that many blocks or more start
    // there, so large tables do not pass again over every short hole.
    size_t gc_big_run_blocks;
    kel_state_mem_area_t *gc_big_run_area;
    size_t gc_big_run_atb_index;
    size_t gc_alloc_budget; // blocks that may be allocated before the next collection
} kel_state_mem_t;

// Statistics filled in by gc_info.
typedef struct _gc_info_t {
    size_t total; // pool bytes over all areas
    size_t used; // bytes in head and tail blocks
    size_t free; // bytes in free blocks
    size_t max_free; // longest run of free blocks, in blocks
    size_t num_1block; // allocations of exactly one block
    size_t num_2block; // allocations of exactly two blocks
    size_t max_block; // largest allocation, in blocks
    size_t max_new_split; // bytes the system allocator could lend for a new area
} gc_info_t;

// Flags of gc_alloc.
inline constexpr unsigned int GC_ALLOC_FLAG_HAS_FINALISER = 1;
inline constexpr unsigned int GC_ALLOC_FLAG_DO_NOT_COLLECT = 2; // plain data, never scanned

// Flags of m_malloc_helper.
inline constexpr unsigned int M_MALLOC_RAISE_ERROR = 2;
inline constexpr unsigned int M_MALLOC_COLLECT = 4;
inline constexpr unsigned int M_MALLOC_WITH_FINALISER = 8;

// ---------------------------------------------------------------------------
// Collector interface.
// ---------------------------------------------------------------------------

void gc_init(void *start, void *end);
void gc_add(void *start, void *end);
void gc_deinit(void);
bool gc_alloc_possible(void);

// Zeroed memory of n_bytes (whole blocks), or null. 0 bytes gives null.
void *gc_alloc(size_t n_bytes, unsigned int alloc_flags);
void gc_free(void *ptr);
void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move);
// Bytes (whole blocks) of the allocation whose head ptr addresses; 0 otherwise.
size_t gc_nbytes(const void *ptr);

void gc_collect(void);
void gc_collect_start(void);
void gc_collect_root(void **ptrs, size_t count);
void gc_collect_ptr(void *ptr);
void gc_collect_end(void);

bool gc_ptr_on_heap(const void *ptr);
bool gc_is_locked(void);
// Nestable lock: while held, allocation fails and freeing is a no-op.
void gc_lock(void);
void gc_unlock(void);

void gc_info(gc_info_t *info);

// Checks the allocation tables of every area: table and pool bounds, no tail
// without a head before it, marks only while collecting, finaliser bits only
// on heads, the search hints (no free block below gc_last_free_atb_index, none
// in use above gc_last_used_block, none before gc_last_free_area, no two
// adjacent free blocks before the run hint, no long run before the big-run
// hint) and a zero
// spare byte. Null when consistent, else a text naming the first fault found.
// Linear in the number of blocks; allocates nothing. gc_deinit runs it and
// takes the fatal-error path on a fault.
const char *gc_verify(void);
size_t gc_get_max_new_split(void);
// Bytes of system memory an added area needs to hold n_blocks blocks.
size_t compute_heap_size(size_t n_blocks);

// Extra roots: called by gc_collect after the state record, the frame stack,
// the machine stack and the string chunk have been marked. The port points it
// at a function marking its own, the background queue's, the displays' and
// the HID objects' heap pointers (with gc_collect_root / gc_collect_ptr).
typedef void (*gc_collect_root_hook_t)(void);
extern gc_collect_root_hook_t gc_collect_root_hook;

// ---------------------------------------------------------------------------
// The m_malloc family (all funnel into m_malloc_helper).
// ---------------------------------------------------------------------------

void *m_malloc_helper(size_t n_bytes, unsigned int flags);
void *m_malloc(size_t n_bytes);
void *m_malloc0(size_t n_bytes);
void *m_malloc_maybe(size_t n_bytes);
void *m_malloc_without_collect(size_t n_bytes);
void *m_malloc_maybe_without_collect(size_t n_bytes);
void *m_realloc(void *ptr, size_t n_bytes);
void *m_realloc_maybe(void *ptr, size_t n_bytes, bool allow_move);
void m_free(void *ptr);

// Raises MemoryError: "heap locked" while gc_is_locked(), else naming n_bytes.
[[noreturn]] void m_malloc_fail(size_t n_bytes);

// Byte count of n elements of elem_size; SIZE_MAX (which no allocation can
// satisfy) when the product overflows, so huge counts fail instead of wrapping.
static inline size_t m_array_bytes(size_t elem_size, size_t n) {
    size_t bytes;
    return __builtin_mul_overflow(elem_size, n, &bytes) ? SIZE_MAX : bytes;
}
static inline size_t m_array_bytes_plus(size_t head, size_t elem_size, size_t n) {
    size_t bytes = m_array_bytes(elem_size, n), total;
    return __builtin_add_overflow(head, bytes, &total) ? SIZE_MAX : total;
}

#define m_new(type, num) ((type *)(m_malloc(m_array_bytes(sizeof(type), (num)))))
#define m_new0(type, num) ((type *)(m_malloc0(m_array_bytes(sizeof(type), (num)))))
#define m_new_maybe(type, num) ((type *)(m_malloc_maybe(m_array_bytes(sizeof(type), (num)))))
#define m_new_without_collect(type, num) \
    ((type *)(m_malloc_without_collect(m_array_bytes(sizeof(type), (num)))))
#define m_renew(type, ptr, old_num, new_num) \
    ((type *)(m_realloc((ptr), m_array_bytes(sizeof(type), (new_num)))))
#define m_renew_maybe(type, ptr, old_num, new_num, allow_move) \
    ((type *)(m_realloc_maybe((ptr), m_array_bytes(sizeof(type), (new_num)), (allow_move))))
#define m_del(type, ptr, num) m_free(ptr)

// Object allocation: a scanned block whose first word (the object header)
// is set to type. The finaliser form also asks for __del__ before reclaiming.
void *kel_obj_malloc_helper(size_t num_bytes, const struct _kel_obj_type_t *type);
void *kel_obj_malloc_with_finaliser_helper(size_t num_bytes, const struct _kel_obj_type_t *type);

#define kel_obj_malloc(struct_type, obj_type) \
    ((struct_type *)kel_obj_malloc_helper(sizeof(struct_type), (obj_type)))
#define kel_obj_malloc_with_finaliser(struct_type, obj_type) \
    ((struct_type *)kel_obj_malloc_with_finaliser_helper(sizeof(struct_type), (obj_type)))
// A record followed by var_num elements of var_type (tuples, strings...).
#define kel_obj_malloc_var(struct_type, var_type, var_num, obj_type) \
    ((struct_type *)kel_obj_malloc_helper(                           \
        m_array_bytes_plus(sizeof(struct_type), sizeof(var_type), (var_num)), (obj_type)))

#endif // KEL_PY_GC_H
