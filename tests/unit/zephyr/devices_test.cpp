// Simulated devices: GPIO pins and interrupts, I2C and SPI with attached
// targets, UARTs and the console, the disk registry and hardware information.
#include <atomic>
#include <cstring>

#include <zephyr/device.h>
#include <zephyr/drivers/gpio.h>
#include <zephyr/drivers/hwinfo.h>
#include <zephyr/drivers/i2c.h>
#include <zephyr/drivers/spi.h>
#include <zephyr/drivers/uart.h>
#include <zephyr/random/random.h>
#include <zephyr/storage/disk_access.h>

#include "board_fixture.h"

namespace {

// Exercises each simulated peripheral from both ends: the Zephyr driver calls play the firmware,
// and the sim:: calls play the wiring, the attached targets and the host. The fixture powers the
// board up before every test, and the test then sets up the pins, buses or ports it needs. GPIO
// and UART callbacks run in interrupt context and leave their results in file-scope logs, which
// outlive a test, so counts and bytes are cleared before a callback is installed. Tests poll those
// logs or a signal with eventually() because delivery is asynchronous.
const struct device *const gpio0 = DEVICE_DT_GET(DT_NODELABEL(gpio0));

using DevicesTest = BoardTest;

TEST_F(DevicesTest, BoardDevicesAreReadyAndFoundByName) {
    for (const char *name :
        {"gpio0", "i2c0", "i2c1", "spi0", "spi1", "uart0", "uart1", "cdc_acm_uart0", "qmi"}) {
        const struct device *dev = device_get_binding(name);
        ASSERT_NE(dev, nullptr) << name;
        EXPECT_TRUE(device_is_ready(dev)) << name;
    }
    // Lookup by name and the devicetree macros must yield the same pointer, because code may
    // compare devices by address.
    EXPECT_EQ(device_get_binding("i2c0"), DEVICE_DT_GET(DT_NODELABEL(i2c0)));
    EXPECT_EQ(device_get_binding("cdc_acm_uart0"), DEVICE_DT_GET(DT_CHOSEN(zephyr_console)));
    EXPECT_EQ(device_get_binding("nope"), nullptr);
    EXPECT_FALSE(device_is_ready(nullptr));
    // Readiness is a switch on the simulated side: the device pointer stays valid and only the
    // answer of device_is_ready changes.
    sim::set_device_ready("gpio0", false);
    EXPECT_FALSE(device_is_ready(gpio0));
}

TEST_F(DevicesTest, GpioOutputsInputsPullsAndActiveLow) {
    // The LED hangs on pin 25, so sim::led() follows the raw level written to that pin.
    ASSERT_EQ(gpio_pin_configure(gpio0, 25, GPIO_OUTPUT), 0);
    EXPECT_FALSE(sim::led());
    gpio_port_set_bits_raw(gpio0, BIT(25));
    EXPECT_TRUE(sim::led());
    gpio_port_clear_bits_raw(gpio0, BIT(25));
    EXPECT_FALSE(sim::led());

    // Inputs: pulls when floating, the outside world when driven.
    EXPECT_EQ(gpio_pin_configure(gpio0, 3, GPIO_INPUT | GPIO_PULL_UP), 0);
    EXPECT_EQ(gpio_pin_configure(gpio0, 4, GPIO_INPUT | GPIO_PULL_DOWN), 0);
    // Nothing drives pins 3 and 4 yet, so the pulls alone decide their levels.
    EXPECT_EQ(gpio_pin_get_raw(gpio0, 3), 1);
    EXPECT_EQ(gpio_pin_get_raw(gpio0, 4), 0);
    sim::gpio_drive(3, 0);
    sim::gpio_drive(4, 1);
    gpio_port_value_t v;
    ASSERT_EQ(gpio_port_get_raw(gpio0, &v), 0);
    // The port read returns all pins at once. Masked with 0x18, only 0x10 may remain: pin 3 is
    // driven low against its pull-up and pin 4 high against its pull-down.
    EXPECT_EQ(v & (BIT(3) | BIT(4)), BIT(4));

    // Active low: logical level inverted; reconfiguring clears the inversion.
    EXPECT_EQ(gpio_pin_configure(gpio0, 3, GPIO_INPUT | GPIO_ACTIVE_LOW), 0);
    // The outside still drives pin 3 to 0 from the step above, so the logical read gives 1 while
    // the raw read gives 0.
    EXPECT_EQ(gpio_pin_get(gpio0, 3), 1);
    EXPECT_EQ(gpio_pin_get_raw(gpio0, 3), 0);
    EXPECT_EQ(gpio_pin_configure(gpio0, 3, GPIO_INPUT), 0);
    EXPECT_EQ(gpio_pin_get(gpio0, 3), 0);

    // Open drain: drives only low; high lets the line float to the pull.
    EXPECT_EQ(gpio_pin_configure(gpio0, 5, GPIO_OUTPUT_HIGH | GPIO_OPEN_DRAIN | GPIO_PULL_UP), 0);
    // -1 means that the board is not driving the line. The level of 1 on the next line therefore
    // comes from the pull-up.
    EXPECT_EQ(sim::gpio_board_drive(5), -1);
    EXPECT_EQ(sim::gpio_level(5), 1);
    gpio_pin_set_raw(gpio0, 5, 0);
    EXPECT_EQ(sim::gpio_board_drive(5), 0);

    // A pin the port lacks and two opposing pulls are invalid arguments. Open source is a
    // meaningful request that this port does not offer, hence the different code.
    EXPECT_EQ(gpio_pin_configure(gpio0, 30, GPIO_INPUT), -EINVAL);
    EXPECT_EQ(gpio_pin_configure(gpio0, 2, GPIO_INPUT | GPIO_PULL_UP | GPIO_PULL_DOWN), -EINVAL);
    EXPECT_EQ(gpio_pin_configure(gpio0, 2, GPIO_OUTPUT | GPIO_OPEN_SOURCE), -ENOTSUP);
}

// Carries results from the callback to the test, with atomics because the two run concurrently.
// in_isr starts true and the callback can only clear it, so a single call outside interrupt
// context is enough to fail the check. cb lives at file scope because the driver calls back
// through it for as long as it is registered.
struct EdgeLog {
    std::atomic<int> calls{0};
    std::atomic<uint32_t> pins{0};
    std::atomic<bool> in_isr{true};
    struct gpio_callback cb;
};
EdgeLog edges;

// Bumps calls last, so a test that sees the new count also sees the pins of that call.
void on_edge(const struct device *, struct gpio_callback *cb, gpio_port_pins_t pins) {
    EXPECT_EQ(cb, &edges.cb);
    if (!k_is_in_isr()) edges.in_isr = false;
    edges.pins |= pins;
    edges.calls++;
}

TEST_F(DevicesTest, GpioEdgeInterruptsRunCallbacksInInterruptContext) {
    edges.calls = 0;
    edges.pins = 0;
    EXPECT_EQ(gpio_pin_configure(gpio0, 10, GPIO_INPUT | GPIO_PULL_UP), 0);
    EXPECT_EQ(gpio_pin_configure(gpio0, 11, GPIO_INPUT | GPIO_PULL_UP), 0);
    // The mask selects which pins reach the callback. Whether an edge raises an interrupt at all
    // is set per pin below, so both are needed.
    gpio_init_callback(&edges.cb, on_edge, BIT(10) | BIT(11));
    ASSERT_EQ(gpio_add_callback(gpio0, &edges.cb), 0);
    ASSERT_EQ(gpio_pin_interrupt_configure(gpio0, 10, GPIO_INT_EDGE_FALLING), 0);
    ASSERT_EQ(gpio_pin_interrupt_configure(gpio0, 11, GPIO_INT_EDGE_BOTH), 0);
    EXPECT_EQ(GPIO_INT_EDGE_BOTH, 0x7400000u);

    // Steps run in order and build on each other: each one starts from the level the previous step
    // left, and calls_after is the running total, not the calls of that step.
    struct Step {
        unsigned pin;
        int level;
        int calls_after;
    } steps[] = {
        {10, 1, 0}, // already high: no edge
        {10, 0, 1}, // falling: fires
        {10, 1, 1}, // rising: not wanted on pin 10
        {11, 0, 2}, // both edges on pin 11
        {11, 1, 3},
    };
    for (const Step &s : steps) {
        sim::gpio_drive(s.pin, s.level);
        // The wait covers late delivery, and the 5 ms after it cover the opposite case. In a step
        // that expects no call the wait succeeds at once, so only the sleep gives a wrong callback
        // time to show up.
        EXPECT_TRUE(eventually([&] { return edges.calls.load() >= s.calls_after; }));
        k_msleep(5);
        EXPECT_EQ(edges.calls.load(), s.calls_after) << "pin " << s.pin << " to " << s.level;
    }
    EXPECT_TRUE(edges.in_isr.load());
    EXPECT_EQ(edges.pins.load(), BIT(10) | BIT(11));

    // Held off by the interrupt lock, delivered after it.
    unsigned int key = irq_lock();
    // Pin 11 was left high by the last step, so this is a real edge. The delay has to be a busy
    // wait, since a sleeping thread would let handlers run despite the lock.
    sim::gpio_drive(11, 0);
    k_busy_wait(10000);
    EXPECT_EQ(edges.calls.load(), 3);
    irq_unlock(key);
    EXPECT_TRUE(eventually([] { return edges.calls.load() == 4; }));

    // Disabled interrupts and removed callbacks stay silent.
    EXPECT_EQ(gpio_pin_interrupt_configure(gpio0, 11, GPIO_INT_DISABLE), 0);
    // Pin 11 tests the disabled interrupt while the callback is still registered.
    sim::gpio_drive(11, 1);
    ASSERT_EQ(gpio_remove_callback(gpio0, &edges.cb), 0);
    EXPECT_EQ(gpio_remove_callback(gpio0, &edges.cb), -EINVAL);
    // Pin 10 was left high and its falling-edge interrupt is still enabled, so it is the removed
    // callback alone that keeps the count at 4.
    sim::gpio_drive(10, 0);
    k_msleep(10);
    EXPECT_EQ(edges.calls.load(), 4);
}

TEST_F(DevicesTest, I2cRegisterFileReadsAndWritesThroughTransfers) {
    const struct device *i2c = DEVICE_DT_GET(DT_NODELABEL(i2c1));
    // The test shares ownership of the target with the bus, so it can look into the registers
    // directly and check a write without relying on a read over I2C.
    auto regs = std::make_shared<sim::I2cRegisterFile>(16);
    sim::i2c_attach(1, 0x3C, regs);
    // The first byte selects the register and the rest are stored from there upwards: 0xAA goes to
    // register 4 and 0xBB to register 5.
    const uint8_t write[] = {0x04, 0xAA, 0xBB};
    ASSERT_EQ(i2c_write(i2c, write, sizeof write, 0x3C), 0);
    EXPECT_EQ(regs->regs[4], 0xAA);
    EXPECT_EQ(regs->regs[5], 0xBB);
    uint8_t reg = 0x04, got[2] = {};
    // The one-byte write only sets the register position; the read that follows then returns
    // registers 4 and 5.
    ASSERT_EQ(i2c_write_read(i2c, 0x3C, &reg, 1, got, 2), 0);
    EXPECT_EQ(got[0], 0xAA);
    EXPECT_EQ(got[1], 0xBB);

    // Probing: a zero-length write is acknowledged only by a present target.
    struct i2c_msg probe = {nullptr, 0, I2C_MSG_WRITE};
    EXPECT_EQ(i2c_transfer(i2c, &probe, 1, 0x3C), 0);
    EXPECT_EQ(probe.flags & I2C_MSG_STOP, I2C_MSG_STOP); // the last message always stops
    EXPECT_EQ(i2c_transfer(i2c, &probe, 1, 0x3D), -EIO);
    EXPECT_EQ(i2c_transfer(DEVICE_DT_GET(DT_NODELABEL(i2c0)), &probe, 1, 0x3C), -EIO); // other bus
    // 0x80 does not fit in a 7-bit address (the highest is 0x7F), so it is rejected as an argument
    // instead of going unacknowledged with -EIO.
    EXPECT_EQ(i2c_transfer(i2c, &probe, 1, 0x80), -EINVAL);
    EXPECT_EQ(i2c_configure(i2c, I2C_MODE_CONTROLLER | I2C_SPEED_SET(I2C_SPEED_FAST)), 0);
    EXPECT_EQ(I2C_SPEED_GET(sim::i2c_config(1)), I2C_SPEED_FAST);
    // Without a speed in the configuration word the request is refused.
    EXPECT_EQ(i2c_configure(i2c, I2C_MODE_CONTROLLER), -EINVAL);
}

TEST_F(DevicesTest, SpiScriptedTargetRecordsAndAnswers) {
    const struct device *spi = DEVICE_DT_GET(DT_NODELABEL(spi0));
    auto target = std::make_shared<sim::SpiScripted>();
    // Two scripted answers against a three-byte transfer, so the last received byte has to come
    // from the fill value.
    target->answer({0x11, 0x22});
    sim::spi_attach(0, target);
    struct spi_config cfg = {1000000, static_cast<spi_operation_t>(SPI_WORD_SET(8) | SPI_MODE_CPOL), 0, {}};
    uint8_t tx[3] = {1, 2, 3}, rx[3] = {};
    struct spi_buf txb = {tx, 3}, rxb = {rx, 3};
    struct spi_buf_set txs = {&txb, 1}, rxs = {&rxb, 1};
    ASSERT_EQ(spi_transceive(spi, &cfg, &txs, &rxs), 0);
    EXPECT_EQ(target->received, (std::vector<uint16_t>{1, 2, 3}));
    EXPECT_EQ(rx[0], 0x11);
    EXPECT_EQ(rx[1], 0x22);
    EXPECT_EQ(rx[2], 0xFF); // script exhausted: fill
    EXPECT_EQ(sim::spi_last_settings(0).operation, SPI_WORD_SET(8) | SPI_MODE_CPOL);

    // Receive-only: the transmit side sends zeros for the whole length.
    target->received.clear();
    // With no transmit set, the receive buffer alone gives the length, here three words. received
    // grows across transfers, which is why it is cleared before each new check.
    ASSERT_EQ(spi_transceive(spi, &cfg, nullptr, &rxs), 0);
    EXPECT_EQ(target->received, (std::vector<uint16_t>{0, 0, 0}));

    // 9-bit words take two bytes each.
    target->received.clear();
    struct spi_config cfg9 = {1000000, static_cast<spi_operation_t>(SPI_WORD_SET(9)), 0, {}};
    // The low byte comes first: 0xFF, 0x01 make 0x1FF and 0x23, 0x00 make 0x023, so four bytes go
    // out as two words.
    uint8_t words[4] = {0xFF, 0x01, 0x23, 0x00};
    struct spi_buf wb = {words, 4};
    struct spi_buf_set ws = {&wb, 1};
    ASSERT_EQ(spi_transceive(spi, &cfg9, &ws, nullptr), 0);
    EXPECT_EQ(target->received, (std::vector<uint16_t>{0x1FF, 0x23}));

    // One fault per entry: a frequency of zero, a word size of zero, and a word size of 17 bits,
    // one more than the 16 that a recorded word can hold.
    struct spi_config bad[] = {{0, static_cast<spi_operation_t>(SPI_WORD_SET(8)), 0, {}},
        {1000, static_cast<spi_operation_t>(SPI_WORD_SET(0)), 0, {}},
        {1000, static_cast<spi_operation_t>(SPI_WORD_SET(17)), 0, {}}};
    for (const auto &b : bad) EXPECT_EQ(spi_transceive(spi, &b, &txs, nullptr), -EINVAL);
    struct spi_config slave = {
        1000, static_cast<spi_operation_t>(SPI_WORD_SET(8) | SPI_OP_MODE_SLAVE), 0, {}};
    EXPECT_EQ(spi_transceive(spi, &slave, &txs, nullptr), -ENOTSUP);
}

TEST_F(DevicesTest, SpiChipSelectGatesTargetAndAsyncTransferSignalsFromInterrupt) {
    const struct device *spi = DEVICE_DT_GET(DT_NODELABEL(spi1));
    auto target = std::make_shared<sim::SpiScripted>();
    target->answer({0x5A});
    sim::spi_attach(1, target, 9);
    // Chip select is active low, so driving pin 9 high leaves the target deselected.
    EXPECT_EQ(gpio_pin_configure(gpio0, 9, GPIO_OUTPUT_HIGH), 0);
    struct spi_config cfg = {4000000, static_cast<spi_operation_t>(SPI_WORD_SET(8)), 0, {}};
    uint8_t tx = 0x42, rx = 0;
    struct spi_buf txb = {&tx, 1}, rxb = {&rx, 1};
    struct spi_buf_set txs = {&txb, 1}, rxs = {&rxb, 1};
    // The transfer still succeeds, because an SPI controller cannot tell whether a target is
    // listening. The target sees nothing and does not use up its answer, so 0x5A is still there
    // for the second transfer.
    ASSERT_EQ(spi_transceive(spi, &cfg, &txs, &rxs), 0);
    EXPECT_TRUE(target->received.empty()); // not selected
    EXPECT_EQ(rx, 0xFF);

    gpio_pin_set_raw(gpio0, 9, 0);
    struct k_poll_signal sig;
    k_poll_signal_init(&sig);
    // Completion is reported through sig, so sig, the buffers and the buffer sets have to stay
    // alive until it is raised. The wait below ensures that before the results are read.
    ASSERT_EQ(spi_transceive_signal(spi, &cfg, &txs, &rxs, &sig), 0);
    unsigned int signaled = 0;
    int result = -1;
    EXPECT_TRUE(eventually([&] {
        k_poll_signal_check(&sig, &signaled, &result);
        return signaled != 0;
    }));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(target->received, (std::vector<uint16_t>{0x42}));
    EXPECT_EQ(rx, 0x5A);
    // A raised signal stays raised when it is checked; it has to be reset before it can report
    // another transfer.
    k_poll_signal_reset(&sig);
    k_poll_signal_check(&sig, &signaled, &result);
    EXPECT_EQ(signaled, 0u);
}

// Filled by on_uart in interrupt context. bytes is a plain string, not an atomic, so a reader must
// hold the interrupt lock while the callback may still append to it.
struct RxLog {
    std::string bytes;
    std::atomic<bool> in_isr{true};
    std::atomic<int> calls{0};
};
RxLog rx_log;

// Refreshes the interrupt status first, since the ready check relies on it, and returns if no
// receive data is pending. It then drains the FIFO completely, so one call may take several bytes
// and calls need not equal the number of bytes.
void on_uart(const struct device *dev, void *user_data) {
    EXPECT_EQ(user_data, &rx_log);
    if (!k_is_in_isr()) rx_log.in_isr = false;
    uart_irq_update(dev);
    if (!uart_irq_rx_ready(dev)) return;
    uint8_t c;
    while (uart_fifo_read(dev, &c, 1) == 1) rx_log.bytes.push_back(static_cast<char>(c));
    rx_log.calls++;
}

TEST_F(DevicesTest, UartLoopbackDeliversReceivedBytesThroughTheInterrupt) {
    const struct device *uart = DEVICE_DT_GET(DT_NODELABEL(uart0));
    rx_log.bytes.clear();
    rx_log.calls = 0;
    sim::uart_set_loopback(0, true);
    ASSERT_EQ(uart_irq_callback_user_data_set(uart, on_uart, &rx_log), 0);
    uart_irq_rx_enable(uart);
    // With loopback on, each byte sent comes back as received data and so reaches on_uart.
    for (char c : std::string("hello")) uart_poll_out(uart, static_cast<unsigned char>(c));
    EXPECT_TRUE(eventually([] {
        // Keeps on_uart from appending while the string is compared.
        unsigned int key = irq_lock();
        bool done = rx_log.bytes == "hello";
        irq_unlock(key);
        return done;
    }));
    EXPECT_TRUE(rx_log.in_isr.load());

    // With receive interrupts off, bytes wait in the FIFO for polling.
    uart_irq_rx_disable(uart);
    sim::uart_set_loopback(0, false);
    sim::uart_feed(0, "xy", 2);
    k_msleep(5);
    unsigned char c = 0;
    // Two bytes were fed, so two polls succeed and the third finds the FIFO empty and returns -1.
    EXPECT_EQ(uart_poll_in(uart, &c), 0);
    EXPECT_EQ(c, 'x');
    EXPECT_EQ(uart_poll_in(uart, &c), 0);
    EXPECT_EQ(uart_poll_in(uart, &c), -1);

    // Output without loopback is kept for the test.
    uart_poll_out(uart, 'z');
    EXPECT_EQ(sim::uart_take_output(0), "z");

    struct uart_config cfg = {
        9600, UART_CFG_PARITY_NONE, UART_CFG_STOP_BITS_2, UART_CFG_DATA_BITS_8, UART_CFG_FLOW_CTRL_NONE};
    EXPECT_EQ(uart_configure(uart, &cfg), 0);
    cfg.data_bits = UART_CFG_DATA_BITS_9;
    EXPECT_EQ(uart_configure(uart, &cfg), -ENOTSUP);
    cfg.baudrate = 0;
    // data_bits is still 9, which alone gave -ENOTSUP, so the invalid baud rate is reported ahead
    // of the unsupported width.
    EXPECT_EQ(uart_configure(uart, &cfg), -EINVAL);
    // A GPIO port has no UART interrupt functions, so the call reports -ENOSYS.
    EXPECT_EQ(uart_irq_callback_user_data_set(gpio0, on_uart, nullptr), -ENOSYS);
}

TEST_F(DevicesTest, ConsoleCarriesTypedBytesAndOutput) {
    const struct device *console = DEVICE_DT_GET(DT_CHOSEN(zephyr_console));
    sim::console_feed("ab", 2);
    unsigned char c;
    ASSERT_EQ(uart_poll_in(console, &c), 0);
    EXPECT_EQ(c, 'a');
    for (char ch : std::string("ok\n")) uart_poll_out(console, static_cast<unsigned char>(ch));
    EXPECT_EQ(sim::console_take_output(), "ok\n");
    std::string sunk;
    sim::console_set_sink(
        [&](const uint8_t *p, size_t n) { sunk.append(reinterpret_cast<const char *>(p), n); });
    uart_poll_out(console, '!');
    // The sink holds a reference to sunk, so it is removed before that string goes out of scope.
    sim::console_set_sink(nullptr);
    EXPECT_EQ(sunk, "!");
    // A sink takes the bytes instead of copying them: '!' does not appear in the captured output
    // as well.
    EXPECT_EQ(sim::console_take_output(), "");
    uint32_t dtr = 0;
    EXPECT_EQ(uart_line_ctrl_get(console, UART_LINE_CTRL_DTR, &dtr), 0);
    EXPECT_EQ(dtr, 1u);
}

int disk_reads = 0;
// Fills every sector with the low byte of the start sector, so the data shows which sector was
// asked for. buf must hold 512 bytes per sector.
int fake_read(struct disk_info *, uint8_t *buf, uint32_t start, uint32_t count) {
    disk_reads++;
    std::memset(buf, static_cast<int>(start), 512 * count);
    return 0;
}
int fake_ioctl(struct disk_info *, uint8_t cmd, void *buf) {
    if (cmd != DISK_IOCTL_GET_SECTOR_COUNT) return -ENOTSUP;
    *static_cast<uint32_t *>(buf) = 6137;
    return 0;
}

TEST_F(DevicesTest, DiskAccessRegistryFindsDisksByName) {
    // The empty slots are init, status and write. The checks below show what each falls back to:
    // init succeeds, status reports OK and write returns -ENOTSUP.
    static const struct disk_operations ops = {nullptr, nullptr, fake_read, nullptr, fake_ioctl};
    static struct disk_info disk = {nullptr, "ORRERY", &ops, nullptr};
    static struct disk_info twin = {nullptr, "ORRERY", &ops, nullptr};
    ASSERT_EQ(disk_access_register(&disk), 0);
    // Disks are told apart by name, so a different record with a name already in use is refused.
    EXPECT_EQ(disk_access_register(&twin), -EINVAL);
    struct disk_info unnamed = {nullptr, nullptr, &ops, nullptr};
    EXPECT_EQ(disk_access_register(&unnamed), -EINVAL);
    EXPECT_EQ(disk_access_init("ORRERY"), 0);
    EXPECT_EQ(disk_access_status("ORRERY"), DISK_STATUS_OK);
    uint8_t block[512];
    ASSERT_EQ(disk_access_read("ORRERY", block, 7, 1), 0);
    // Looks at the last byte to show that the whole sector was filled.
    EXPECT_EQ(block[511], 7);
    EXPECT_EQ(disk_access_write("ORRERY", block, 7, 1), -ENOTSUP);
    uint32_t count = 0;
    ASSERT_EQ(disk_access_ioctl("ORRERY", DISK_IOCTL_GET_SECTOR_COUNT, &count), 0);
    EXPECT_EQ(count, 6137u);
    EXPECT_EQ(disk_access_read("SD", block, 0, 1), -EINVAL);
    EXPECT_EQ(disk_access_status("SD"), DISK_STATUS_NOMEDIA);
    EXPECT_EQ(disk_access_unregister(&disk), 0);
    // Once unregistered, the name behaves like one that was never known.
    EXPECT_EQ(disk_access_read("ORRERY", block, 0, 1), -EINVAL);
}

TEST_F(DevicesTest, RandomBytesComeFromTheHost) {
    uint8_t a[32] = {}, b[32] = {};
    ASSERT_EQ(sys_csrand_get(a, sizeof a), 0);
    ASSERT_EQ(sys_csrand_get(b, sizeof b), 0);
    // Two equal 32-byte draws have a chance of 1 in 2^256, so a match means that the bytes are not
    // random.
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    EXPECT_EQ(sys_csrand_get(a, 0), 0);
}

} // namespace
