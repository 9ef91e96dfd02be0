// Allocation side of the collected heap: area layout, block counts, freeing,
// reallocation, locking, statistics, growth through the system allocator, and
// the faults that stop the firmware.
#include <csetjmp>

#include "gc_fixture.h"
#include "py/exception.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "supervisor/shared/port_heap.h"
#include "supervisor/shared/safe_mode.h"

using namespace gctest;

namespace {

// Exercises the block allocator through its calls and, via first_area, checks the tables and
// search hints of the first area against sizes worked out by hand or by a plain scan. Several
// tests reinitialise the heap, repoint the frame stack or switch automatic collection, which is
// global state. Blocks are either kept where a collection can find them or left unreferenced,
// which decides whether a full pool is collected or grown. Failures show up as null, a raised
// MemoryError, a jump into safe mode or a fatal stop.
kel_state_mem_area_t &first_area() {
    return kel_state_ctx.mem.area;
}

TEST_F(GcTest, AllocationTakesWholeZeroedBlocks) {
    struct {
        // Sizes round up to 16-byte blocks: 17 bytes take two blocks, 32 bytes, and 100 take
        // seven, 112.
        size_t bytes, expect;
    } cases[] = {{1, 16}, {16, 16}, {17, 32}, {32, 32}, {100, 112}};
    for (auto c : cases) {
        uint8_t *p = static_cast<uint8_t *>(gc_alloc(c.bytes, 0));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(gc_nbytes(p), c.expect) << c.bytes;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        memset(p, 0xaa, c.expect);
        gc_free(p);
        uint8_t *q = static_cast<uint8_t *>(gc_alloc(c.bytes, 0));
        EXPECT_EQ(q, p) << "freed blocks are reused";
        for (size_t i = 0; i < c.expect; i++) {
            ASSERT_EQ(q[i], 0) << "byte " << i << " of a " << c.bytes << "-byte allocation";
        }
        gc_free(q);
    }
    EXPECT_EQ(gc_alloc(0, 0), nullptr);
    EXPECT_EQ(m_malloc(0), nullptr);
    EXPECT_EQ(m_new(uint32_t, 0), nullptr);
}

TEST_F(GcTest, AreaLayoutFollowsTheTableArithmetic) {
    // Even lengths: A = (len - 1) / 66 table bytes, pool = the last 64 * A bytes.
    for (size_t len : {size_t(1024), size_t(8192), size_t(HEAP_BYTES)}) {
        gc_init(heap_mem, heap_mem + len);
        kel_state_mem_area_t &a = first_area();
        // One allocation-table byte describes four blocks, 64 pool bytes, and the other two tables
        // need half a byte each, hence 66. For 1024 bytes that is 1023 / 66 = 15 table bytes, a
        // pool of 960 bytes and a pool start at offset 64.
        size_t atb = (len - 1) / 66;
        EXPECT_EQ(a.gc_alloc_table_byte_len, atb) << len;
        EXPECT_EQ(a.gc_alloc_table_start, heap_mem);
        // One spare byte follows the allocation table: with 15 table bytes the finaliser table
        // starts at offset 16 and, being 8 bytes long, puts the collect table at 24.
        EXPECT_EQ(a.gc_finaliser_table_start, heap_mem + atb + 1);
        EXPECT_EQ(a.gc_collect_table_start, a.gc_finaliser_table_start + (atb + 1) / 2);
        EXPECT_EQ(a.gc_pool_end, heap_mem + len);
        EXPECT_EQ(a.gc_pool_start, heap_mem + len - 64 * atb);
        EXPECT_TRUE(gc_alloc_possible());
    }
    // Odd start with end rounded down: the tables still end before the pool.
    for (size_t off : {size_t(1), size_t(3), size_t(13)}) {
        for (size_t len = 60; len < 400; len++) {
            gc_init(heap_mem + off, heap_mem + off + len);
            kel_state_mem_area_t &a = first_area();
            EXPECT_EQ(reinterpret_cast<uintptr_t>(a.gc_pool_start) % 16, 0u);
            EXPECT_LE(a.gc_collect_table_start + (a.gc_alloc_table_byte_len + 1) / 2, a.gc_pool_start)
                << "offset " << off << " length " << len;
        }
    }
    gc_init(heap_mem, heap_mem + HEAP_BYTES);
}

TEST_F(GcTest, AddedAreaOfComputedSizeHoldsTheBlocks) {
    EXPECT_EQ(compute_heap_size(1), 128u);
    EXPECT_EQ(compute_heap_size(SIZE_MAX / 2), SIZE_MAX) << "saturates instead of wrapping";
    alignas(16) static uint8_t extra[40 * 1024];
    for (size_t align : {size_t(0), size_t(8)}) {
        // n counts blocks. The largest, 2395, needs 38320 bytes of pool plus tables, which fits
        // the 40 KB buffer.
        for (size_t n = 1; n < 2400; n += 7) {
            size_t size = compute_heap_size(n);
            ASSERT_LE(size + align, sizeof(extra));
            gc_add(extra + align, extra + align + size);
            kel_state_mem_area_t *added = first_area().next;
            ASSERT_NE(added, nullptr);
            EXPECT_GE(added->gc_alloc_table_byte_len * 4, n) << "n " << n << " align " << align;
            // Unlinking the area lets the next round lay a new one over the same buffer and find
            // it again as the first area's successor.
            first_area().next = nullptr;
        }
    }
}

TEST_F(GcTest, OneBlockHintNeverSkipsAFreeBlock) {
    void *volatile p[8];
    for (size_t i = 0; i < 8; i++) {
        p[i] = gc_alloc(16, 0);
    }
    // Eight single blocks fill table bytes 0 and 1, four blocks to a byte, so the search may start
    // at byte 2. Freeing p[1] opens a hole in byte 0 and must pull the hint back there, or the
    // hole would be passed over.
    EXPECT_EQ(first_area().gc_last_free_atb_index, 2u);
    gc_free(p[1]);
    EXPECT_EQ(first_area().gc_last_free_atb_index, 0u);
    EXPECT_EQ(gc_alloc(16, 0), p[1]);
    // A two-block request skips the single hole and leaves it to the next one.
    gc_free(p[3]);
    void *volatile two = gc_alloc(32, 0);
    EXPECT_EQ(static_cast<uint8_t *>(two), static_cast<uint8_t *>(p[7]) + 16);
    EXPECT_EQ(gc_alloc(16, 0), p[3]);
}

// The first block of the lowest run of n free blocks in the first area, found
// by a plain scan from block 0 (the search hints only make this faster).
size_t first_fit(size_t n) {
    const kel_state_mem_area_t &a = first_area();
    size_t run = 0;
    for (size_t b = 0; b < a.gc_alloc_table_byte_len * 4; b++) {
        // Two bits per block, lowest pair first, with 0 for a free block: block 5 is bits 2 and 3
        // of byte 1.
        unsigned state = (a.gc_alloc_table_start[b / 4] >> (2 * (b % 4))) & 3;
        run = state == 0 ? run + 1 : 0;
        if (run == n) {
            // b is the last block of the run: three free blocks ending at 7 start at 7 + 1 - 3 =
            // 5.
            return b + 1 - n;
        }
    }
    return SIZE_MAX;
}

size_t block_number(const void *p) {
    return (size_t)(static_cast<const uint8_t *>(p) - first_area().gc_pool_start) / GC_BLOCK_BYTES;
}

TEST_F(GcTest, EveryAllocationTakesTheLowestRunThatFits) {
    // Random sizes, frees of early and late blocks, shrinks and a collection
    // leave holes of every length; each allocation must land where a scan
    // from block 0 finds room, whatever the one-block and run hints say.
    static uintptr_t held[160];
    // The table holds hidden pointers that do not keep their blocks alive, so an automatic
    // collection in the middle of the run would free blocks still in use here.
    kel_state_ctx.mem.gc_auto_collect_enabled = 0;
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % range;
    };
    for (size_t step = 0; step < 3000; step++) {
        size_t i = next(160);
        if (held[i] != 0 && next(4) != 0) {
            void *p = unhide(held[i]);
            // A shrink to one block keeps the address, so held[i] stays valid; a single block, or
            // about two larger ones in three, is freed instead.
            if (next(3) == 0 && gc_nbytes(p) > 16) {
                gc_realloc(p, 16, false);
            } else {
                gc_free(p);
                held[i] = 0;
            }
        } else if (held[i] == 0) {
            // About one request in eight takes 3 to 38 blocks, the others 1 to 3, so both short
            // holes and long runs are searched for.
            size_t blocks = next(8) == 0 ? 3 + next(36) : 1 + next(3);
            // The prediction has to be read from the table before gc_alloc changes it.
            size_t expect = first_fit(blocks);
            void *p = gc_alloc(blocks * GC_BLOCK_BYTES, 0);
            // Leaving the step here also skips its collection and gc_verify, and the block is not
            // entered in held.
            if (expect == SIZE_MAX) {
                continue; // no room in the first area: it went to an added one
            }
            ASSERT_NE(p, nullptr) << "step " << step;
            ASSERT_EQ(block_number(p), expect) << "step " << step << ", " << blocks << " blocks";
            // Exactly the blocks asked for, zeroed although earlier owners
            // left every byte set.
            ASSERT_EQ(gc_nbytes(p), blocks * GC_BLOCK_BYTES) << "step " << step;
            const uint8_t *bytes = static_cast<const uint8_t *>(p);
            for (size_t k = 0; k < blocks * GC_BLOCK_BYTES; k++) {
                ASSERT_EQ(bytes[k], 0) << "step " << step << ", byte " << k;
            }
            memset(p, 0xff, blocks * GC_BLOCK_BYTES);
            held[i] = hide(p);
        }
        if (step % 500 == 499) {
            // Nothing is rooted: the collection frees every held block.
            collect_clean();
            // The blocks are gone, so their stale addresses must not reach gc_free or gc_realloc
            // in later steps.
            memset(held, 0, sizeof(held));
        }
        ASSERT_EQ(gc_verify(), nullptr) << "step " << step;
    }
}

