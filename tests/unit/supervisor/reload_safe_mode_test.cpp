// Auto-reload (first trigger stops the program, later ones push the restart
// back, suspension and disabling ignore triggers) and the safe-mode start-up
// decision on the simulated board: a request in the saved word, the window,
// a reset during the window, and restarts without a window.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <zephyr/drivers/hwinfo.h>
#include <zephyr/kernel.h>
#include <zephyr/sys/reboot.h>

#include "py/state.h"
#include "settings_test_reader.h"
#include "supervisor/port.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/status_led.h"
#include "supervisor/shared/tick.h"
#include "tests/support/kel_test_vm.h"
#include "tests/unit/zephyr/board_fixture.h"

namespace {

// Checks when the supervisor restarts a program, how a start picks its safe mode, and how the
// status LED follows its colour. Auto-reload shows in two places: its own pending state, and the
// reload exception set on the thread, which this helper recognises by address. The safe-mode tests
// pass an entry function to sim::run_main; a sys_reboot inside it runs the entry again, and each
// decision reached adds a letter to boots. Requests survive such restarts in the port's saved
// word, while the window length comes from a settings file in memory.
bool reload_pending() {
    return kel_state_ctx.thread.kel_pending_exception ==
        KEL_OBJ_FROM_PTR(&kel_state_ctx.vm.kel_reload_exception);
}

class AutoReload : public BoardTest {
  protected:
    void SetUp() override {
        BoardTest::SetUp();
        port_init();
        autoreload_enable();
        // All bits set: lifts the suspension for whatever reasons an earlier test may have left.
        autoreload_resume(~0u);
        // reload_pending looks at this slot, so a leftover exception would pass for a trigger.
        kel_state_ctx.thread.kel_pending_exception = KEL_OBJ_NULL;
        supervisor_set_run_reason(RUN_REASON_STARTUP);
    }
    void TearDown() override {
        // Disabled first, so that no trigger can arm the reload again after the reset.
        autoreload_disable();
        autoreload_reset();
        kel_state_ctx.thread.kel_pending_exception = KEL_OBJ_NULL;
        BoardTest::TearDown();
    }
};

TEST_F(AutoReload, FirstTriggerStopsTheProgramAndTheLastOneSetsTheDeadline) {
    EXPECT_FALSE(autoreload_pending());
    EXPECT_FALSE(autoreload_ready());
    autoreload_trigger();
    EXPECT_TRUE(autoreload_pending());
    EXPECT_TRUE(reload_pending());
    EXPECT_EQ(supervisor_get_run_reason(), RUN_REASON_AUTO_RELOAD);
    // Clearing the slot stands in for the VM taking the exception, and lets the next check see
    // whether the second trigger sets it again.
    kel_state_ctx.thread.kel_pending_exception = KEL_OBJ_NULL; // the program has stopped
    k_msleep(400);
    autoreload_trigger(); // a second save pushes the restart back
    EXPECT_FALSE(reload_pending()) << "only the first trigger interrupts";
    // Timing starts after the second trigger. Had the deadline stayed with the first one, 400 ms
    // would already be gone and the wait would end well below the 740 ms bound.
    auto start = std::chrono::steady_clock::now();
    while (!autoreload_ready()) k_msleep(10);
    double waited =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, 740.0);
    // The upper bound is generous so that a slow host does not fail the test.
    EXPECT_LT(waited, 5000.0);
    // Suspending hides readiness even after the deadline has passed; resuming brings it back
    // without a new wait.
    autoreload_suspend(AUTORELOAD_SUSPEND_USB);
    EXPECT_FALSE(autoreload_ready()) << "not while the host is writing";
    autoreload_resume(AUTORELOAD_SUSPEND_USB);
    EXPECT_TRUE(autoreload_ready());
    autoreload_reset();
    EXPECT_FALSE(autoreload_pending());
}

TEST_F(AutoReload, SuspendedOrDisabledIgnoresTriggers) {
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL);
    // A trigger during suspension is lost, not postponed: nothing is pending after the resume
    // either.
    autoreload_trigger();
    EXPECT_FALSE(autoreload_pending());
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);
    autoreload_disable();
    autoreload_trigger();
    EXPECT_FALSE(autoreload_pending());
    EXPECT_FALSE(reload_pending());
    autoreload_enable();
    autoreload_trigger();
    EXPECT_TRUE(autoreload_pending());
    autoreload_enable();
    EXPECT_FALSE(autoreload_pending()) << "enabling forgets a pending trigger";
}

