// The usb_cdc Serial objects of the composed device: which exist after the
// boot script's flags, their devices, and the data channel's byte path from
// the simulated host (the interrupt character is data there, and a burst
// larger than the queue is held back in the device rather than dropped).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <zephyr/usb/usb_ch9.h>

#include "lib/zephyr/sim/board_sim.h"
#include "lib/zephyr/sim/usb_host.h"
#include "lib/zephyr/sim/usbd_sim.h"
#include "port/board_hooks.h"
#include "port/supervisor/usb.h"
#include "py/scheduler.h"
#include "shared-bindings/usb_cdc/Serial.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/flash.h"
#include "supervisor/shared/interrupt_char.h"
#include "supervisor/shared/port_heap.h"
#include "supervisor/shared/reload.h"

using sim::usb::Bytes;

namespace {

class UsbCdcSerial : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::log_capture(true);
        ASSERT_EQ(sim::power_on(sim::BoardOptions{}), 0);
        port_heap_init();
        supervisor_flash_reset();
        usbd_sim_reset();
        ASSERT_TRUE(filesystem_init(true, false));
        usb_set_defaults();
        // An auto-reload left pending by an earlier test in this process
        // would be raised by a waiting read outside any handler.
        autoreload_reset();
        kel_handle_pending(false);
    }
    void TearDown() override {
        kel_hal_set_interrupt_char(-1);
        usbd_sim_reset();
        supervisor_flash_reset();
        sim::power_off();
        sim::log_take();
        sim::log_capture(false);
    }
    // The host's port on the data channel's function.
    sim::usb::Function data_function() {
        sim::usb::Enumeration e = sim::usb::enumerate();
        EXPECT_TRUE(e.problems.empty()) << e.problems[0];
        for (const auto &f : e.functions) {
            const char *owner = usbd_sim_interface_owner(f.first_iface);
            if (f.iface_class == USB_BCC_CDC_CONTROL && owner && std::strcmp(owner, "cdc_acm_1") == 0)
                return f;
        }
        ADD_FAILURE() << "no data channel";
        return {};
    }
    // Everything queued now, without waiting.
    Bytes drain(usb_cdc_serial_obj_t *s) {
        common_hal_busio_uart_set_timeout(s, 0.0f);
        Bytes got(4096);
        got.resize(common_hal_usb_cdc_serial_read(s, got.data(), got.size()));
        return got;
    }
};

TEST_F(UsbCdcSerial, ObjectsFollowTheFlags) {
    struct Case {
        bool console, data;
    };
    for (const Case c : {Case{true, false}, Case{true, true}, Case{false, true}, Case{false, false}}) {
        TearDown();
        SetUp();
        usb_cdc_set_enabled(c.console, c.data);
        usb_init();
        usb_cdc_serial_obj_t *console = usb_cdc_serial_get_console(), *data = usb_cdc_serial_get_data();
        EXPECT_EQ(console != nullptr, c.console) << c.console << c.data;
        EXPECT_EQ(data != nullptr, c.data) << c.console << c.data;
        if (console) {
            EXPECT_EQ(console->uart_device, DEVICE_DT_GET(DT_CHOSEN(zephyr_console)));
            EXPECT_EQ(console->base.type, &usb_cdc_serial_type);
            EXPECT_TRUE(console->interrupt_char);
        }
        if (data) {
            EXPECT_EQ(data->uart_device, DEVICE_DT_GET(DT_NODELABEL(cdc_acm_uart1)));
            EXPECT_FALSE(data->interrupt_char);
        }
        // The serial console takes over the object USB start made.
        EXPECT_EQ(usb_cdc_serial_console_for_start(), console);
        EXPECT_EQ(usb_cdc_serial_get_console(), console);
    }
}

TEST_F(UsbCdcSerial, DataChannelPassesEveryByteAndHoldsBurstsBack) {
    usb_cdc_set_enabled(true, true);
    usb_init();
    usb_cdc_serial_obj_t *data = usb_cdc_serial_get_data();
    ASSERT_NE(data, nullptr);
    sim::usb::SerialPort port(data_function());
    kel_hal_set_interrupt_char(3);
    ASSERT_EQ(port.write({1, 3, 2}), 3u);
    EXPECT_EQ(drain(data), (Bytes{1, 3, 2}));
    EXPECT_FALSE(kel_sched_exception_pending());

    // The host offers far more than the queue holds without the program
    // reading: the device takes what its buffers hold and refuses the rest,
    // and every byte it took arrives, in order.
    Bytes all(1500);
    for (size_t i = 0; i < all.size(); i++) all[i] = static_cast<uint8_t>(i * 31 + i / 256);
    Bytes got;
    size_t sent = 0;
    for (int round = 0; round < 20 && sent < all.size(); round++) {
        size_t n = port.write(Bytes(all.begin() + static_cast<std::ptrdiff_t>(sent), all.end()), 2);
        if (round == 0) {
            EXPECT_LT(n, all.size());
        }
        sent += n;
        Bytes part = drain(data);
        got.insert(got.end(), part.begin(), part.end());
    }
    EXPECT_EQ(sent, all.size());
    EXPECT_EQ(got, all);
    EXPECT_EQ(common_hal_busio_uart_rx_characters_available(data), 0u);
}

TEST_F(UsbCdcSerial, ResetInputBufferDoesNotStallBytesHeldBackInTheDevice) {
    usb_cdc_set_enabled(true, true);
    usb_init();
    usb_cdc_serial_obj_t *data = usb_cdc_serial_get_data();
    ASSERT_NE(data, nullptr);
    sim::usb::SerialPort port(data_function());
    // More than the queue holds: the rest waits in the device.
    size_t sent = port.write(Bytes(600, 7), 2);
    ASSERT_GT(sent, 128u);
    EXPECT_EQ(common_hal_busio_uart_rx_characters_available(data), 128u);
    common_hal_busio_uart_clear_rx_buffer(data);
    // The bytes still held come in once the queue has room again.
    EXPECT_FALSE(drain(data).empty());
}

TEST_F(UsbCdcSerial, DataChannelWritesReachTheHost) {
    usb_cdc_set_enabled(true, true);
    usb_init();
    usb_cdc_serial_obj_t *data = usb_cdc_serial_get_data();
    ASSERT_NE(data, nullptr);
    sim::usb::SerialPort port(data_function());
    const uint8_t text[] = "to the host\n";
    EXPECT_EQ(common_hal_busio_uart_write(data, text, sizeof text - 1), sizeof text - 1);
    EXPECT_EQ(port.read(), Bytes(text, text + sizeof text - 1));
}

} // namespace