TEST_F(GcTest, ReallocShrinksAndGrowsInPlaceAndMovesOnlyWhenAllowed) {
    uint8_t *p = static_cast<uint8_t *>(gc_alloc(64, 0));
    memset(p, 0x11, 64);
    void *volatile after = gc_alloc(16, 0);
    EXPECT_EQ(after, p + 64);

    // 20 bytes round up to two blocks; the other two go back to the pool, which is where the
    // growth to 64 finds room.
    EXPECT_EQ(gc_realloc(p, 20, false), p) << "shrinking never moves";
    EXPECT_EQ(gc_nbytes(p), 32u);
    EXPECT_EQ(gc_realloc(p, 64, false), p) << "grows into its own freed tail";
    EXPECT_EQ(gc_nbytes(p), 64u);
    for (size_t i = 32; i < 64; i++) {
        ASSERT_EQ(p[i], 0) << "grown bytes are zeroed";
    }
    EXPECT_EQ(gc_realloc(p, 64, false), p);

    EXPECT_EQ(gc_realloc(p, 80, false), nullptr) << "the next block is in use";
    EXPECT_EQ(gc_nbytes(p), 64u);
    // The move takes five blocks and copies the old four: bytes 0 to 31 still hold 0x11, 32 to 63
    // were zeroed when p grew back, and 64 to 79 are new.
    uint8_t *moved = static_cast<uint8_t *>(gc_realloc(p, 80, true));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, p);
    EXPECT_EQ(gc_nbytes(p), 0u) << "the old block is freed";
    EXPECT_EQ(moved[0], 0x11);
    EXPECT_EQ(moved[31], 0x11);
    EXPECT_EQ(moved[32], 0) << "bytes freed by the shrink came back zeroed";
    EXPECT_EQ(moved[79], 0);
    EXPECT_NE(after, nullptr);

    // A size of 0 acts as a free and a null pointer as a plain allocation, here 40 bytes rounded
    // up to 48.
    EXPECT_EQ(gc_realloc(moved, 0, true), nullptr);
    EXPECT_EQ(gc_nbytes(moved), 0u);
    void *fresh = gc_realloc(nullptr, 40, false);
    EXPECT_EQ(gc_nbytes(fresh), 48u);
}

