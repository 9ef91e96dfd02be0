// The USB serial channel cdc_acm_uart1 as a UART over the CDC-ACM class:
// bytes between the serial side's calls and the simulated host's bulk
// transfers, the receive interrupt, line state and coding, and what happens
// without a host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zephyr/drivers/uart.h>
#include <zephyr/usb/usbd.h>

#include "board_fixture.h"
#include "lib/zephyr/sim/usb_host.h"
#include "lib/zephyr/sim/usbd_sim.h"

using sim::usb::Bytes;

namespace {

// What the receive interrupt took from the FIFO, and how often it ran.
struct RxLog {
    Bytes bytes;
    int calls = 0;
    bool stop_taking = false;
} rx_log;

void on_rx(const struct device *dev, void *) {
    rx_log.calls++;
    if (rx_log.stop_taking) return;
    uart_irq_update(dev);
    uint8_t b;
    while (uart_irq_rx_ready(dev) > 0 && uart_fifo_read(dev, &b, 1) == 1) rx_log.bytes.push_back(b);
}

std::vector<uint8_t> pending_eps;

class UsbCdcTest : public BoardTest {
  protected:
    usbd_context ctx = {"main_usbd", nullptr, 0x1209, 0x000C, 0x0404, 0, 0, 0, false, false, false, false, 0,
        0, 0, {}, nullptr, nullptr};
    uint16_t langid = 0x0409;
    usbd_desc_node lang = {nullptr, &langid, USBD_DUT_STRING_LANG, 0, USB_DESC_STRING};
    usbd_config_node config = {nullptr, USB_SCD_RESERVED, 100, nullptr, 0, 0, {}};
    const struct device *dev = &__device_dts_DT_N_cdc_acm_uart1;

