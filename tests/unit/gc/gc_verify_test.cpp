// The heap consistency check: it stays quiet through a long random mix of
// allocations, reallocations, frees and collections, names each kind of damage
// to the allocation tables and hints, and fails a test that leaves damage.
#include <cstring>
#include <string>

#include <gtest/gtest-spi.h>

#include "gc_fixture.h"

using namespace gctest;

namespace {

// The first area is embedded in the state record, so damage done through this reference lands at
// the head of the area list.
kel_state_mem_area_t &area() {
    return kel_state_ctx.mem.area;
}

// Rewrites one block's two-bit state and leaves the other three blocks of its table byte alone.
// Block 9 with state 1 goes to byte 2 at shift 2, setting bit 2 and clearing bit 3. Here 1 is a
// head, 2 a tail and 3 a marked head. No hint is updated, so the table can be made to disagree
// with the hints.
void set_state(size_t block, unsigned state) {
    uint8_t &b = area().gc_alloc_table_start[block / 4];
    unsigned shift = (block % 4) * 2;
    b = (uint8_t)((b & ~(3u << shift)) | (state << shift));
}

// Maps the null of a sound heap to an empty string, so a failed comparison prints the fault text.
std::string verify_text() {
    const char *fault = gc_verify();
    return fault == nullptr ? "" : fault;
}

// A small xorshift generator: the same sequence on every run.
struct Rng {
    // The seed must not be zero: shifts and xors of zero give zero for ever.
    uint32_t s = 0x9e3779b9u;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

// The allocations of the random workload; the collector marks them as roots.
void *workload[48];
// The length must match the array, or blocks held in the slots left out would be reclaimed while
// still in use.
void mark_workload() {
    gc_collect_root(workload, 48);
}

TEST_F(GcTest, VerifyAcceptsEveryStateTheAllocatorLeaves) {
    memset(workload, 0, sizeof(workload));
    gc_collect_root_hook = mark_workload;
    Rng rng;
    for (int step = 0; step < 3000; step++) {
        void *&slot = workload[rng.next() % 48];
        switch (rng.next() % 6) {
            case 0:
            case 1:
                // An occupied slot is left as it is; dropping a live pointer is left to case 3.
                if (slot == nullptr) {
                    slot =
                        gc_alloc(1 + rng.next() % 200, rng.next() % 3 == 0 ? GC_ALLOC_FLAG_HAS_FINALISER : 0);
                }
                break;
            case 2:
                // The slot may be empty, so this also exercises freeing null.
                gc_free(slot);
                slot = nullptr;
                break;
            case 3:
                slot = nullptr; // left for the collector
                break;
            case 4:
                if (slot != nullptr) {
                    void *p = gc_realloc(slot, 1 + rng.next() % 300, rng.next() % 2 == 0);
                    // A null result keeps the old pointer in the slot, so that block stays rooted
                    // for later steps.
                    slot = p != nullptr ? p : slot;
                }
                break;
            default:
                gc_collect();
                break;
        }
        // Checking after each step pins a fault to the operation that caused it, and the assertion
        // stops before more work runs on a damaged heap.
        ASSERT_EQ(verify_text(), "") << "after step " << step;
    }
    memset(workload, 0, sizeof(workload));
}

TEST_F(GcTest, VerifyNamesEachKindOfDamage) {
    struct Case {
        const char *expect; // part of the text gc_verify returns
        void (*damage)();
    };
    static const Case cases[] = {
        {"tail block without a head", [] { set_state(0, 2); }},
        {"tail block without a head",
            [] {
                gc_alloc(16, 0);
                // The allocation takes block 0 and block 1 stays free, so the tail in block 2
                // follows a free block rather than a head.
                set_state(2, 2);
            }},
        {"marked block outside a collection",
            [] {
                gc_alloc(16, 0);
                set_state(0, 3);
            }},
        {"finaliser bit on a block that is not a head",
            [] {
                // 48 bytes make a head in block 0 and tails in blocks 1 and 2.
                gc_alloc(48, 0);
                area().gc_finaliser_table_start[0] |= 2; // block 1, a tail
            }},
        {"block in use above gc_last_used_block", [] { set_state(9, 1); }},
        {"free block below gc_last_free_atb_index", [] { area().gc_last_free_atb_index = 2; }},
        {"two free blocks before the run hint", [] { kel_state_ctx.mem.gc_run_atb_index = 3; }},
        {"long free run before the big-run hint", [] { kel_state_ctx.mem.gc_big_run_atb_index = 3; }},
        {"big-run hint out of range",
            [] { kel_state_ctx.mem.gc_big_run_atb_index = area().gc_alloc_table_byte_len + 1; }},
        {"gc_big_run_area is not an area",
            [] {
                // Static, because the hint still points to it when the check runs after the lambda
                // has returned.
                static kel_state_mem_area_t stray;
                kel_state_ctx.mem.gc_big_run_area = &stray;
            }},
        {"run hint out of range",
            [] { kel_state_ctx.mem.gc_run_atb_index = area().gc_alloc_table_byte_len + 1; }},
        {"gc_run_area is not an area",
            [] {
                static kel_state_mem_area_t stray;
                kel_state_ctx.mem.gc_run_area = &stray;
            }},
        {"spare allocation-table byte not zero",
            [] { area().gc_alloc_table_start[area().gc_alloc_table_byte_len] = 1; }},
        {"search hint out of range", [] { area().gc_last_used_block = 4 * area().gc_alloc_table_byte_len; }},
        {"area tables and pool out of place", [] { area().gc_pool_start += 16; }},
        {"mark-stack overflow", [] { kel_state_ctx.mem.gc_stack_overflow = 1; }},
        {"gc_last_free_area is not an area",
            [] {
                static kel_state_mem_area_t stray;
                kel_state_ctx.mem.gc_last_free_area = &stray;
            }},
        {"the area list loops", [] { area().next = &area(); }},
    };
    for (const Case &c : cases) {
        gc_init(heap_mem, heap_mem + HEAP_BYTES);
        ASSERT_EQ(verify_text(), "") << "fresh heap";
        c.damage();
        // An undetected fault gives an empty text, in which the search finds nothing, so the case
        // fails.
        EXPECT_NE(verify_text().find(c.expect), std::string::npos)
            << "want \"" << c.expect << "\", got \"" << verify_text() << "\"";
        // The last case links the area to itself; the loop is cut before the heap is set up again.
        area().next = nullptr;
        gc_init(heap_mem, heap_mem + HEAP_BYTES); // repair before the next case
    }
}

TEST_F(GcTest, VerifyAllowsMarksOnlyDuringACollection) {
    gc_alloc(16, 0);
    gc_collect_start();
    set_state(0, 3);
    EXPECT_EQ(verify_text(), "");
    // Turns the mark back into a plain head, so the collection ends on the state it had before the
    // test touched it.
    set_state(0, 1);
    gc_collect_end();
    EXPECT_EQ(verify_text(), "");
}

TEST_F(GcTest, FixtureFailsATestThatLeavesTheHeapDamaged) {
    gc_alloc(16, 0);
    // The macro passes only if the statement gives exactly one non-fatal failure containing this
    // text. The block is repaired inside the statement, before any later check sees it.
    EXPECT_NONFATAL_FAILURE(
        {
            set_state(0, 3);
            expect_clean_state();
            set_state(0, 1);
        },
        "marked block outside a collection");
    // Outside the macro a failure counts against this test, so this shows that the repaired heap
    // passes.
    expect_clean_state();
}

using GcVerifyDeathTest = GcTest;

// The statement runs in a child process, so this test's own heap stays undamaged for its teardown.
TEST_F(GcVerifyDeathTest, EndingARunOverDamagedTablesIsFatal) {
    EXPECT_DEATH(
        {
            set_state(0, 2);
            gc_deinit();
        },
        "tail block without a head");
}

} // namespace