TEST_F(GcTest, FullPoolNeverHandsOutBlocksPastItsEnd) {
    // Table slots beyond the pool (the spare byte) must never be allocated.
    static void *table[1200];
    // The table stands in as the frame stack, so its blocks count as reachable. Otherwise a
    // collection tried when the pool fills could free them and no area would be added.
    kel_state_ctx.thread.pystack_start = reinterpret_cast<uint8_t *>(table);
    kel_state_ctx.thread.pystack_cur = reinterpret_cast<uint8_t *>(table + 1200);
    size_t blocks = first_area().gc_alloc_table_byte_len * 4;
    ASSERT_LT(blocks + 8, 1200u);
    for (size_t i = 0; i < blocks + 8; i++) {
        table[i] = gc_alloc(16, 0);
        ASSERT_TRUE(gc_ptr_on_heap(table[i])) << i;
        ASSERT_EQ(gc_nbytes(table[i]), 16u) << i;
    }
    EXPECT_EQ(area_count(), 2u) << "the pool filled up and one area was added";
    memset(table, 0, sizeof(table));
}

TEST_F(GcTest, ReallocNeverGrowsPastThePool) {
    // The spare table byte past the end reads as free; it must not count.
    size_t blocks = first_area().gc_alloc_table_byte_len * 4;
    // This leaves exactly two blocks, so tail ends at the pool's end and a growth to four blocks
    // would need two that do not exist.
    void *volatile rest = gc_alloc((blocks - 2) * 16, 0);
    ASSERT_NE(rest, nullptr);
    uint8_t *tail = static_cast<uint8_t *>(gc_alloc(32, 0));
    ASSERT_EQ(tail + 32, first_area().gc_pool_end);
    EXPECT_EQ(gc_realloc(tail, 64, false), nullptr);
    EXPECT_EQ(gc_nbytes(tail), 32u);
    EXPECT_NE(rest, nullptr);
}

