// Devices of the emulated Cortex-M33 board: the console over the emulator's
// standard output, the QSPI flash as a RAM-backed region with the NOR rules,
// a GPIO port that latches its outputs, and the log console. The emulated
// board has no I2C, SPI or UART wiring: those devices are not ready. The USB
// serial channel is the stack's own driver, with no host on this board.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <zephyr/board_rpi_pico2.h>
#include <zephyr/device.h>
#include <zephyr/drivers/flash.h>
#include <zephyr/drivers/gpio.h>
#include <zephyr/drivers/i2c.h>
#include <zephyr/drivers/spi.h>
#include <zephyr/drivers/uart.h>
#include <zephyr/logging/log.h>
#include <zephyr/random/random.h>
#include <zephyr/sys/printk.h>

#include "lib/zephyr/m33/semihost.h"
#include "lib/zephyr/src/kernel_core.h"
#include "lib/zephyr/src/usbd_cdc_acm.h"

using sim::detail::CpuHold;

namespace {

// The range checks and the page count are both computed from these sizes, so they have to change
// together.
constexpr size_t kFlashBytes = ORRERY_BOARD_FLASH_BYTES;
constexpr size_t kFlashPageBytes = ORRERY_BOARD_FLASH_PAGE_BYTES;
constexpr uint8_t kFlashEraseValue = ORRERY_BOARD_FLASH_ERASE_VALUE;
// The flash contents live in the emulator's PSRAM, outside the board's RAM.
uint8_t *const flash_mem = reinterpret_cast<uint8_t *>(0x80000000);
// False at start-up, when the memory behind flash_mem has not been filled yet; flash_init sets it
// once the erase value is everywhere.
bool flash_erased;

// The tag by which the driver functions recognise their own devices. is() casts the config pointer
// to Config without a check, so a device passed to it needs a config that can be read that way.
enum class Kind : uint8_t { None, Gpio, Console, Flash };
struct Config {
    Kind kind;
};
const Config none_config{Kind::None}, gpio_config{Kind::Gpio}, console_config{Kind::Console},
    flash_config{Kind::Flash};
// Shared by the devices below. device_is_ready looks only at the initialized flag, so pointing a
// device at not_ready is all it takes to report it as absent.
struct device_state ready {
    0, true
}, not_ready{0, false};

// The common part has to stay the first member: the RTOS's GPIO calls reach it by casting the
// device's data pointer, and take from it the mask of active-low pins.
struct GpioPort {
    struct gpio_driver_data common;
    gpio_port_value_t out;
    gpio_port_pins_t outputs;
};
GpioPort gpio0_data;

// A null device or one without a config matches no kind, so callers need no null check of their
// own before they return an error.
bool is(const struct device *dev, Kind kind) {
    return dev && dev->config && static_cast<const Config *>(dev->config)->kind == kind;
}

// Console output goes out a line (or a full buffer) at a time: each emulator
// write is a trap into the host.
char console_buf[256];
// Below the buffer size between calls, because console_put flushes as soon as the last byte is
// filled. That is what keeps its next store in bounds.
size_t console_len;

// With nothing buffered this is harmless: host_write returns at once for a length of zero.
void console_flush() {
    m33::host_write(1, console_buf, console_len);
    console_len = 0;
}

void console_put(unsigned char c) {
    console_buf[console_len++] = static_cast<char>(c);
    if (c == '\n' || console_len == sizeof console_buf) console_flush();
}

// Filling is put off until the first read, write or erase. Those functions call this before they
// touch flash_mem, and the flag keeps later calls from wiping stored data.
void flash_init() {
    if (flash_erased) return;
    memset(flash_mem, kFlashEraseValue, kFlashBytes);
    flash_erased = true;
}

// The sign is tested before the cast, and the sum is made in 64 bits so that a huge length cannot
// wrap: offset 16 with length 0xFFFFFFFF gives 0x10000000F and is refused, where 32 bits would
// give 15. A zero length at the very end of the flash is accepted.
bool flash_range(off_t offset, size_t len) {
    return offset >= 0 && static_cast<uint64_t>(offset) + len <= kFlashBytes;
}

// The xorshift steps alone would turn zero into zero for ever; the cycle count mixed in on each
// call moves the state on even then.
uint32_t rand_state = 0x9E3779B9u;

} // namespace

