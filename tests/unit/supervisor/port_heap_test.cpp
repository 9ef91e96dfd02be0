// Memory outside the collected heap: the pool covers exactly the board's free
// RAM, requests beyond it fail (after the small system arena is used up),
// frees go back to the allocator that lent the block, and resizing keeps contents.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <zephyr/linker/linker-defs.h>

#include "lib/zephyr/sim/board_sim.h"
#include "py/gc.h"
#include "supervisor/shared/free_obj.h"
#include "supervisor/shared/port_heap.h"
#include "supervisor/shared/system_malloc.h"
#include "tests/support/kel_test_vm.h"

namespace {

// Exercises the allocator that lends memory outside the collected heap, first from the board's
// free RAM and then from the system arena. in_free_ram recognises the first source by address, end
// excluded, and system_malloc_owns the second, so a test can tell who lent a block. The fixture
// initialises the pool around each of its tests, so a used size of 0 at the end shows that the
// test's blocks went back. The last test covers pointers that neither source lent, which end the
// process.
bool in_free_ram(const void *p) {
    auto a = reinterpret_cast<uintptr_t>(p);
    return a >= reinterpret_cast<uintptr_t>(_image_ram_end) &&
        a < reinterpret_cast<uintptr_t>(__kernel_ram_end);
}

class PortHeap : public ::testing::Test {
  protected:
    void SetUp() override { port_heap_init(); }
    // Initialising again keeps blocks left over by a failed ASSERT from reaching the next test.
    void TearDown() override { port_heap_init(); }
};

TEST_F(PortHeap, PoolIsTheBoardsFreeRamRegion) {
    EXPECT_EQ(port_heap_get_region_size(), sim::kFreeRamBytes);
    size_t largest = port_heap_get_largest_free_size();
    // The pool's own bookkeeping takes some of the region, so the largest block may be smaller
    // than it, here by less than 16 KiB.
    EXPECT_LE(largest, sim::kFreeRamBytes);
    EXPECT_GT(largest, sim::kFreeRamBytes - 16 * 1024) << "one free block of nearly the whole region";
    void *all = port_malloc(largest, false);
    ASSERT_NE(all, nullptr) << "the reported size is satisfiable";
    EXPECT_TRUE(in_free_ram(all));
    // largest - 1 is the offset of the block's last byte, so both ends are checked.
    EXPECT_TRUE(in_free_ram(static_cast<char *>(all) + largest - 1));
    port_free(all);
    EXPECT_EQ(port_heap_get_used_size(), 0u);
}

TEST_F(PortHeap, AllocatingUntilFullNeverExceedsTheBoardsRam) {
    std::vector<void *> blocks;
    size_t total = 0;
    // Sizes go downwards so that smaller blocks fill the gaps the larger ones leave; each size
    // repeats until neither source can serve it.
    for (size_t size : {65536u, 4096u, 256u, 16u}) {
        while (void *p = port_malloc(size, false)) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
            EXPECT_TRUE(in_free_ram(p) || system_malloc_owns(p));
            blocks.push_back(p);
            total += size;
            // total counts requested bytes without overhead, so it can never pass the two sources
            // together. The ASSERT also stops the loop if blocks were handed out without end.
            ASSERT_LE(total, sim::kFreeRamBytes + SYSTEM_MALLOC_ARENA_BYTES);
        }
    }
    EXPECT_GT(total, sim::kFreeRamBytes - 8 * 1024) << "little is lost to bookkeeping";
    EXPECT_LE(port_heap_get_used_size(), sim::kFreeRamBytes);
    EXPECT_EQ(port_heap_get_largest_free_size(), 0u);
    for (void *p : blocks) port_free(p);
    EXPECT_EQ(port_heap_get_used_size(), 0u);
    // If neighbouring free blocks stayed separate, the used size would still be 0 but the largest
    // block would be small.
    EXPECT_GT(port_heap_get_largest_free_size(), sim::kFreeRamBytes - 16 * 1024) << "frees merge back";
}

