// Kernel behaviour on the simulated board: timers and interrupt context,
// the interrupt lock, mutexes, message queues, events and time points.
#include <atomic>
#include <thread>

#include <zephyr/kernel.h>

#include "board_fixture.h"

namespace {

// Checks kernel services from thread and interrupt context, with timer handlers standing in for
// hardware interrupts. Handlers are plain functions or lambdas without captures, so they report
// through file-scope or static objects, which a test sets before it starts the timer. Time is
// counted in ticks, ten to a millisecond. Most timers are locals of the test, so a periodic one
// must be stopped before the test returns.
std::atomic<int> fast_count, slow_count;
std::atomic<bool> all_in_isr;

// Can only clear all_in_isr, so one call outside interrupt context is remembered to the end of the
// test.
void count_fast(struct k_timer *) {
    fast_count++;
    if (!k_is_in_isr()) all_in_isr = false;
}
void count_slow(struct k_timer *) {
    slow_count++;
    if (!k_is_in_isr()) all_in_isr = false;
}

using KernelTest = BoardTest;

TEST_F(KernelTest, PeriodicTimersFireAtTheirPeriodsInInterruptContext) {
    fast_count = slow_count = 0;
    all_in_isr = true;
    struct k_timer fast, slow;
    k_timer_init(&fast, count_fast, nullptr);
    k_timer_init(&slow, count_slow, nullptr);
    int64_t start = k_uptime_ticks();
    k_timer_start(&fast, K_TICKS(10), K_TICKS(10)); // 1 ms, as the supervisor tick
    k_timer_start(&slow, K_MSEC(5), K_MSEC(5));
    k_msleep(300);
    k_timer_stop(&fast);
    k_timer_stop(&slow);
    int64_t elapsed = k_uptime_ticks() - start;
    EXPECT_FALSE(k_is_in_isr());
    EXPECT_TRUE(all_in_isr.load());
    // Also keeps the division below away from zero.
    ASSERT_GT(slow_count.load(), 10);
    // Periods of 1 ms and 5 ms should give about 300 and 60 calls in 300 ms. Comparing the two
    // tolerates a slow host, which delays both timers.
    double ratio = double(fast_count.load()) / slow_count.load();
    EXPECT_NEAR(ratio, 5.0, 1.5);
    // Neither runs ahead of its period.
    EXPECT_LE(fast_count.load(), elapsed / 10 + 1);
    // For 3000 elapsed ticks the two limits allow 100 to 301 calls. The lower one is loose because
    // handlers may run late, while running early is always wrong.
    EXPECT_GE(fast_count.load(), elapsed / 10 / 3);
}

TEST_F(KernelTest, OneShotAndStoppedTimersStayQuiet) {
    fast_count = 0;
    static std::atomic<int> stops;
    stops = 0;
    struct k_timer once, stopped;
    k_timer_init(&once, count_fast, nullptr);
    k_timer_init(&stopped, count_slow, [](struct k_timer *) { stops++; });
    slow_count = 0;
    // A period of K_NO_WAIT makes the timer fire once.
    k_timer_start(&once, K_MSEC(2), K_NO_WAIT);
    k_timer_start(&stopped, K_MSEC(200), K_MSEC(200));
    // Stopped long before its 200 ms are up, so the expiry handler never runs, while the stop
    // handler runs for this first stop.
    k_timer_stop(&stopped);
    k_timer_stop(&stopped); // a second stop of a stopped timer does nothing
    k_msleep(40);
    EXPECT_EQ(fast_count.load(), 1);
    // Reading the status returns the expiries since the last read and resets them, hence 1 and
    // then 0.
    EXPECT_EQ(k_timer_status_get(&once), 1u);
    EXPECT_EQ(k_timer_status_get(&once), 0u);
    EXPECT_EQ(slow_count.load(), 0);
    EXPECT_EQ(stops.load(), 1);
    k_timer_start(&stopped, K_FOREVER, K_NO_WAIT); // never starts
    EXPECT_EQ(k_timer_remaining_ticks(&stopped), 0);
}

TEST_F(KernelTest, IrqLockHoldsOffHandlersUntilUnlocked) {
    fast_count = 0;
    struct k_timer t;
    k_timer_init(&t, count_fast, nullptr);
    k_timer_start(&t, K_TICKS(10), K_TICKS(10));
    unsigned int outer = irq_lock();
    // The inner key remembers that interrupts were already locked, so unlocking with it changes
    // nothing. Keys must be given back in reverse order.
    unsigned int inner = irq_lock();
    // Read after locking, because the timer may already have fired between its start and the lock.
    int before = fast_count.load();
    // 30 ms span about 30 periods of the timer, and none of them may be delivered.
    k_busy_wait(30000);
    irq_unlock(inner);
    k_busy_wait(10000); // still locked by the outer key
    EXPECT_EQ(fast_count.load(), before);
    irq_unlock(outer);
    EXPECT_TRUE(eventually([] { return fast_count.load() > 0; }));
    k_timer_stop(&t);
}

TEST_F(KernelTest, SleepingWithInterruptsLockedLetsHandlersRun) {
    fast_count = 0;
    struct k_timer t;
    k_timer_init(&t, count_fast, nullptr);
    k_timer_start(&t, K_MSEC(1), K_NO_WAIT);
    unsigned int key = irq_lock();
    k_msleep(20); // a blocked thread gives up the processor
    EXPECT_EQ(fast_count.load(), 1);
    irq_unlock(key);
}

TEST_F(KernelTest, MutexOwnerRetakesOthersTryOnceOrTimeOut) {
    struct k_mutex m;
    k_mutex_init(&m);
    ASSERT_EQ(k_mutex_lock(&m, K_NO_WAIT), 0);
    ASSERT_EQ(k_mutex_lock(&m, K_FOREVER), 0); // the owner again: one more level
    // 1 means "no result yet": the calls return 0 or a negative code.
    std::atomic<int> try_once{1}, timed{1}, later{1}, foreign_unlock{1};
    // A second host thread counts as a different kernel thread, so it does not own the mutex.
    std::thread other([&] {
        try_once = k_mutex_lock(&m, K_NO_WAIT);
        foreign_unlock = k_mutex_unlock(&m);
        int64_t t0 = k_uptime_ticks();
        timed = k_mutex_lock(&m, K_MSEC(20));
        // 20 ms are 200 ticks; the lock may give up late but not early.
        EXPECT_GE(k_uptime_ticks() - t0, 200);
        later = k_mutex_lock(&m, K_SECONDS(5)); // released while waiting
        k_mutex_unlock(&m);
    });
    while (timed == 1) k_msleep(1);
    // The timed attempt is over by now, so these unlocks can only serve the five-second one. The
    // first takes the count from 2 to 1 and the mutex stays held.
    EXPECT_EQ(k_mutex_unlock(&m), 0);
    EXPECT_EQ(m.lock_count, 1u); // still held: one level left
    // Gives the other thread time to block in its last lock, so that the final unlock has a waiter
    // to wake.
    k_msleep(10);
    EXPECT_EQ(k_mutex_unlock(&m), 0);
    other.join();
    EXPECT_EQ(try_once.load(), -EBUSY);
    EXPECT_EQ(foreign_unlock.load(), -EPERM);
    EXPECT_EQ(timed.load(), -EAGAIN);
    EXPECT_EQ(later.load(), 0);
    // Nobody holds the mutex any more, which is reported differently from -EPERM for a mutex held
    // by another thread.
    EXPECT_EQ(k_mutex_unlock(&m), -EINVAL);
}

TEST_F(KernelTest, MutexAndBlockingCallsAreRefusedInInterruptContext) {
    static struct k_mutex m;
    static std::atomic<int> lock_result{1};
    k_mutex_init(&m);
    lock_result = 1;
    struct k_timer t;
    k_timer_init(
        &t, [](struct k_timer *) { lock_result = k_mutex_lock(&m, K_FOREVER); }, nullptr);
    k_timer_start(&t, K_NO_WAIT, K_NO_WAIT);
    EXPECT_TRUE(eventually([] { return lock_result.load() != 1; }));
    // The mutex is free, so the refusal comes from the interrupt context alone.
    EXPECT_EQ(lock_result.load(), -EPERM);
}

// A queue of four one-byte messages and its counters. next counts the accepted bytes and also
// picks the next letter; full counts the refused ones.
struct IsrFeed {
    struct k_msgq q;
    char buffer[4];
    std::atomic<int> next{0};
    std::atomic<int> full{0};
};
IsrFeed feed;

// Advances next only on success, so a refused letter is offered again and the sequence has no
// gaps.
void put_from_isr(struct k_timer *) {
    uint8_t byte = static_cast<uint8_t>('a' + feed.next.load());
    int r = k_msgq_put(&feed.q, &byte, K_FOREVER); // interrupt context never waits
    if (r == 0) feed.next++;
    if (r == -ENOMSG) feed.full++;
}

TEST_F(KernelTest, MessageQueueFilledFromInterruptKeepsOrderAndDropsWhenFull) {
    k_msgq_init(&feed.q, feed.buffer, 1, sizeof feed.buffer);
    feed.next = 0;
    feed.full = 0;
    struct k_timer t;
    k_timer_init(&t, put_from_isr, nullptr);
    k_timer_start(&t, K_TICKS(5), K_TICKS(5));
    // The handler puts in a to d, and its fifth call finds the queue full.
    EXPECT_TRUE(eventually([] { return feed.full.load() > 0; }));
    k_timer_stop(&t);
    EXPECT_EQ(k_msgq_num_used_get(&feed.q), 4u);
    std::string got;
    uint8_t c;
    while (k_msgq_get(&feed.q, &c, K_NO_WAIT) == 0) got += static_cast<char>(c);
    EXPECT_EQ(got, "abcd");
    // An empty queue gives -ENOMSG when the caller does not wait and -EAGAIN when a wait runs out.
    EXPECT_EQ(k_msgq_get(&feed.q, &c, K_NO_WAIT), -ENOMSG);
    EXPECT_EQ(k_msgq_get(&feed.q, &c, K_MSEC(5)), -EAGAIN);
    // After the wrap the ring still keeps order; a waiting get is woken by the interrupt.
    k_timer_start(&t, K_MSEC(5), K_NO_WAIT);
    ASSERT_EQ(k_msgq_get(&feed.q, &c, K_SECONDS(5)), 0);
    // next stayed at 4 through all the refusals, so the byte is 'a' + 4.
    EXPECT_EQ(c, 'e');
    k_msgq_purge(&feed.q);
    EXPECT_EQ(k_msgq_num_free_get(&feed.q), 4u);
}

TEST_F(KernelTest, EventWaitTimesOutOrIsWokenFromInterrupt) {
    static struct k_event ev;
    k_event_init(&ev);
    int64_t t0 = k_uptime_ticks();
    EXPECT_EQ(k_event_wait(&ev, 1, false, K_MSEC(30)), 0u);
    EXPECT_GE(k_uptime_ticks() - t0, 300);
    struct k_timer t;
    k_timer_init(
        &t, [](struct k_timer *) { k_event_post(&ev, 1); }, nullptr);
    k_timer_start(&t, K_MSEC(5), K_NO_WAIT);
    EXPECT_EQ(k_event_wait(&ev, 1, false, K_SECONDS(5)), 1u);
    // A wait for any of bits 0 and 1 returns only those that are set, here bit 0.
    EXPECT_EQ(k_event_wait(&ev, 3, false, K_NO_WAIT), 1u); // events stay set
    EXPECT_EQ(k_event_wait(&ev, 1, true, K_NO_WAIT), 0u); // reset clears first
    // Replaces the whole set instead of adding to it: bits 1 and 2 are now set. A wait for all of
    // 7 therefore fails for lack of bit 0, and clearing 2 leaves 4.
    k_event_set(&ev, 6);
    EXPECT_EQ(k_event_wait_all(&ev, 6, false, K_NO_WAIT), 6u);
    EXPECT_EQ(k_event_wait_all(&ev, 7, false, K_NO_WAIT), 0u);
    k_event_clear(&ev, 2);
    EXPECT_EQ(k_event_test(&ev, 7), 4u);
}

TEST_F(KernelTest, TimePointsAndTimeouts) {
    EXPECT_EQ(sys_timepoint_calc(K_FOREVER).tick, UINT64_MAX);
    EXPECT_TRUE(K_TIMEOUT_EQ(sys_timepoint_timeout(sys_timepoint_calc(K_FOREVER)), K_FOREVER));
    EXPECT_TRUE(sys_timepoint_expired(sys_timepoint_calc(K_NO_WAIT)));
    k_timepoint_t soon = sys_timepoint_calc(K_MSEC(1000));
    k_timeout_t left = sys_timepoint_timeout(soon);
    // 1000 ms are 10000 ticks. Some may have passed since the time point was taken, so up to 100
    // ms of delay is accepted.
    EXPECT_GT(left.ticks, 9000);
    EXPECT_LE(left.ticks, 10000);
    EXPECT_FALSE(sys_timepoint_expired(soon));
    EXPECT_EQ(K_MSEC(1).ticks, 10);
    EXPECT_EQ(K_USEC(150).ticks, 2); // rounded up
    // An absolute time-out in the past has passed.
    k_msleep(1);
    // The sleep above took the uptime past tick 1.
    EXPECT_TRUE(sys_timepoint_expired(sys_timepoint_calc(K_TIMEOUT_ABS_TICKS(1))));
    int64_t t0 = k_uptime_ticks();
    // Given an absolute time, the sleep ends at tick t0 + 100, however late it begins.
    k_sleep(K_TIMEOUT_ABS_TICKS(t0 + 100));
    EXPECT_GE(k_uptime_ticks(), t0 + 100);
}

TEST_F(KernelTest, ThreadRecordsAndPriorities) {
    k_tid_t me = k_current_get();
    k_thread_priority_set(me, 14);
    EXPECT_EQ(k_thread_priority_get(me), 14);
    k_tid_t other = nullptr;
    // The thread is joined before other is read, so the value is complete and needs no atomic.
    std::thread([&] { other = k_current_get(); }).join();
    EXPECT_NE(other, me);
    k_sched_lock();
    k_sched_unlock();
}

} // namespace