extern "C" {

const struct device __device_dts_DT_N_gpio0 = {"gpio0", &gpio_config, nullptr, &ready, &gpio0_data};
const struct device __device_dts_DT_N_i2c0 = {"i2c0", &none_config, nullptr, &not_ready, nullptr};
const struct device __device_dts_DT_N_i2c1 = {"i2c1", &none_config, nullptr, &not_ready, nullptr};
const struct device __device_dts_DT_N_spi0 = {"spi0", &none_config, nullptr, &not_ready, nullptr};
const struct device __device_dts_DT_N_spi1 = {"spi1", &none_config, nullptr, &not_ready, nullptr};
const struct device __device_dts_DT_N_uart0 = {"uart0", &none_config, nullptr, &not_ready, nullptr};
const struct device __device_dts_DT_N_uart1 = {"uart1", &none_config, nullptr, &not_ready, nullptr};
const struct device __device_dts_DT_N_cdc_acm_uart0 = {
    "cdc_acm_uart0", &console_config, nullptr, &ready, nullptr};
const struct device __device_dts_DT_N_qmi = {"qmi", &flash_config, nullptr, &ready, nullptr};

// Accepts null, so the result of device_get_binding can be passed in directly.
bool device_is_ready(const struct device *dev) {
    return dev && dev->state && dev->state->initialized;
}

// Finds a device by exact name, whether or not it is ready: asking for "i2c0" succeeds, and
// device_is_ready then says no. An unknown or null name gives null.
const struct device *device_get_binding(const char *name) {
    static const struct device *const all[] = {
        &__device_dts_DT_N_gpio0,
        &__device_dts_DT_N_i2c0,
        &__device_dts_DT_N_i2c1,
        &__device_dts_DT_N_spi0,
        &__device_dts_DT_N_spi1,
        &__device_dts_DT_N_uart0,
        &__device_dts_DT_N_uart1,
        &__device_dts_DT_N_cdc_acm_uart0,
        &__device_dts_DT_N_cdc_acm_uart1,
        &__device_dts_DT_N_qmi,
    };
    if (!name) return nullptr;
    for (const struct device *dev : all)
        if (strcmp(dev->name, name) == 0) return dev;
    return nullptr;
}

/* ---- console, and the USB serial channel (its driver is usbd_cdc_acm.cpp) ---- */

void uart_poll_out(const struct device *dev, unsigned char out_char) {
    // The USB channel is handed to its own driver before the console tag is tested. A byte for a
    // device that is neither is dropped, as this call cannot report an error.
    if (usbd::cdc::is_uart(dev)) return usbd::cdc::uart_poll_out(dev, out_char);
    if (!is(dev, Kind::Console)) return;
    // Keeps an interrupt handler that also prints from changing the buffer and its length halfway
    // through a store or flush.
    CpuHold hold;
    console_put(out_char);
}
int uart_poll_in(const struct device *dev, unsigned char *p_char) {
    if (usbd::cdc::is_uart(dev)) return usbd::cdc::uart_poll_in(dev, p_char);
    // -1 tells a polling caller that no character is waiting. The console has no input, so that is
    // its only answer.
    return is(dev, Kind::Console) ? -1 : -ENODEV;
}
int uart_configure(const struct device *dev, const struct uart_config *cfg) {
    if (usbd::cdc::is_uart(dev)) return usbd::cdc::uart_configure(dev, cfg);
    return -ENOSYS;
}
int uart_config_get(const struct device *dev, struct uart_config *cfg) {
    if (usbd::cdc::is_uart(dev)) return usbd::cdc::uart_config_get(dev, cfg);
    return -ENOSYS;
}
int uart_irq_callback_user_data_set(
    const struct device *dev, uart_irq_callback_user_data_t cb, void *user_data) {
    if (usbd::cdc::is_uart(dev)) return usbd::cdc::uart_irq_callback_user_data_set(dev, cb, user_data);
    // The console accepts the callback but does not keep it, so it is never called from here.
    return is(dev, Kind::Console) ? 0 : -ENODEV;
}
void uart_irq_rx_enable(const struct device *dev) {
    if (usbd::cdc::is_uart(dev)) usbd::cdc::uart_irq_rx_enable(dev, true);
}
void uart_irq_rx_disable(const struct device *dev) {
    if (usbd::cdc::is_uart(dev)) usbd::cdc::uart_irq_rx_enable(dev, false);
}
// There is nothing to switch, since uart_irq_tx_ready reports room for the console and the USB
// channel at any time.
void uart_irq_tx_enable(const struct device *) {}
void uart_irq_tx_disable(const struct device *) {}
int uart_irq_rx_ready(const struct device *dev) {
    return usbd::cdc::is_uart(dev) ? usbd::cdc::uart_irq_rx_ready(dev) : 0;
}
int uart_irq_tx_ready(const struct device *dev) {
    return is(dev, Kind::Console) || usbd::cdc::is_uart(dev) ? 1 : 0;
}
// Only received data counts as pending. Transmit readiness is constant, so counting it would keep
// a handler that loops while something is pending from ever finishing.
int uart_irq_is_pending(const struct device *dev) {
    return uart_irq_rx_ready(dev);
}
// Handlers commonly use this result as part of their loop condition, so it has to be nonzero for
// them to get any further.
int uart_irq_update(const struct device *) {
    return 1;
}
int uart_fifo_read(const struct device *dev, uint8_t *rx_data, const int size) {
    return usbd::cdc::is_uart(dev) ? usbd::cdc::uart_fifo_read(dev, rx_data, size) : 0;
}
int uart_fifo_fill(const struct device *dev, const uint8_t *tx_data, int size) {
    if (usbd::cdc::is_uart(dev)) return usbd::cdc::uart_fifo_fill(dev, tx_data, size);
    if (!is(dev, Kind::Console)) return -ENODEV;
    CpuHold hold;
    // The hold covers the whole block, so output from an interrupt handler cannot land in the
    // middle of it. All bytes are taken, and the caller has no remainder to send again.
    for (int i = 0; i < size; i++) console_put(tx_data[i]);
    return size;
}
// For the console the answer is 1 whichever line is asked for, so a program that waits for a
// terminal to connect goes on at once.
int uart_line_ctrl_get(const struct device *dev, uint32_t ctrl, uint32_t *val) {
    if (usbd::cdc::is_uart(dev)) return usbd::cdc::uart_line_ctrl_get(dev, ctrl, val);
    if (!is(dev, Kind::Console)) return -ENODEV;
    *val = 1; // the emulator's terminal is always there
    return 0;
}
int uart_line_ctrl_set(const struct device *dev, uint32_t, uint32_t) {
    return is(dev, Kind::Console) || usbd::cdc::is_uart(dev) ? 0 : -ENODEV;
}

/* ---- GPIO: outputs latch, inputs read what was last driven ---- */

int gpio_pin_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags) {
    // Pins run from 0 to 29. The check comes before the shift below, which would be undefined for
    // a pin of 32 or more.
    if (!is(port, Kind::Gpio) || pin >= 30) return -EINVAL;
    CpuHold hold;
    uint32_t bit = 1u << pin;
    // The active-low bit is set or cleared on each call, so configuring a pin again without
    // GPIO_ACTIVE_LOW makes it active-high.
    gpio0_data.common.invert =
        (flags & GPIO_ACTIVE_LOW) ? (gpio0_data.common.invert | bit) : (gpio0_data.common.invert & ~bit);
    if (flags & GPIO_OUTPUT) {
        gpio0_data.outputs |= bit;
        bool high = (flags & GPIO_OUTPUT_INIT_HIGH) != 0;
        // A logical start level is turned into a physical one. For an active-low pin with INIT_LOW
        // and INIT_LOGICAL, high starts false and is flipped to true, so the pin starts physically
        // high, which is inactive. The invert mask must therefore be updated first.
        if ((flags & GPIO_OUTPUT_INIT_LOGICAL) && (gpio0_data.common.invert & bit)) high = !high;
        // Without a start level the latch keeps its value, so a pin can become an output without a
        // change of level.
        if (flags & (GPIO_OUTPUT_INIT_HIGH | GPIO_OUTPUT_INIT_LOW))
            gpio0_data.out = high ? (gpio0_data.out | bit) : (gpio0_data.out & ~bit);
    } else {
        gpio0_data.outputs &= ~bit;
        // A pull decides what an undriven input reads. With no pull the last latched level stays;
        // with both, the pull-down wins because it is applied last.
        if (flags & GPIO_PULL_UP) gpio0_data.out |= bit;
        if (flags & GPIO_PULL_DOWN) gpio0_data.out &= ~bit;
    }
    return 0;
}
int gpio_pin_interrupt_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t) {
    // Only the arguments are checked. Nothing on this board raises a pin interrupt, and
    // gpio_add_callback likewise accepts its callback without storing it.
    return is(port, Kind::Gpio) && pin < 30 ? 0 : -EINVAL;
}
// Gives physical levels with no active-low correction. Inputs and outputs share one latch, so a
// driven pin reads back its own level.
int gpio_port_get_raw(const struct device *port, gpio_port_value_t *value) {
    if (!is(port, Kind::Gpio)) return -EINVAL;
    *value = gpio0_data.out;
    return 0;
}
int gpio_port_set_masked_raw(const struct device *port, gpio_port_pins_t mask, gpio_port_value_t value) {
    if (!is(port, Kind::Gpio)) return -EINVAL;
    CpuHold hold;
    // Bits outside the mask keep their level: with out 1100, mask 0110 and value 0010 the result
    // is 1010. The hold makes the read and the write one step, so a change made by an interrupt
    // handler is not lost.
    gpio0_data.out = (gpio0_data.out & ~mask) | (value & mask);
    return 0;
}
int gpio_port_set_bits_raw(const struct device *port, gpio_port_pins_t pins) {
    return gpio_port_set_masked_raw(port, pins, pins);
}
int gpio_port_clear_bits_raw(const struct device *port, gpio_port_pins_t pins) {
    return gpio_port_set_masked_raw(port, pins, 0);
}
int gpio_port_toggle_bits(const struct device *port, gpio_port_pins_t pins) {
    if (!is(port, Kind::Gpio)) return -EINVAL;
    CpuHold hold;
    gpio0_data.out ^= pins;
    return 0;
}
int gpio_add_callback(const struct device *port, struct gpio_callback *) {
    return is(port, Kind::Gpio) ? 0 : -EINVAL;
}
int gpio_remove_callback(const struct device *port, struct gpio_callback *) {
    return is(port, Kind::Gpio) ? 0 : -EINVAL;
}