TEST_F(PortHeap, FullPoolFallsBackToTheSystemArenaAndFreesGoBackThere) {
    void *all = port_malloc(port_heap_get_largest_free_size(), false);
    ASSERT_NE(all, nullptr);
    std::vector<void *> pool_rest;
    // Uses up what the largest block left over, 16 bytes at a time, until a block comes from the
    // arena. That block is returned at once, so it takes no arena space from the steps below.
    while (void *p = port_malloc(16, false)) {
        if (system_malloc_owns(p)) {
            port_free(p);
            break;
        }
        pool_rest.push_back(p);
    }
    // The pool could not serve 16 bytes any more, so 100 must come from the arena.
    void *fallback = port_malloc(100, false);
    ASSERT_NE(fallback, nullptr);
    EXPECT_TRUE(system_malloc_owns(fallback));
    memset(fallback, 0xa5, 100);
    void *grown = port_realloc(fallback, 200, false);
    ASSERT_NE(grown, nullptr);
    EXPECT_TRUE(system_malloc_owns(grown));
    // Index 99 is the last byte of the old block, so the copy covered its whole length.
    EXPECT_EQ(static_cast<uint8_t *>(grown)[99], 0xa5);
    size_t used = port_heap_get_used_size();
    port_free(grown);
    EXPECT_EQ(port_heap_get_used_size(), used) << "the pool's count is untouched";
    // With the pool full, a request for the arena's entire size fits in neither source.
    EXPECT_EQ(port_malloc(SYSTEM_MALLOC_ARENA_BYTES, false), nullptr);
    for (void *p : pool_rest) port_free(p);
    port_free(all);
    EXPECT_EQ(port_heap_get_used_size(), 0u);
}

TEST_F(PortHeap, ReallocKeepsContentsAndAFailedResizeKeepsTheBlock) {
    uint8_t *a = static_cast<uint8_t *>(port_malloc(64, false));
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 64; i++) a[i] = static_cast<uint8_t>(i);
    // A second live block, so that growing a happens in a pool that is not otherwise empty.
    uint8_t *b = static_cast<uint8_t *>(port_malloc(16, false));
    uint8_t *moved = static_cast<uint8_t *>(port_realloc(a, 4096, false));
    ASSERT_NE(moved, nullptr);
    for (int i = 0; i < 64; i++) ASSERT_EQ(moved[i], i);
    // The board's whole RAM is more than its free part, so this fails; moved stays valid and is
    // still the caller's to free.
    EXPECT_EQ(port_realloc(moved, sim::kRamBytes, false), nullptr);
    EXPECT_EQ(moved[5], 5);
    // The null result means freed here, not failed: moved is gone, and the used size of 0 below
    // confirms it once b is freed.
    EXPECT_EQ(port_realloc(moved, 0, false), nullptr) << "size 0 frees";
    port_free(b);
    EXPECT_EQ(port_heap_get_used_size(), 0u);
    // Resizing a null pointer works like a plain allocation.
    uint8_t *fresh = static_cast<uint8_t *>(port_realloc(nullptr, 40, false));
    EXPECT_NE(fresh, nullptr);
    port_free(fresh);
    EXPECT_EQ(port_malloc(0, false), nullptr);
    // Adding a header or rounding up would wrap SIZE_MAX to a small number; the request must fail
    // instead.
    EXPECT_EQ(port_malloc(SIZE_MAX, false), nullptr);
    port_free(nullptr);
}

TEST_F(PortHeap, FreeObjGivesObjectsBackToTheirAllocator) {
    alignas(16) static uint8_t heap[8192];
    kel_test::vm_options o;
    o.heap = heap;
    o.heap_bytes = sizeof(heap);
    kel_test::vm_start(o);
    // One object from each allocator, so that freeing one shows whether the other's books change.
    void *on_heap = gc_alloc(32, 0);
    void *outside = port_malloc(32, false);
    size_t used = port_heap_get_used_size();
    orrery_free_obj(KEL_OBJ_FROM_PTR(on_heap));
    EXPECT_EQ(gc_nbytes(on_heap), 0u) << "freed on the heap";
    EXPECT_EQ(port_heap_get_used_size(), used);
    orrery_free_obj(KEL_OBJ_FROM_PTR(outside));
    // outside was the pool's one lent block, so the count falls to 0.
    EXPECT_EQ(port_heap_get_used_size(), 0u) << "freed outside it";
    orrery_free_obj(kel_const_none);
    kel_test::vm_stop();
}

TEST(PortHeapDeathTest, ForeignPointersAreFatal) {
    static uint8_t foreign[32];
    // EXPECT_DEATH runs the call in a child process and matches the text against its error output,
    // so the test itself goes on.
    EXPECT_DEATH(port_free(foreign + 16), "outside the region");
    EXPECT_DEATH(port_realloc(foreign + 8, 64, false), "outside the region");
}

} // namespace