TEST_F(GcTest, LockBlocksAllocationAndNestedLockMakesFreeANoOp) {
    void *p = gc_alloc(16, 0);
    EXPECT_FALSE(gc_is_locked());
    gc_lock();
    gc_lock();
    EXPECT_TRUE(gc_is_locked());
    EXPECT_EQ(gc_alloc(16, 0), nullptr);
    EXPECT_EQ(gc_realloc(p, 64, true), nullptr);
    gc_free(p);
    EXPECT_EQ(gc_nbytes(p), 16u) << "free is a no-op while locked";
    gc_unlock();
    EXPECT_TRUE(gc_is_locked());
    gc_unlock();
    EXPECT_FALSE(gc_is_locked());
    EXPECT_NE(gc_alloc(16, 0), nullptr);
    gc_free(nullptr);
}

TEST_F(GcTest, InfoCountsBlocksAndRuns) {
    gc_info_t info;
    gc_info(&info);
    size_t pool = static_cast<size_t>(first_area().gc_pool_end - first_area().gc_pool_start);
    EXPECT_EQ(info.total, pool);
    EXPECT_EQ(info.used, 0u);
    EXPECT_EQ(info.free, pool);
    EXPECT_EQ(info.max_free, pool / 16);
    EXPECT_EQ(info.max_new_split, port_heap_get_largest_free_size());

    void *volatile held[4] = {gc_alloc(16, 0), nullptr, nullptr, nullptr};
    held[1] = gc_alloc(32, 0);
    held[2] = gc_alloc(80, 0);
    held[3] = gc_alloc(32, 0);
    gc_free(held[1]);
    gc_info(&info);
    // The four allocations cover blocks 0 to 9; freeing held[1] leaves 1 + 5 + 2 in use. The
    // two-block hole counts as free, but the longest free run is the one after block 9, hence pool
    // / 16 - 10, counted in blocks.
    EXPECT_EQ(info.used, (1 + 5 + 2) * 16u);
    EXPECT_EQ(info.free, pool - info.used);
    EXPECT_EQ(info.num_1block, 1u);
    EXPECT_EQ(info.num_2block, 1u);
    EXPECT_EQ(info.max_block, 5u);
    EXPECT_EQ(info.max_free, pool / 16 - 10);
}

// Allocations kept reachable from a table on the frame stack.
void *kept[64];

TEST_F(GcTest, HeapGrowsFromTheSystemAllocatorAndGivesEmptyAreasBack) {
    size_t system_free = port_heap_get_largest_free_size();
    gc_info_t before;
    gc_info(&before);
    kel_state_ctx.thread.pystack_start = reinterpret_cast<uint8_t *>(kept);
    kel_state_ctx.thread.pystack_cur = reinterpret_cast<uint8_t *>(kept + 64);
    for (bool auto_collect : {true, false}) {
        kel_state_ctx.mem.gc_auto_collect_enabled = auto_collect;
        for (size_t i = 0; i < 40; i++) {
            kept[i] = gc_alloc(1024, 0);
            ASSERT_NE(kept[i], nullptr) << i;
        }
        gc_info_t grown;
        gc_info(&grown);
        EXPECT_GT(grown.total, 40u * 1024);
        EXPECT_GT(area_count(), 1u);
        EXPECT_LT(port_heap_get_largest_free_size(), system_free);
        // One request bigger than the whole heap gets an area of its own.
        kept[40] = gc_alloc(100 * 1024, 0);
        ASSERT_NE(kept[40], nullptr);
        EXPECT_EQ(gc_nbytes(kept[40]), 100u * 1024);

        // Clearing the table removes the references, which lets the collection empty the added
        // areas and return them to the system allocator.
        memset(kept, 0, sizeof(kept));
        collect_clean();
        gc_info_t after;
        gc_info(&after);
        EXPECT_EQ(after.total, before.total);
        EXPECT_EQ(area_count(), 1u);
        EXPECT_EQ(port_heap_get_largest_free_size(), system_free);
    }
    kel_state_ctx.mem.gc_auto_collect_enabled = 1;
}

