// The pending-exception hand-over: the keyboard interrupt, the three
// behaviours of kel_handle_pending_internal, and the event helpers.
#include "py/objexcept.h"
#include "py/scheduler.h"
#include "supervisor/shared/background_callback.h"
#include "tests/support/kel_test_fixture.h"

namespace {

// A queued background callback that counts its runs, so the tests see the
// helpers run the queue.
int g_background_runs = 0;
// Follows an exception from kel_sched_keyboard_interrupt, which leaves it pending in the thread
// state, to the call that raises or discards it. The handler is tried in its three modes, and the
// event helpers must also run the background queue. The counting callback makes those runs visible
// through a file-wide counter, so a test resets the counter before queuing.
background_callback_t counting_cb;

void count_run(void *) {
    ++g_background_runs;
}

void queue_counting_callback() {
    background_callback_add(&counting_cb, count_run, nullptr);
}

using SchedulerTest = kel_test::VmTest;

// The interrupt uses this one object held in the VM state, so the tests can compare it by
// identity.
kel_obj_t kbd() {
    return KEL_OBJ_FROM_PTR(&KEL_STATE_VM(kel_kbd_exception));
}

TEST_F(SchedulerTest, KeyboardInterruptBecomesPendingWithEmptyTraceback) {
    // Because the object is reused, it is given an old traceback entry first, which the interrupt
    // has to drop.
    kel_obj_exception_add_traceback(kbd(), qstr_from_str("a"), 3, qstr_from_str("b"));
    kel_sched_keyboard_interrupt();
    EXPECT_EQ(KEL_STATE_THREAD(kel_pending_exception), kbd());
    EXPECT_TRUE(kel_sched_exception_pending());
    // Starting at 99 proves that the zero was written by the call.
    size_t n = 99;
    size_t *values;
    kel_obj_exception_get_traceback(kbd(), &n, &values);
    EXPECT_EQ(n, 0u);
}

TEST_F(SchedulerTest, HandlePendingBehaviours) {
    kel_sched_keyboard_interrupt();
    kel_obj_t exc =
        kel_test::catch_raise([] { kel_handle_pending_internal(KEL_HANDLE_PENDING_CALLBACKS_ONLY); });
    EXPECT_EQ(exc, KEL_OBJ_NULL);
    EXPECT_EQ(KEL_STATE_THREAD(kel_pending_exception), kbd()) << "callbacks only leaves it pending";

    exc = kel_test::catch_raise(
        [] { kel_handle_pending_internal(KEL_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS); });
    EXPECT_EQ(exc, KEL_OBJ_NULL);
    EXPECT_EQ(KEL_STATE_THREAD(kel_pending_exception), KEL_OBJ_NULL) << "discarded";

    // The previous step discarded the exception, so a new interrupt is needed to have something to
    // raise.
    kel_sched_keyboard_interrupt();
    exc = kel_test::catch_raise(
        [] { kel_handle_pending_internal(KEL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS); });
    EXPECT_EQ(exc, kbd());
    EXPECT_EQ(KEL_STATE_THREAD(kel_pending_exception), KEL_OBJ_NULL) << "taken before raising";

    exc = kel_test::catch_raise(
        [] { kel_handle_pending_internal(KEL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS); });
    EXPECT_EQ(exc, KEL_OBJ_NULL) << "nothing pending";
}

TEST_F(SchedulerTest, EventHelpersRunCallbacksThenRaise) {
    void (*helpers[])() = {kel_event_handle_nowait, kel_event_wait_indefinite, [] { kel_event_wait_ms(10); }};
    for (auto helper : helpers) {
        g_background_runs = 0;
        queue_counting_callback();
        EXPECT_EQ(kel_test::catch_raise(helper), KEL_OBJ_NULL);
        EXPECT_EQ(g_background_runs, 1);
        // A callback and an interrupt are now both waiting. The count must reach 2 although the
        // helper raises, so the queue has to run first.
        queue_counting_callback();
        kel_sched_keyboard_interrupt();
        EXPECT_EQ(kel_test::catch_raise(helper), kbd());
        EXPECT_EQ(g_background_runs, 2);
    }
}

} // namespace