/* ---- buses: not wired on the emulated board ---- */

int i2c_transfer(const struct device *, struct i2c_msg *, uint8_t, uint16_t) {
    return -ENODEV;
}
int i2c_configure(const struct device *, uint32_t) {
    return -ENODEV;
}
int i2c_get_config(const struct device *, uint32_t *) {
    return -ENODEV;
}
int spi_transceive(const struct device *, const struct spi_config *, const struct spi_buf_set *,
    const struct spi_buf_set *) {
    return -ENODEV;
}
int spi_transceive_signal(const struct device *, const struct spi_config *, const struct spi_buf_set *,
    const struct spi_buf_set *, struct k_poll_signal *) {
    return -ENODEV;
}
int spi_release(const struct device *, const struct spi_config *) {
    return -ENODEV;
}

/* ---- flash: NOR rules (erase to 0xFF by page; a write only clears bits) ---- */

int flash_read(const struct device *dev, off_t offset, void *data, size_t len) {
    if (!is(dev, Kind::Flash) || !flash_range(offset, len)) return -EINVAL;
    flash_init();
    memcpy(data, flash_mem + offset, len);
    return 0;
}
int flash_write(const struct device *dev, off_t offset, const void *data, size_t len) {
    if (!is(dev, Kind::Flash) || !flash_range(offset, len)) return -EINVAL;
    // Needed before the comparison below as well: on memory not yet filled, the test for bits that
    // are already clear would be meaningless.
    flash_init();
    const uint8_t *src = static_cast<const uint8_t *>(data);
    // The whole range is checked before anything is copied, so a refused write leaves the flash as
    // it was. Over 0xF0, writing 0x30 passes (0xF0 & 0x30 is 0x30), while 0x0F fails because the
    // result is 0x00.
    for (size_t i = 0; i < len; i++)
        if ((flash_mem[offset + i] & src[i]) != src[i]) return -EIO; // would set a bit: stores nothing
    memcpy(flash_mem + offset, src, len);
    return 0;
}
int flash_erase(const struct device *dev, off_t offset, size_t size) {
    if (!is(dev, Kind::Flash) || !flash_range(offset, size)) return -EINVAL;
    // Only whole pages can be erased. A size of zero at a page boundary passes and changes
    // nothing.
    if (offset % kFlashPageBytes != 0 || size % kFlashPageBytes != 0) return -EINVAL;
    flash_init();
    memset(flash_mem + offset, kFlashEraseValue, size);
    return 0;
}
const struct flash_parameters *flash_get_parameters(const struct device *) {
    static const struct flash_parameters params = {1, kFlashEraseValue};
    return &params;
}
size_t flash_get_write_block_size(const struct device *) {
    return 1;
}
int flash_get_page_info_by_offs(const struct device *dev, off_t offset, struct flash_pages_info *info) {
    // The offset must lie inside a page, so the end of the flash is refused here, although
    // flash_range accepts it with a zero length.
    if (!is(dev, Kind::Flash) || offset < 0 || static_cast<uint64_t>(offset) >= kFlashBytes) return -EINVAL;
    // Division rounds down to the page that holds the offset: five bytes past the start of the
    // second page gives index 1 and that page's start.
    info->index = static_cast<uint32_t>(offset / kFlashPageBytes);
    info->start_offset = static_cast<off_t>(info->index * kFlashPageBytes);
    info->size = kFlashPageBytes;
    return 0;
}
int flash_get_page_info_by_idx(const struct device *dev, uint32_t page_index, struct flash_pages_info *info) {
    // Checking the index first also keeps the multiplication below within the flash size.
    if (!is(dev, Kind::Flash) || page_index >= kFlashBytes / kFlashPageBytes) return -EINVAL;
    info->index = page_index;
    info->start_offset = static_cast<off_t>(page_index * kFlashPageBytes);
    info->size = kFlashPageBytes;
    return 0;
}
size_t flash_get_page_count(const struct device *dev) {
    return is(dev, Kind::Flash) ? kFlashBytes / kFlashPageBytes : 0;
}
int flash_get_size(const struct device *dev, uint64_t *size) {
    if (!is(dev, Kind::Flash)) return -EINVAL;
    *size = kFlashBytes;
    return 0;
}