TEST_F(GcTest, GarbageIsCollectedBeforeTheHeapGrows) {
    for (size_t i = 0; i < 200; i++) {
        // Nothing refers to these blocks, so a collection can make room again; the area count
        // shows that the heap did not grow.
        ASSERT_NE(alloc_hidden(1024), ~uintptr_t(0));
    }
    EXPECT_EQ(area_count(), 1u);
}

TEST_F(GcTest, RequestBeyondTheSystemAllocatorFails) {
    EXPECT_EQ(gc_alloc(1024 * 1024, 0), nullptr);
    EXPECT_EQ(gc_alloc(SIZE_MAX, 0), nullptr);
    // Adding 15 to this size to round it up to blocks would wrap round to 7, so it has to be
    // refused rather than treated as tiny.
    EXPECT_EQ(m_malloc_maybe(SIZE_MAX - 7), nullptr);
    EXPECT_EQ(area_count(), 1u);

    struct {
        const char *what;
        void *(*fn)();
    } raising[] = {
        {"m_malloc", [] { return m_malloc(1024 * 1024); }},
        {"m_new overflow", [] { return (void *)m_new(uint64_t, SIZE_MAX / 4); }},
        {"m_realloc", [] { return m_realloc(m_malloc(16), 1024 * 1024); }},
        {"locked",
            [] {
                gc_lock();
                return m_malloc(16);
            }},
    };
    for (auto &c : raising) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            c.fn();
            nlr_pop();
            ADD_FAILURE() << c.what << " did not raise";
        } else {
            kel_obj_t exc = KEL_OBJ_FROM_PTR(nlr.ret_val);
            EXPECT_TRUE(kel_obj_exception_match(exc, &kel_type_MemoryError)) << c.what;
        }
        // The locked case raises with its lock still held; it is released here so that the heap is
        // usable afterwards.
        if (gc_is_locked()) {
            gc_unlock();
        }
    }
}

std::jmp_buf safe_mode_jump;
void catch_safe_mode(safe_mode_t reason) {
    // The jump keeps the entry into safe mode from going on, and carries the reason out as the
    // result of setjmp.
    std::longjmp(safe_mode_jump, static_cast<int>(reason));
}

TEST(GcNoHeap, AllocationOutsideARunEntersSafeMode) {
    gc_init(heap_mem, heap_mem + HEAP_BYTES);
    gc_deinit();
    EXPECT_FALSE(gc_alloc_possible());
    safe_mode_reset_hook = catch_safe_mode;
    // The hook and the jump target have to be set before the allocation, which comes back here
    // with the reason instead of returning.
    int reason = setjmp(safe_mode_jump);
    if (reason == 0) {
        gc_alloc(16, 0);
        ADD_FAILURE() << "allocation without a heap returned";
    }
    safe_mode_reset_hook = nullptr;
    EXPECT_EQ(reason, SAFE_MODE_GC_ALLOC_OUTSIDE_VM);
}

using GcDeathTest = GcTest;

TEST_F(GcDeathTest, CorruptPointersAndNestedCollectionsAreFatal) {
    // Three blocks: p + 16 is a block inside the allocation but not its first, and p + 4 is not on
    // a block boundary, so neither can be freed.
    uint8_t *p = static_cast<uint8_t *>(gc_alloc(48, 0));
    static uint8_t foreign[32];
    // EXPECT_DEATH runs its statement in a child process, so p and the heap stay intact here for
    // the next check.
    EXPECT_DEATH(gc_free(foreign), "not a heap block");
    EXPECT_DEATH(gc_free(p + 16), "not a heap block");
    EXPECT_DEATH(gc_free(p + 4), "not a heap block");
    EXPECT_DEATH(gc_realloc(p + 16, 8, true), "not a heap block");
    EXPECT_DEATH(
        {
            gc_collect_start();
            gc_collect_start();
        },
        "inside a collection");
    EXPECT_DEATH(gc_unlock(), "unlock");
}

} // namespace