TEST_F(AutoReload, ReloadInitiateSetsTheReasonAndThePendingException) {
    // A direct request has the same two effects as a first trigger, with the caller's own reason.
    reload_initiate(RUN_REASON_SUPERVISOR_RELOAD);
    EXPECT_TRUE(reload_pending());
    EXPECT_EQ(supervisor_get_run_reason(), RUN_REASON_SUPERVISOR_RELOAD);
}

// ---- the safe-mode decision, on the board's main thread ----

MemorySettingsFile settings_file;
// At file scope because the settings code is given its address and the entry functions, which take
// no arguments, depend on it.
settings_reader_t settings_reader;
std::string boots; // what each start decided, one letter per start

// Modes these tests do not expect become '?', so they show up in the comparison of boots.
char letter(safe_mode_t mode) {
    return mode == SAFE_MODE_NONE   ? 'N'
        : mode == SAFE_MODE_USER    ? 'U'
        : mode == SAFE_MODE_NO_HEAP ? 'H'
                                    : '?';
}

// The user presses reset (and the next window is made short).
void press_reset(struct k_timer *) {
    // The text changes before the reboot, so the second start already reads a delay of 0 and does
    // not sit through 5 s.
    settings_file.text = "ORRERY_SAFE_MODE_DELAY = 0\n";
    sys_reboot(SYS_REBOOT_WARM);
}

// First start: a reset 50 ms into a 5 s window (so this start decides
// nothing). Second start: safe mode by the user, then a reset. Third start:
// the request was consumed, a normal start.
int resetting_entry(void) {
    port_init();
    // Static, because the kernel keeps using the timer after k_timer_start and the reboot abandons
    // this function midway.
    static struct k_timer finger;
    // Only the first start arms the finger; otherwise every start would be reset again.
    if (sim::boot_count() == 1) {
        k_timer_init(&finger, press_reset, nullptr);
        k_timer_start(&finger, K_MSEC(50), K_NO_WAIT);
    }
    boots += letter(wait_for_safe_mode_reset());
    // True just after the second start. The third makes boots "UN", so the function returns and
    // run_main ends.
    if (boots == "U") {
        sys_reboot(SYS_REBOOT_WARM);
    }
    return 0;
}

class SafeModeStart : public BoardTest {
  protected:
    void SetUp() override {
        BoardTest::SetUp();
        settings_reader = settings_file.reader();
        // The scanner now reads settings_file, so assigning its text is enough to change a
        // setting.
        settings_set_reader(&settings_reader);
        boots.clear();
        set_safe_mode(SAFE_MODE_NONE);
    }
    void TearDown() override {
        // Goes back to the board's own reader, so later tests do not see this file's settings.
        settings_set_reader(settings_board_reader());
        set_safe_mode(SAFE_MODE_NONE);
        BoardTest::TearDown();
    }
};

TEST_F(SafeModeStart, AResetDuringTheWindowEntersUserSafeModeOnce) {
    settings_file.text = "ORRERY_SAFE_MODE_DELAY = 5\n";
    // The first boot's window would last 5 s; the reset comes after 50 ms.
    // Its reboot happens as the main thread runs, so run_main returns after
    // the third start.
    port_set_saved_word(0);
    EXPECT_EQ(sim::run_main(resetting_entry), 0);
    // Start 1 is cut off before its letter, start 2 adds U and start 3 adds N.
    EXPECT_EQ(boots, "UN");
    EXPECT_EQ(port_get_saved_word(), SAFE_MODE_SAVED_WORD_MARKER) << "the request was consumed";
}

// A single start without a reboot, so one run_main call adds exactly one letter.
int decide_once(void) {
    port_init();
    boots += letter(wait_for_safe_mode_reset());
    return 0;
}

TEST_F(SafeModeStart, WindowLengthComesFromTheSettingsAndTheSavedWordIsRestored) {
    struct Case {
        const char *settings;
        double min_ms, max_ms;
    };
    // The lower bounds sit 10 ms under the nominal window: 290 for 0.3 s, 990 for 1 s. The upper
    // ones leave room for a slow host, but 900 for a delay of 0 stays below the 1 s default, so
    // falling back to the default would be noticed.
    const Case cases[] = {
        {"ORRERY_SAFE_MODE_DELAY = 0\n", 0, 900}, {"ORRERY_SAFE_MODE_DELAY = 0.3\n", 290, 3000},
        {"ORRERY_SAFE_MODE_DELAY = -1\n", 990, 4000}, // falls back to 1 s
        {"", 990, 4000}, // the default
    };
    for (const Case &c : cases) {
        settings_file.text = c.settings;
        // An arbitrary word that is no request; a start whose window passes undisturbed must hand
        // it back unchanged.
        port_set_saved_word(0x12345678);
        auto start = std::chrono::steady_clock::now();
        sim::run_main(decide_once);
        double took =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(took, c.min_ms) << c.settings;
        EXPECT_LE(took, c.max_ms) << c.settings;
        EXPECT_EQ(port_get_saved_word(), 0x12345678u) << "restored after the window";
        EXPECT_FALSE(sim::led()) << "dark after the window";
    }
    // boots is not cleared between the cases, so the four starts leave four letters.
    EXPECT_EQ(boots, "NNNN");
}

