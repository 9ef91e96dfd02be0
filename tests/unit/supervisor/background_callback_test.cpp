// The background queue: each queued record runs once per run, in order; a
// record queued twice runs once; a record queued by its own callback or by
// an interrupt handler waits for the next run; a nested run does nothing; the
// end of a VM run drops what points into the heap; queued data stays alive.
#include <gtest/gtest.h>

#include <string>

#include <zephyr/kernel.h>

#include "py/gc.h"
#include "py/state.h"
#include "supervisor/shared/background_callback.h"
#include "tests/support/kel_test_vm.h"
#include "tests/unit/zephyr/board_fixture.h"

namespace {

std::string trace;
background_callback_t rec_a, rec_b, rec_c;

void note(void *data) {
    trace += static_cast<const char *>(data);
}

void requeue_self(void *data) {
    trace += "r";
    background_callback_add(&rec_a, requeue_self, data);
}

void nested_run(void *data) {
    trace += "n";
    background_callback_run_all();
}

class BackgroundQueue : public ::testing::Test {
  protected:
    void SetUp() override {
        background_callback_reset();
        background_callback_run_all();
        trace.clear();
    }
    void TearDown() override {
        // A record without a function leaves the queue when run.
        rec_a.fun = rec_b.fun = rec_c.fun = nullptr;
        background_callback_run_all();
    }
};

TEST_F(BackgroundQueue, RunsEachRecordOnceInOrderAndIgnoresRequeueing) {
    background_callback_add(&rec_a, note, (void *)"a");
    background_callback_add(&rec_b, note, (void *)"b");
    background_callback_add(&rec_a, note, (void *)"a"); // already queued
    background_callback_add(&rec_c, note, (void *)"c");
    EXPECT_TRUE(background_callback_pending());
    background_callback_run_all();
    EXPECT_EQ(trace, "abc");
    EXPECT_FALSE(background_callback_pending());
    background_callback_run_all();
    EXPECT_EQ(trace, "abc");
    // Records leave the queue clean and may be queued again.
    EXPECT_EQ(rec_b.next, nullptr);
    EXPECT_EQ(rec_b.prev, nullptr);
    background_callback_add(&rec_b, note, (void *)"B");
    background_callback_run_all();
    EXPECT_EQ(trace, "abcB");
}

TEST_F(BackgroundQueue, SelfQueueingWaitsForTheNextRunAndNestedRunsDoNothing) {
    background_callback_add(&rec_a, requeue_self, nullptr);
    background_callback_add(&rec_b, nested_run, nullptr);
    background_callback_add(&rec_c, note, (void *)"c");
    background_callback_run_all();
    EXPECT_EQ(trace, "rnc") << "the nested run neither re-ran a nor ran c early";
    background_callback_run_all();
    EXPECT_EQ(trace, "rncr");
}

TEST_F(BackgroundQueue, NullFunctionIsSkipped) {
    background_callback_add(&rec_a, nullptr, nullptr);
    background_callback_add(&rec_b, note, (void *)"b");
    background_callback_run_all();
    EXPECT_EQ(trace, "b");
}

alignas(16) uint8_t heap_mem[16 * 1024];

// Addresses kept disguised, so that the collector's conservative scan of
// this frame does not take them for references.
constexpr uintptr_t DISGUISE = 0x5a5a5a5a;

__attribute__((noinline)) void queue_heap_records(uintptr_t *data_addr, uintptr_t *lost_addr) {
    auto *on_heap = static_cast<background_callback_t *>(gc_alloc(sizeof(background_callback_t), 0));
    char *data = static_cast<char *>(gc_alloc(16, 0));
    strcpy(data, "d");
    char *unqueued = static_cast<char *>(gc_alloc(16, 0));
    background_callback_add(&rec_a, note, (void *)"a");
    background_callback_add(on_heap, note, (void *)"h");
    background_callback_add(&rec_b, note, data);
    background_callback_add(&rec_c, note, (void *)"c");
    *data_addr = reinterpret_cast<uintptr_t>(data) ^ DISGUISE;
    *lost_addr = reinterpret_cast<uintptr_t>(unqueued) ^ DISGUISE;
}

// Clears the stack below the caller, where dead frames may hold copies.
__attribute__((noinline)) void scrub_stack() {
    volatile char junk[2048];
    for (size_t i = 0; i < sizeof(junk); i++) junk[i] = 0;
}

TEST_F(BackgroundQueue, ResetDropsHeapRecordsAndCollectionKeepsQueuedData) {
    kel_test::vm_options o;
    o.heap = heap_mem;
    o.heap_bytes = sizeof(heap_mem);
    o.collect_root_hook = background_callback_gc_collect;
    kel_test::vm_start(o);
    uintptr_t data_addr, lost_addr;
    queue_heap_records(&data_addr, &lost_addr);
    scrub_stack();
    gc_collect();
    // Only the queue refers to the record's data.
    EXPECT_NE(gc_nbytes(reinterpret_cast<void *>(data_addr ^ DISGUISE)), 0u) << "queued data is a root";
#if !defined(ORRERY_SANITIZE)
    // (The sanitizers' frames leave copies the conservative scan finds.)
    EXPECT_EQ(gc_nbytes(reinterpret_cast<void *>(lost_addr ^ DISGUISE)), 0u);
#endif
    background_callback_reset();
    background_callback_run_all();
    EXPECT_EQ(trace, "ac") << "the heap record and the record with heap data are gone";
    kel_test::vm_stop();
}

// Queueing from interrupt context: a timer handler queues the record.
void queue_from_isr(struct k_timer *) {
    background_callback_add(&rec_a, note, (void *)(k_is_in_isr() ? "i" : "t"));
}

using BackgroundQueueOnBoard = BoardTest;

TEST_F(BackgroundQueueOnBoard, InterruptHandlersMayQueueWork) {
    trace.clear();
    struct k_timer timer;
    k_timer_init(&timer, queue_from_isr, nullptr);
    k_timer_start(&timer, K_MSEC(1), K_MSEC(1));
    ASSERT_TRUE(eventually([] { return background_callback_pending(); }));
    k_msleep(5); // many expiries, one queued record
    k_timer_stop(&timer);
    background_callback_run_all();
    EXPECT_EQ(trace, "i");
    background_callback_run_all();
    EXPECT_EQ(trace, "i");
}

} // namespace
