// The time base, the reference-counted tick, wake-ups of the main thread and
// sleeping: exact unit conversions, delays that run background work and end
// early on a pending exception, and wake-up requests where the earliest wins.
#include <gtest/gtest.h>

#include <chrono>

#include <zephyr/kernel.h>

#include "py/state.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/interrupt_char.h"
#include "supervisor/shared/tick.h"
#include "tests/support/kel_test_vm.h"
#include "tests/unit/zephyr/board_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

alignas(16) uint8_t heap_mem[8 * 1024];

// A powered board and a started interpreter (for its prebuilt KeyboardInterrupt).
class Tick : public BoardTest {
  protected:
    void SetUp() override {
        BoardTest::SetUp();
        kel_test::vm_options o;
        o.heap = heap_mem;
        o.heap_bytes = sizeof(heap_mem);
        kel_test::vm_start(o);
        port_init();
        background_callback_reset();
        background_callback_run_all();
        // A leftover exception would end the next delay early, so each test starts with none
        // pending.
        kel_state_ctx.thread.kel_pending_exception = KEL_OBJ_NULL;
    }
    // The tick count is drained to zero because a failed assertion can leave a test before its
    // matching disable calls.
    void TearDown() override {
        kel_hal_set_interrupt_char(-1);
        kel_state_ctx.thread.kel_pending_exception = KEL_OBJ_NULL;
        while (supervisor_tick_enable_count() > 0) supervisor_disable_tick();
        background_callback_reset();
        background_callback_run_all();
        kel_test::vm_stop();
        BoardTest::TearDown();
    }
};

TEST_F(Tick, MillisecondsFollowTheRtosUptime) {
    for (int i = 0; i < 3; i++) {
        int64_t before = k_uptime_get();
        uint64_t ms = supervisor_ticks_ms64();
        int64_t after = k_uptime_get();
        // The 2 ms of slack is added on the left because subtracting it from an unsigned uptime
        // below 2 would wrap.
        EXPECT_GE(ms + 2, static_cast<uint64_t>(before));
        EXPECT_LE(ms, static_cast<uint64_t>(after));
        EXPECT_EQ(supervisor_ticks_ms32(), static_cast<uint32_t>(supervisor_ticks_ms64()));
        uint8_t sub = 99;
        uint64_t ticks = port_get_raw_ticks(&sub);
        EXPECT_LT(sub, 32);
        // One raw tick is 32 subticks, so 10 ticks and 5 subticks make 325. The right side is read
        // later and may be larger.
        EXPECT_LE(ticks * 32 + sub, supervisor_subticks());
        k_msleep(7);
    }
}

int ticks_seen;
void count_tick(void *) {
    ticks_seen++;
}

TEST_F(Tick, TickRunsWhileAnyUserNeedsIt) {
    supervisor_enable_tick();
    supervisor_enable_tick();
    EXPECT_EQ(supervisor_tick_enable_count(), 2u);
    supervisor_disable_tick();
    EXPECT_EQ(supervisor_tick_enable_count(), 1u);
    // One user remains after the first disable, so the tick must still be running and queue work.
    ASSERT_TRUE(eventually([] { return background_callback_pending(); })) << "the tick queues its work";
    supervisor_disable_tick();
    supervisor_disable_tick(); // an extra disable is ignored
    EXPECT_EQ(supervisor_tick_enable_count(), 0u);
    // Work queued before the tick stopped is run first, or the check below would see it and fail.
    background_callback_run_all();
    k_msleep(5);
    EXPECT_FALSE(background_callback_pending()) << "a stopped tick queues nothing";
}

TEST_F(Tick, DelayRunsBackgroundWorkAndZeroReturnsAtOnce) {
    // Static storage keeps the record valid after the test body returns, since TearDown still
    // handles the queue.
    static background_callback_t rec;
    ticks_seen = 0;
    background_callback_add(&rec, count_tick, nullptr);
    kel_hal_delay_ms(0);
    // A zero delay leaves the callback queued, so the 30 ms delay below is what runs it, exactly
    // once.
    EXPECT_EQ(ticks_seen, 0);
    auto start = Clock::now();
    kel_hal_delay_ms(30);
    double took = ms_since(start);
    EXPECT_EQ(ticks_seen, 1);
    EXPECT_GE(took, 29.0);
    EXPECT_LT(took, 3000.0);
}

void type_ctrl_c(struct k_timer *) {
    // Called from the timer's expiry while the test is inside its delay. A match returns true and
    // leaves the exception pending, which ends that delay.
    EXPECT_TRUE(kel_hal_check_interrupt_char(3));
}

TEST_F(Tick, CtrlCEndsADelayEarly) {
    kel_hal_set_interrupt_char(3);
    EXPECT_FALSE(kel_hal_check_interrupt_char('a'));
    EXPECT_FALSE(kel_hal_is_interrupted());
    struct k_timer typist;
    k_timer_init(&typist, type_ctrl_c, nullptr);
    k_timer_start(&typist, K_MSEC(20), K_NO_WAIT);
    auto start = Clock::now();
    kel_hal_delay_ms(60 * 1000);
    // The timer fires after 20 ms, so 4 seconds leaves room for a slow machine yet stays far below
    // the full minute.
    EXPECT_LT(ms_since(start), 4000.0);
    EXPECT_TRUE(kel_hal_is_interrupted());
    EXPECT_EQ(
        kel_state_ctx.thread.kel_pending_exception, KEL_OBJ_FROM_PTR(&kel_state_ctx.vm.kel_kbd_exception));
    kel_hal_set_interrupt_char(-1);
    EXPECT_FALSE(kel_hal_check_interrupt_char(3)) << "disabled";
}

void wake_main(struct k_timer *) {
    port_wake_main_task();
}

TEST_F(Tick, EarliestWakeUpWinsAndAWakeEndsTheIdle) {
    auto start = Clock::now();
    // Requests count raw ticks at 1024 per second, so 20 ticks are about 19.5 ms, which is why the
    // lower bound below is 18.
    port_interrupt_after_ticks(3600u * 1024); // an hour
    port_interrupt_after_ticks(20); // ~20 ms
    port_interrupt_after_ticks(UINT32_MAX); // later requests do not replace it
    port_idle_until_interrupt();
    double took = ms_since(start);
    EXPECT_GE(took, 18.0);
    EXPECT_LT(took, 3000.0);

    // This time the only request is far off, so an idle that ends after about 15 ms was ended by
    // the wake call.
    struct k_timer waker;
    k_timer_init(&waker, wake_main, nullptr);
    k_timer_start(&waker, K_MSEC(15), K_NO_WAIT);
    start = Clock::now();
    port_interrupt_after_ticks(UINT32_MAX); // about 48 days
    port_idle_until_interrupt();
    took = ms_since(start);
    EXPECT_GE(took, 10.0);
    EXPECT_LT(took, 3000.0);
}

TEST_F(Tick, SavedWordAndStackBounds) {
    port_set_saved_word(0xAD0011AF);
    EXPECT_EQ(port_get_saved_word(), 0xAD0011AFu);
    int here;
    // A local variable lies on the running thread's stack, so its address must fall between the
    // two bounds.
    uintptr_t p = reinterpret_cast<uintptr_t>(&here);
    EXPECT_LT(port_stack_get_limit(), p);
    EXPECT_GT(port_stack_get_top(), p);
    EXPECT_FALSE(port_boot_button_pressed());
}

} // namespace
