// The console on the simulated board: output to the serial console with
// newline cooking, the boot-output capture and its limit, input with the
// interrupt character and the full-queue rule, and the status line.
#include <gtest/gtest.h>

#include <string>

#include <zephyr/kernel.h>

#include "py/state.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/interrupt_char.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/status_bar.h"
#include "tests/support/kel_test_vm.h"
#include "tests/unit/zephyr/board_fixture.h"

namespace {

// Drives the serial layer on the simulated board: bytes go in through sim::console_feed, and what
// the console sent is taken out with sim::console_take_output. The fixture runs a small VM on this
// static heap and empties both directions before a test body starts, so that exact comparisons
// hold. Input arrives asynchronously, so a test waits with have_input, or sleeps, before it judges
// the queue. The interrupt character, pending exception, capture pointer and background queue are
// globals that outlive a test, which is why TearDown puts them back.
alignas(16) uint8_t heap_mem[16 * 1024];

class Console : public BoardTest {
  protected:
    void SetUp() override {
        BoardTest::SetUp();
        kel_test::vm_options o;
        o.heap = heap_mem;
        o.heap_bytes = sizeof(heap_mem);
        kel_test::vm_start(o);
        port_init();
        serial_init();
        while (serial_bytes_available() > 0) serial_read();
        // Taking the output also empties it, so whatever start-up printed cannot show up in the
        // first comparison.
        sim::console_take_output();
    }
    void TearDown() override {
        // -1 lies outside the range of a byte, so no later input can match it.
        kel_hal_set_interrupt_char(-1);
        // The interrupt test leaves an exception pending; it must not reach the next VM.
        kel_state_ctx.thread.kel_pending_exception = KEL_OBJ_NULL;
        // The capture buffer is a local of its test, so the global pointer must not outlive that
        // test.
        boot_output = nullptr;
        // Queued records may point into the VM heap, so they are dropped while the VM is still up.
        background_callback_reset();
        kel_test::vm_stop();
        BoardTest::TearDown();
    }
    // Waits for n input bytes (the receive path runs in interrupt context).
    bool have_input(uint32_t n) {
        return eventually([&] { return serial_bytes_available() >= n; });
    }
};

TEST_F(Console, CookedOutputTurnsLoneNewlinesIntoCrLf) {
    // A "\n" gains a "\r" unless one stands right before it in the same call: "\n\n" becomes
    // "\r\n\r\n", while "\r\n" passes unchanged.
    const struct {
        const char *in, *out;
    } cases[] = {
        {"one\ntwo\n", "one\r\ntwo\r\n"},
        {"already\r\nfine\r\n", "already\r\nfine\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"no newline", "no newline"},
    };
    for (const auto &c : cases) {
        serial_stdout_tx_strn_cooked(c.in, strlen(c.in));
        EXPECT_EQ(sim::console_take_output(), c.out) << c.in;
    }
    // A "\r" at the end of one call does not protect a "\n" starting the next.
    serial_stdout_tx_strn_cooked("a\r", 2);
    serial_stdout_tx_strn_cooked("\nb", 2);
    EXPECT_EQ(sim::console_take_output(), "a\r\r\nb");
    EXPECT_TRUE(serial_connected());
    EXPECT_EQ(serial_write_substring("", 0), 0u);
}

TEST_F(Console, DisabledConsoleWritesGoNowhereButAreCounted) {
    // The call returns the previous setting: false here, then true when the console is enabled
    // again below.
    bool was = serial_console_write_disable(true);
    EXPECT_FALSE(was);
    // The return value is the full length of "hidden", 6, although nothing is sent.
    EXPECT_EQ(serial_write("hidden"), 6u);
    EXPECT_EQ(serial_console_write_disable(false), true);
    EXPECT_EQ(sim::console_take_output(), "");
    serial_write("shown");
    EXPECT_EQ(sim::console_take_output(), "shown");
}

TEST_F(Console, BootOutputCaptureStopsAtTheLimitWithANotice) {
    vstr_t capture;
    vstr_init(&capture, 512);
    boot_output = &capture;
    kel_hal_stdout_tx_str("hello\n");
    // The capture hangs on the kel_hal_stdout path; a direct serial_write bypasses it.
    serial_write("not captured");
    EXPECT_EQ(std::string(capture.buf, capture.len), "hello\n");
    // Six bytes are captured already, so 600 more overrun BOOT_OUTPUT_LIMIT.
    std::string big(600, 'x');
    kel_hal_stdout_tx_strn(big.data(), big.size());
    EXPECT_EQ(boot_output, nullptr) << "the capture ended";
    // The notice counts towards the limit: the length lands exactly on it, with the notice's
    // newline as the last byte.
    EXPECT_EQ(capture.len, BOOT_OUTPUT_LIMIT);
    std::string text(capture.buf, capture.len);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.find("truncated"), std::string::npos);
    kel_hal_stdout_tx_str("after");
    EXPECT_EQ(capture.len, BOOT_OUTPUT_LIMIT);
    EXPECT_NE(sim::console_take_output().find("after"), std::string::npos) << "the console still gets it";
    // Ending the capture only detaches the buffer; its memory still belongs to the test.
    vstr_clear(&capture);
}

TEST_F(Console, InterruptCharacterDiscardsEarlierInputAndIsNotDelivered) {
    kel_hal_set_interrupt_char(3);
    sim::console_feed("ab", 2);
    // "ab" must be queued before the interrupt character arrives, or there would be nothing to
    // discard.
    ASSERT_TRUE(have_input(2));
    // The literal is split because c and d are hex digits: "\x03cd" would be read as one escape.
    sim::console_feed(
        "\x03"
        "cd",
        3);
    // Waiting for the interrupt comes first, since the two old bytes alone would already satisfy
    // have_input(2).
    ASSERT_TRUE(eventually([] { return kel_hal_is_interrupted(); }));
    ASSERT_TRUE(have_input(2));
    EXPECT_EQ(serial_bytes_available(), 2u);
    EXPECT_EQ(serial_read(), 'c');
    EXPECT_EQ(serial_read(), 'd');
    // The cast makes the comparison independent of whether char is signed.
    EXPECT_EQ((uint8_t)serial_read(), 0xFF) << "nothing waiting";
}

TEST_F(Console, AFullQueueDropsBytesUntilTheNextRead) {
    // 200 bytes are more than the 128 the queue holds.
    std::string burst(200, 'q');
    sim::console_feed(burst.data(), burst.size());
    ASSERT_TRUE(have_input(128));
    // Gives the rest of the burst time to arrive, so the count is checked after the overflow.
    k_msleep(20);
    EXPECT_EQ(serial_bytes_available(), 128u);
    sim::console_feed("z", 1);
    k_msleep(20);
    EXPECT_EQ(serial_bytes_available(), 128u) << "dropped: still overflowing";
    // One read leaves 127 bytes and ends the overflow, so "y" is accepted and the count is 128
    // again.
    serial_read();
    sim::console_feed("y", 1);
    ASSERT_TRUE(have_input(128));
    while (serial_bytes_available() > 1) serial_read();
    // The last byte is "y", so "z" was never stored.
    EXPECT_EQ(serial_read(), 'y');
}

void type_later(struct k_timer *) {
    sim::console_feed("k", 1);
}

TEST_F(Console, StdinWaitsForInputAndStdioPollReportsIt) {
    EXPECT_EQ(kel_hal_stdio_poll(1), 0u);
    struct k_timer typist;
    k_timer_init(&typist, type_later, nullptr);
    // A one-shot timer: the key comes 30 ms later, while the read below is already waiting.
    k_timer_start(&typist, K_MSEC(30), K_NO_WAIT);
    EXPECT_EQ(serial_stdin_rx_chr(), 'k');
    sim::console_feed("m", 1);
    ASSERT_TRUE(have_input(1));
    // Flag 1 asks about reading and flag 4 about writing; the same waiting byte answers only the
    // first.
    EXPECT_EQ(kel_hal_stdio_poll(1), 1u);
    EXPECT_EQ(kel_hal_stdio_poll(4), 0u) << "never writable";
    serial_read();
}

TEST_F(Console, StatusLineIsATitleSequenceAndFollowsItsSwitches) {
    supervisor_status_bar_init();
    supervisor_status_bar_update();
    std::string title = sim::console_take_output();
    // rfind with position 0 is a prefix test: the title opens with the escape sequence that sets a
    // terminal title, followed by the UTF-8 bytes of a snake emoji.
    EXPECT_EQ(title.rfind("\x1b]0;\xf0\x9f\x90\x8d", 0), 0u) << title;
    EXPECT_NE(title.find(" | "), std::string::npos);
    EXPECT_EQ(title.substr(title.size() - 2), "\x1b\\");

    supervisor_status_bar_suspend();
    supervisor_status_bar_update();
    supervisor_status_bar_clear();
    background_callback_run_all();
    EXPECT_EQ(sim::console_take_output(), "") << "nothing while suspended";
    supervisor_status_bar_resume();
    background_callback_run_all();
    // The request made during suspension is kept, and the background run carries it out with the
    // same text as before.
    EXPECT_EQ(sim::console_take_output(), title) << "the forced update comes after resuming";

    shared_module_supervisor_status_bar_set_console(false);
    EXPECT_EQ(sim::console_take_output(), "\x1b]0;\x1b\\") << "an empty title, then nothing";
    shared_module_supervisor_status_bar_set_console(false);
    // Setting the value it already has sends nothing, not even a second empty title.
    EXPECT_EQ(sim::console_take_output(), "");
    shared_module_supervisor_status_bar_set_console(true);
    EXPECT_EQ(sim::console_take_output(), "\x1b]0;\x1b\\" + title) << "a change clears, then updates";
}

} // namespace