TEST_F(SafeModeStart, RequestInTheSavedWordWinsAndIsConsumed) {
    settings_file.text = "ORRERY_SAFE_MODE_DELAY = 0\n";
    safe_mode_on_next_reset(SAFE_MODE_NO_HEAP);
    // The request is in the word as soon as the call returns, before any restart.
    EXPECT_EQ(port_get_saved_word(), 0xAD0009AFu);
    sim::run_main(decide_once);
    EXPECT_EQ(get_safe_mode(), SAFE_MODE_NO_HEAP);
    EXPECT_EQ(port_get_saved_word(), SAFE_MODE_SAVED_WORD_MARKER);
    // The second start finds the marker instead of the request and is therefore normal: H, then N.
    sim::run_main(decide_once);
    EXPECT_EQ(boots, "HN");
}

int reboot_after_brownout(void) {
    if (sim::boot_count() == 1) {
        // Set before the reboot, because it describes the reset that is about to happen.
        sim::set_next_reset_cause(RESET_BROWNOUT);
        sys_reboot(SYS_REBOOT_WARM);
    }
    port_init();
    // With 5 s configured, a window that opened anyway would break the 3 s limit in the test.
    settings_file.text = "ORRERY_SAFE_MODE_DELAY = 5\n";
    boots += letter(wait_for_safe_mode_reset());
    return 0;
}

TEST_F(SafeModeStart, NoWindowAfterABrownout) {
    port_set_saved_word(0x0BADF00D);
    auto start = std::chrono::steady_clock::now();
    sim::run_main(reboot_after_brownout);
    double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, 3000.0);
    EXPECT_EQ(boots, "N");
    // Unlike the starts that consume a request, this one leaves no marker behind.
    EXPECT_EQ(port_get_saved_word(), 0x0BADF00Du) << "left alone";
}

int reset_into_no_heap(void) {
    port_init();
    if (sim::boot_count() == 1) {
        // Restarts the board from inside the call, so the first start never reaches the line that
        // adds a letter.
        reset_into_safe_mode(SAFE_MODE_NO_HEAP);
    }
    boots += letter(wait_for_safe_mode_reset());
    return 0;
}

TEST_F(SafeModeStart, ResetIntoSafeModeRestartsWithTheReason) {
    sim::run_main(reset_into_no_heap);
    EXPECT_EQ(boots, "H");
}

TEST(StatusLed, BrightnessScalesEachChannel) {
    EXPECT_EQ(color_brightness(0x303000, 255), 0x303000u);
    // The results agree with channel * brightness / 255 rounded down: 0xFF * 128 / 255 = 0x80,
    // 0x80 * 128 / 255 = 0x40 and 1 * 128 / 255 = 0.
    EXPECT_EQ(color_brightness(0xFF8001, 128), 0x804000u);
    EXPECT_EQ(color_brightness(0xFFFFFF, 0), 0u);
    // Rounding down means a channel of 1 goes dark at anything below full brightness: 254 / 255
    // gives 0.
    EXPECT_EQ(color_brightness(0x010101, 254), 0u);
}

using StatusLedOnBoard = BoardTest;

TEST_F(StatusLedOnBoard, LitForAnyColourUnlessBrightnessIsZero) {
    status_led_init();
    new_status_color(0x003000);
    // The simulated LED is just on or off, so any colour counts as lit.
    EXPECT_TRUE(sim::led());
    new_status_color(0);
    EXPECT_FALSE(sim::led());
    set_status_brightness(0);
    new_status_color(0x300000);
    EXPECT_FALSE(sim::led()) << "dark at brightness 0";
    // Raising the brightness does not light the LED by itself; it takes a colour that differs from
    // the last one.
    set_status_brightness(255);
    new_status_color(0x300000); // the same colour: nothing changes
    EXPECT_FALSE(sim::led());
    new_status_color(0x303030);
    EXPECT_TRUE(sim::led());
    status_led_deinit();
    new_status_color(0);
}

} // namespace
