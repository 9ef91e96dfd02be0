// The stand-in allocator for memory outside the heap: alignment, splitting
// and merging of free blocks, resizing in place and by moving.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "supervisor/shared/port_heap.h"

namespace {

// Exercises port_malloc, port_realloc and port_free against the largest free size that the heap
// reports. Each test gives back what it took, so free neighbours can merge and the next test
// starts with the space whole. Contents are written and read back where a resize might lose them.
TEST(PortHeap, BlocksAreAlignedAndMergeBackWhenFreed) {
    size_t largest = port_heap_get_largest_free_size();
    EXPECT_GT(largest, 400u * 1024);
    void *p[6];
    for (size_t i = 0; i < 6; i++) {
        p[i] = port_malloc(100 + i * 1000, false);
        ASSERT_NE(p[i], nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p[i]) % 16, 0u);
        memset(p[i], 0x5a, 100 + i * 1000);
    }
    // With blocks laid out in order, 0 joins the free 1, then 4 joins 3 and 5, and 2 closes the
    // last gap from both sides.
    for (size_t i : {1, 3, 5, 0, 4, 2}) {
        port_free(p[i]);
    }
    EXPECT_EQ(port_heap_get_largest_free_size(), largest);
    port_free(nullptr);
}

TEST(PortHeap, RefusesWhatCannotFit) {
    EXPECT_EQ(port_malloc(0, false), nullptr);
    EXPECT_EQ(port_malloc(SIZE_MAX, false), nullptr);
    size_t largest = port_heap_get_largest_free_size();
    EXPECT_EQ(port_malloc(largest + 1, false), nullptr);
    void *all = port_malloc(largest, false);
    EXPECT_NE(all, nullptr) << "the reported size is satisfiable";
    port_free(all);
}

TEST(PortHeap, ReallocGrowsInPlaceShrinksAndMovesKeepingContents) {
    uint8_t *a = static_cast<uint8_t *>(port_malloc(64, false));
    for (int i = 0; i < 64; i++) {
        a[i] = static_cast<uint8_t>(i);
    }
    EXPECT_EQ(port_realloc(a, 32, false), a);
    EXPECT_EQ(port_realloc(a, 256, false), a) << "the space after it is free";
    // This block is meant to occupy the space behind a, so growing to 4096 has to move.
    uint8_t *b = static_cast<uint8_t *>(port_malloc(16, false));
    uint8_t *moved = static_cast<uint8_t *>(port_realloc(a, 4096, false));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, a);
    // Only 32 bytes are compared, because the shrink to 32 gave up the rest of the original 64.
    for (int i = 0; i < 32; i++) {
        ASSERT_EQ(moved[i], i);
    }
    EXPECT_EQ(port_realloc(moved, SIZE_MAX / 2, false), nullptr);
    EXPECT_EQ(moved[5], 5) << "a failed resize keeps the block";
    port_free(moved);
    port_free(b);
    uint8_t *fresh = static_cast<uint8_t *>(port_realloc(nullptr, 40, false));
    EXPECT_NE(fresh, nullptr);
    port_free(fresh);
}

TEST(PortHeapDeathTest, ForeignPointersAndDoubleFreesAreFatal) {
    static uint8_t foreign[32];
    EXPECT_DEATH(port_free(foreign + 16), "outside the region");
    void *p = port_malloc(32, false);
    port_free(p);
    // EXPECT_DEATH runs the statement in a child process, so this process's heap stays as it was.
    EXPECT_DEATH(port_free(p), "not in use");
}

}  // namespace