/* ---- random numbers: the emulator has no entropy source ---- */

uint32_t sys_rand32_get(void) {
    // Held across the read and the update of the state, so an interrupt handler asking for a
    // number cannot get the same one.
    CpuHold hold;
    uint32_t x = rand_state; // xorshift32, seeded from the tick
    x ^= static_cast<uint32_t>(k_cycle_get_32());
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    rand_state = x;
    return x;
}
void sys_rand_get(void *dst, size_t len) {
    uint8_t *p = static_cast<uint8_t *>(dst);
    while (len > 0) {
        uint32_t r = sys_rand32_get();
        // The last word is cut to what is left: a request for 6 bytes takes 4 from one word and 2
        // from the next.
        size_t n = len < 4 ? len : 4;
        memcpy(p, &r, n);
        p += n;
        len -= n;
    }
}
int sys_csrand_get(void *dst, size_t len) {
    sys_rand_get(dst, len);
    return 0;
}

/* ---- log console: the emulator's error output ---- */

void vprintk(const char *fmt, va_list ap) {
    char line[256];
    // vsnprintf returns the length the full text would have had, so it is limited below: a text of
    // 300 characters is sent as its first 255. An empty result or an error sends nothing. This
    // output bypasses the console buffer.
    int n = vsnprintf(line, sizeof line, fmt, ap);
    if (n > 0)
        m33::host_write(
            2, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
}
void printk(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprintk(fmt, ap);
    va_end(ap);
}
void z_log_msg(int level, const char *module, const char *fmt, ...) {
    static const char *const names[] = {"", "err", "wrn", "inf", "dbg"};
    // A level outside 1 to 4 uses entry 0, which keeps the index inside the table. Prefix, message
    // and newline are sent separately, so the 255-character limit applies to each one.
    printk("<%s> %s: ", names[level > 0 && level <= 4 ? level : 0], module);
    va_list ap;
    va_start(ap, fmt);
    vprintk(fmt, ap);
    va_end(ap);
    printk("\n");
}
void z_log_hexdump(int level, const char *module, const void *data, unsigned length, const char *title) {
    z_log_msg(level, module, "%s (%u bytes)", title, length);
    const uint8_t *p = static_cast<const uint8_t *>(data);
    // A line ends after every 16th byte and after the last one: 18 bytes print as 16 and 2, and
    // exactly 16 print as one line with no blank line after it. With no bytes only the title line
    // appears.
    for (unsigned i = 0; i < length; i++) printk(i % 16 == 15 || i + 1 == length ? "%02x\n" : "%02x ", p[i]);
}

} // extern "C"

namespace m33 {
// Console output still buffered when the program ends.
void console_drain() {
    console_flush();
}
} // namespace m33