    void SetUp() override {
        BoardTest::SetUp();
        usbd_sim_reset();
        rx_log = RxLog{};
        pending_eps.clear();
    }
    void TearDown() override {
        usbd_sim_set_in_pending(nullptr);
        usbd_sim_reset();
        BoardTest::TearDown();
    }
    // Console and data channel, as a boot script enabling both composes them.
    void compose() {
        ASSERT_EQ(usbd_add_descriptor(&ctx, &lang), 0);
        ASSERT_EQ(usbd_add_configuration(&ctx, USBD_SPEED_FS, &config), 0);
        ASSERT_EQ(usbd_register_class(&ctx, "cdc_acm_0", USBD_SPEED_FS, 1), 0);
        ASSERT_EQ(usbd_register_class(&ctx, "cdc_acm_1", USBD_SPEED_FS, 1), 0);
        ASSERT_EQ(usbd_device_set_code_triple(&ctx, USBD_SPEED_FS, 0xEF, 0x02, 0x01), 0);
        ASSERT_EQ(usbd_init(&ctx), 0);
        ASSERT_EQ(usbd_enable(&ctx), 0);
    }
    // The host's view of the data channel: the second serial function.
    sim::usb::Function data_function() {
        sim::usb::Enumeration e = sim::usb::enumerate();
        EXPECT_TRUE(e.problems.empty()) << e.problems[0];
        std::vector<sim::usb::Function> ports;
        for (const auto &f : e.functions)
            if (f.iface_class == USB_BCC_CDC_CONTROL) ports.push_back(f);
        EXPECT_EQ(ports.size(), 2u);
        return ports.size() == 2 ? ports[1] : sim::usb::Function{};
    }
    void write(const std::string &text) {
        for (char c : text) uart_poll_out(dev, static_cast<unsigned char>(c));
    }
};

TEST_F(UsbCdcTest, DeviceIsFoundByNameAndLabel) {
    EXPECT_EQ(device_get_binding("cdc_acm_uart1"), dev);
    EXPECT_EQ(DEVICE_DT_GET(DT_NODELABEL(cdc_acm_uart1)), dev);
    EXPECT_TRUE(device_is_ready(dev));
}

TEST_F(UsbCdcTest, BytesMoveBothWays) {
    compose();
    sim::usb::SerialPort port(data_function());
    ASSERT_EQ(uart_irq_callback_user_data_set(dev, on_rx, nullptr), 0);
    uart_irq_rx_enable(dev);

    // More than one bulk packet each way, every byte value.
    Bytes all;
    for (int i = 0; i < 200; i++) all.push_back(static_cast<uint8_t>(i * 7));
    EXPECT_EQ(port.write(all), all.size());
    EXPECT_EQ(rx_log.bytes, all);

    for (uint8_t b : all) uart_poll_out(dev, b);
    EXPECT_EQ(port.read(), all);
    EXPECT_TRUE(port.read().empty());

    // The console's function carries none of it.
    EXPECT_EQ(uart_fifo_fill(dev, reinterpret_cast<const uint8_t *>("ab"), 2), 2);
    EXPECT_EQ(port.read(), (Bytes{'a', 'b'}));
}

TEST_F(UsbCdcTest, ReceivedBytesWaitUntilTheInterruptIsEnabled) {
    compose();
    sim::usb::SerialPort port(data_function());
    EXPECT_EQ(port.write({'h', 'i'}), 2u);
    ASSERT_EQ(uart_irq_callback_user_data_set(dev, on_rx, nullptr), 0);
    EXPECT_EQ(rx_log.calls, 0); // receive interrupt still disabled
    EXPECT_EQ(uart_irq_rx_ready(dev), 0);
    uart_irq_rx_enable(dev);
    EXPECT_EQ(rx_log.bytes, (Bytes{'h', 'i'}));

    // After disabling, bytes stay in the FIFO and polled input reads them.
    uart_irq_rx_disable(dev);
    EXPECT_EQ(port.write({'!'}), 1u);
    EXPECT_EQ(rx_log.bytes.size(), 2u);
    unsigned char c = 0;
    EXPECT_EQ(uart_poll_in(dev, &c), 0);
    EXPECT_EQ(c, '!');
    EXPECT_EQ(uart_poll_in(dev, &c), -1);
}

TEST_F(UsbCdcTest, FullReceiveBufferRefusesPacketsInsteadOfDroppingThem) {
    compose();
    sim::usb::SerialPort port(data_function());
    ASSERT_EQ(uart_irq_callback_user_data_set(dev, on_rx, nullptr), 0);
    rx_log.stop_taking = true; // the serial side takes nothing
    uart_irq_rx_enable(dev);
    Bytes lots(1000, 'x');
    const size_t taken = port.write(lots, 3);
    EXPECT_LT(taken, lots.size());
    EXPECT_GT(taken, 0u);
    // What was taken is all there, in order, once the serial side reads.
    Bytes got(taken + 10);
    EXPECT_EQ(uart_fifo_read(dev, got.data(), static_cast<int>(got.size())), static_cast<int>(taken));
}

TEST_F(UsbCdcTest, LineStateAndCodingFromTheHost) {
    compose();
    sim::usb::SerialPort port(data_function());
    uint32_t v = 99;
    ASSERT_EQ(uart_line_ctrl_get(dev, UART_LINE_CTRL_DTR, &v), 0);
    EXPECT_EQ(v, 0u);
    ASSERT_EQ(port.set_line_state(true, true), 0);
    ASSERT_EQ(uart_line_ctrl_get(dev, UART_LINE_CTRL_DTR, &v), 0);
    EXPECT_EQ(v, 1u);
    ASSERT_EQ(port.set_line_coding(9600, 0, 0, 8), 0);
    ASSERT_EQ(uart_line_ctrl_get(dev, UART_LINE_CTRL_BAUD_RATE, &v), 0);
    EXPECT_EQ(v, 9600u);
    Bytes coding;
    ASSERT_EQ(port.get_line_coding(&coding), 0);
    EXPECT_EQ(coding, (Bytes{0x80, 0x25, 0, 0, 0, 0, 8}));
    EXPECT_EQ(uart_line_ctrl_get(dev, UART_LINE_CTRL_DCD, &v), -ENOTSUP);
}

TEST_F(UsbCdcTest, OutputWithoutAHostIsDroppedAfterTheBufferFills) {
    // Not composed at all: the host never configures the function. Writing
    // far more than the buffer holds returns (bytes beyond it are dropped).
    for (int i = 0; i < 2000; i++) uart_poll_out(dev, 'z');
    compose();
    sim::usb::SerialPort port(data_function());
    // Configuring starts a fresh session: nothing stale reaches the host.
    EXPECT_TRUE(port.read().empty());
    write("new");
    EXPECT_EQ(port.read(), (Bytes{'n', 'e', 'w'}));
}

TEST_F(UsbCdcTest, HostLearnsAtOnceThatOutputWaits) {
    compose();
    const sim::usb::Function f = data_function();
    usbd_sim_set_in_pending([](uint8_t ep) { pending_eps.push_back(ep); });
    write("ok");
    ASSERT_EQ(pending_eps.size(), 2u);
    EXPECT_EQ(pending_eps[0], f.ep_in);
    // The host may read inside the notice: it runs the transfer at once.
    static std::string seen;
    seen.clear();
    usbd_sim_set_in_pending([](uint8_t ep) {
        uint8_t buf[64];
        int n = usbd_sim_in(ep, buf, sizeof buf);
        if (n > 0) seen.append(reinterpret_cast<char *>(buf), static_cast<size_t>(n));
    });
    write("line\n");
    EXPECT_EQ(seen, "okline\n"); // what waited from before, then the new bytes
}

} // namespace
