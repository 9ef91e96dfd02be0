// The UART device layer over uart0: bytes sent come back through the
// simulated loopback into the receive queue; a full queue drops and pauses
// until the next read; the interrupt character empties the queue and asks for
// a KeyboardInterrupt; timeouts are kept in 100 us ticks.
#include <gtest/gtest.h>

#include <string>

#include <zephyr/device.h>

#include "py/state.h"
#include "shared-bindings/busio/UART.h"
#include "supervisor/shared/interrupt_char.h"
#include "tests/support/kel_test_vm.h"
#include "tests/unit/zephyr/board_fixture.h"

namespace {

// Drives the UART layer from both ends: a test opens uart0 over the fixture's own buffer, puts
// bytes in at the simulated port and reads them back through the common_hal calls. Bytes do not
// arrive at once, so tests wait for a count or a flag before they read. The board comes up before
// the VM and goes down after it.
alignas(16) uint8_t heap_mem[16 * 1024];

class Uart : public BoardTest {
  protected:
    void SetUp() override {
        BoardTest::SetUp();
        kel_test::vm_options o;
        o.heap = heap_mem;
        o.heap_bytes = sizeof(heap_mem);
        kel_test::vm_start(o);
    }
    void TearDown() override {
        // The interrupt test ends with its character set and an exception still pending; both are
        // cleared here so that neither carries over into a later test.
        kel_hal_set_interrupt_char(-1);
        kel_state_ctx.thread.kel_pending_exception = KEL_OBJ_NULL;
        kel_test::vm_stop();
        BoardTest::TearDown();
    }
    void open(size_t size) {
        common_hal_busio_uart_construct_from_device(&uart, DEVICE_DT_GET(DT_NODELABEL(uart0)), size, buffer);
    }
    bool have(uint32_t n) {
        return eventually([&] { return common_hal_busio_uart_rx_characters_available(&uart) >= n; });
    }
    // n may be at most 64, the size of data; the string is shorter than n when the read times out.
    std::string read(size_t n) {
        uint8_t data[64] = {};
        size_t got = common_hal_busio_uart_read(&uart, data, n);
        return std::string(reinterpret_cast<char *>(data), got);
    }
    busio_uart_obj_t uart{};
    uint8_t buffer[64] = {};
};

TEST_F(Uart, LoopbackBytesArriveInOrder) {
    sim::uart_set_loopback(0, true);
    open(16);
    EXPECT_EQ(common_hal_busio_uart_write(&uart, reinterpret_cast<const uint8_t *>("hello"), 5), 5u);
    ASSERT_TRUE(have(5));
    EXPECT_EQ(read(5), "hello");
    EXPECT_EQ(common_hal_busio_uart_rx_characters_available(&uart), 0u);
    EXPECT_FALSE(common_hal_busio_uart_deinited(&uart));
}

TEST_F(Uart, FullQueueDropsUntilTheNextRead) {
    open(4);
    sim::uart_feed(0, "abcdef", 6);
    ASSERT_TRUE(have(4));
    // Four queued bytes do not yet prove an overflow: the pause shows only once a fifth finds the
    // queue full. Of "abcdef", "ef" is lost, so the later "xy" comes out next.
    ASSERT_TRUE(eventually([&] { return uart.rx_paused; }));
    EXPECT_EQ(read(4), "abcd");
    EXPECT_FALSE(uart.rx_paused);
    sim::uart_feed(0, "xy", 2);
    ASSERT_TRUE(have(2));
    EXPECT_EQ(read(2), "xy");
}

TEST_F(Uart, InterruptCharacterEmptiesTheQueueAndRaises) {
    open(16);
    kel_hal_set_interrupt_char(3);
    sim::uart_feed(0,
        "ab\x03"
        "cd",
        5);
    ASSERT_TRUE(eventually([] { return kel_state_ctx.thread.kel_pending_exception != KEL_OBJ_NULL; }));
    // The exception has to be seen first: with just "ab" queued, a count of 2 would already hold
    // and the read could return the wrong bytes.
    ASSERT_TRUE(have(2));
    EXPECT_EQ(read(2), "cd");
    common_hal_busio_uart_clear_rx_buffer(&uart);
    EXPECT_EQ(common_hal_busio_uart_rx_characters_available(&uart), 0u);
}

TEST_F(Uart, TimeoutsInSecondsKeptAsTicks) {
    open(8);
    EXPECT_LT(common_hal_busio_uart_get_timeout(&uart), 0.0f); // wait forever
    EXPECT_LT(common_hal_busio_uart_get_write_timeout(&uart), 0.0f);
    common_hal_busio_uart_set_timeout(&uart, 1.0f);
    EXPECT_FLOAT_EQ(common_hal_busio_uart_get_timeout(&uart), 1.0f);
    common_hal_busio_uart_set_timeout(&uart, 0.00015f); // rounds up to 2 ticks
    EXPECT_FLOAT_EQ(common_hal_busio_uart_get_timeout(&uart), 0.0002f);
    common_hal_busio_uart_set_write_timeout(&uart, 2.5f);
    EXPECT_FLOAT_EQ(common_hal_busio_uart_get_write_timeout(&uart), 2.5f);
    // Nothing arrives: a read ends after the time-out with what it has.
    common_hal_busio_uart_set_timeout(&uart, 0.0f);
    EXPECT_EQ(read(3), "");
    sim::uart_feed(0, "z", 1);
    ASSERT_TRUE(have(1));
    // 0.01 s is 100 ticks; under the initial negative time-out this read would wait forever for
    // two bytes that never come.
    common_hal_busio_uart_set_timeout(&uart, 0.01f);
    EXPECT_EQ(read(3), "z");
}

} // namespace
