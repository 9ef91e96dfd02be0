// Simulated UARTs uart0 and uart1 and the serial console cdc_acm_uart0: a
// receive FIFO filled from outside (or by loopback), polled output captured or
// passed to a sink, and the receive interrupt that calls the driver callback
// in interrupt context while data waits. The USB serial channel cdc_acm_uart1
// is passed to its driver over the USB stack (usbd_cdc_acm.cpp).
#include <deque>
#include <string>

#include <zephyr/drivers/uart.h>

#include "lib/zephyr/sim/board_sim.h"
#include "lib/zephyr/src/usbd_cdc_acm.h"
#include "sim_internal.h"

using namespace sim::detail;

namespace {

// Index of the console in uarts, after uart0 and uart1. The device configs and the table in
// device_of() must keep this same order.
constexpr unsigned kConsole = 2;

struct Uart {
    // Received bytes wait here until the firmware reads them; there is no size limit, so none are
    // dropped when it is slow.
    std::deque<uint8_t> rx;
    // Collects output only while the port has neither loopback nor a sink.
    std::string tx;
    std::function<void(const uint8_t *, size_t)> sink;
    bool loopback = false;
    uart_irq_callback_user_data_t cb = nullptr;
    void *user_data = nullptr;
    bool rx_irq = false;
    // Set while a service() call is queued, so more bytes arriving meanwhile do not queue a second
    // one.
    bool irq_pending = false;
    bool dtr = true;
    struct uart_config cfg = {
        115200, UART_CFG_PARITY_NONE, UART_CFG_STOP_BITS_1, UART_CFG_DATA_BITS_8, UART_CFG_FLOW_CTRL_NONE};
};

Uart uarts[3];
const DeviceConfig uart0_config{Kind::Uart, 0}, uart1_config{Kind::Uart, 1},
    console_config{Kind::Console, kConsole};
struct device_state uart0_state {
    0, true
}, uart1_state{0, true}, console_state{0, true};

const struct device *device_of(unsigned index);

// Returns null for a null device or one of another kind, which callers turn into -ENOSYS or no
// action. After a non-null result, index_of() may be used on the device.
Uart *uart_of(const struct device *dev) {
    if (is_kind(dev, Kind::Uart) || is_kind(dev, Kind::Console)) return &uarts[index_of(dev)];
    return nullptr;
}

void service(unsigned index);

// Raises the receive interrupt when it is enabled and data waits (processor held).
void raise_rx(unsigned index) {
    Uart &u = uarts[index];
    // Called after each change that could complete these conditions: new data, a new callback or
    // enabling the interrupt. Calling it too often does no harm.
    if (!u.rx_irq || !u.cb || u.rx.empty() || u.irq_pending) return;
    u.irq_pending = true;
    irq_post([index] { service(index); });
}

void service(unsigned index) {
    Uart &u = uarts[index];
    // Cleared before the callback runs, so that bytes it sends in loopback can queue a new
    // interrupt.
    u.irq_pending = false;
    // The callback may have been removed between posting the interrupt and running it.
    if (!u.cb) return;
    // With 10 bytes waiting and a callback that reads 4, 6 is less than 10 and another interrupt
    // is raised. A callback that reads nothing is not called again for that reason, which would
    // otherwise repeat without end.
    size_t before = u.rx.size();
    u.cb(device_of(index), u.user_data);
    // Data still waiting keeps the interrupt asserted, as long as the
    // callback makes progress.
    if (u.rx.size() < before) raise_rx(index);
}

void receive(unsigned index, const uint8_t *data, size_t len) {
    CpuHold hold;
    uarts[index].rx.insert(uarts[index].rx.end(), data, data + len);
    raise_rx(index);
}

} // namespace

extern "C" {
const struct device __device_dts_DT_N_uart0 = {"uart0", &uart0_config, nullptr, &uart0_state, nullptr};
const struct device __device_dts_DT_N_uart1 = {"uart1", &uart1_config, nullptr, &uart1_state, nullptr};
const struct device __device_dts_DT_N_cdc_acm_uart0 = {
    "cdc_acm_uart0", &console_config, nullptr, &console_state, nullptr};
}

namespace {
const struct device *device_of(unsigned index) {
    static const struct device *const devices[3] = {
        &__device_dts_DT_N_uart0, &__device_dts_DT_N_uart1, &__device_dts_DT_N_cdc_acm_uart0};
    return devices[index];
}
} // namespace

// Drops what the firmware set up or had not yet read. Captured output, sink, loopback and DTR
// stay, as they belong to the outside world and outlast a warm reboot.
void sim::detail::uart_reset() {
    CpuHold hold;
    for (Uart &u : uarts) {
        u.rx.clear();
        u.cb = nullptr;
        u.user_data = nullptr;
        u.rx_irq = false;
        u.irq_pending = false;
        u.cfg = {115200, UART_CFG_PARITY_NONE, UART_CFG_STOP_BITS_1, UART_CFG_DATA_BITS_8,
            UART_CFG_FLOW_CTRL_NONE};
    }
}

// Puts back the defaults of every field, so the sink, loopback and captured output go too, and DTR
// is on again.
void sim::detail::uart_world_reset() {
    CpuHold hold;
    for (Uart &u : uarts) u = Uart{};
}

extern "C" {

void uart_poll_out(const struct device *dev, unsigned char out_char) {
    if (usbd::cdc::is_uart(dev)) return usbd::cdc::uart_poll_out(dev, out_char);
    Uart *u = uart_of(dev);
    if (!u) return;
    CpuHold hold;
    // Loopback wins over a sink, and a sink over capture, so each byte goes to exactly one place.
    // The sink runs with the processor held.
    if (u->loopback) {
        u->rx.push_back(out_char);
        raise_rx(index_of(dev));
    } else if (u->sink) {
        u->sink(&out_char, 1);
    } else {
        u->tx.push_back(static_cast<char>(out_char));
    }
}

int uart_poll_in(const struct device *dev, unsigned char *p_char) {
    if (usbd::cdc::is_uart(dev)) return usbd::cdc::uart_poll_in(dev, p_char);
    Uart *u = uart_of(dev);
    if (!u) return -ENOSYS;
    CpuHold hold;
    if (u->rx.empty()) return -1;
    *p_char = u->rx.front();
    u->rx.pop_front();
    return 0;
}

int uart_configure(const struct device *dev, const struct uart_config *cfg) {
    if (usbd::cdc::is_uart(dev)) return usbd::cdc::uart_configure(dev, cfg);
    Uart *u = uart_of(dev);
    if (!u) return -ENOSYS;
    // Values outside the known ranges are invalid for any port (-EINVAL). The range tests rely on
    // the numeric order of the UART_CFG constants.
    if (!cfg || cfg->baudrate == 0 || cfg->parity > UART_CFG_PARITY_SPACE ||
        cfg->stop_bits > UART_CFG_STOP_BITS_2 || cfg->data_bits > UART_CFG_DATA_BITS_9 ||
        cfg->flow_ctrl > UART_CFG_FLOW_CTRL_RS485)
        return -EINVAL;
    // Valid settings that uart0 and uart1 do not offer, such as mark parity or 9 data bits, give
    // -ENOTSUP; the console accepts them.
    if (is_kind(dev, Kind::Uart) &&
        (cfg->parity > UART_CFG_PARITY_EVEN || cfg->stop_bits == UART_CFG_STOP_BITS_0_5 ||
            cfg->stop_bits == UART_CFG_STOP_BITS_1_5 || cfg->data_bits == UART_CFG_DATA_BITS_9 ||
            cfg->flow_ctrl > UART_CFG_FLOW_CTRL_RTS_CTS))
        return -ENOTSUP;
    CpuHold hold;
    u->cfg = *cfg;
    return 0;
}

int uart_config_get(const struct device *dev, struct uart_config *cfg) {
    if (usbd::cdc::is_uart(dev)) return usbd::cdc::uart_config_get(dev, cfg);
    Uart *u = uart_of(dev);
    if (!u) return -ENOSYS;
    CpuHold hold;
    *cfg = u->cfg;
    return 0;
}

int uart_irq_callback_user_data_set(
    const struct device *dev, uart_irq_callback_user_data_t cb, void *user_data) {
    if (usbd::cdc::is_uart(dev)) return usbd::cdc::uart_irq_callback_user_data_set(dev, cb, user_data);
    Uart *u = uart_of(dev);
    if (!u) return -ENOSYS;
    CpuHold hold;
    u->cb = cb;
    u->user_data = user_data;
    // Bytes that arrived before there was a callback raise the interrupt now.
    raise_rx(index_of(dev));
    return 0;
}

void uart_irq_rx_enable(const struct device *dev) {
    if (usbd::cdc::is_uart(dev)) return usbd::cdc::uart_irq_rx_enable(dev, true);
    Uart *u = uart_of(dev);
    if (!u) return;
    CpuHold hold;
    u->rx_irq = true;
    // Data received while the interrupt was disabled is still in rx and is announced here.
    raise_rx(index_of(dev));
}

void uart_irq_rx_disable(const struct device *dev) {
    if (usbd::cdc::is_uart(dev)) return usbd::cdc::uart_irq_rx_enable(dev, false);
    Uart *u = uart_of(dev);
    if (!u) return;
    CpuHold hold;
    u->rx_irq = false;
}

// Transmission is immediate, so there is never a transmit interrupt to wait for.
void uart_irq_tx_enable(const struct device *) {}
void uart_irq_tx_disable(const struct device *) {}
int uart_irq_tx_ready(const struct device *dev) {
    return uart_of(dev) || usbd::cdc::is_uart(dev) ? 1 : -ENOSYS;
}

int uart_irq_rx_ready(const struct device *dev) {
    if (usbd::cdc::is_uart(dev)) return usbd::cdc::uart_irq_rx_ready(dev);
    Uart *u = uart_of(dev);
    if (!u) return -ENOSYS;
    CpuHold hold;
    return u->rx_irq && !u->rx.empty() ? 1 : 0;
}

int uart_irq_is_pending(const struct device *dev) {
    // Receive is the only interrupt source, so pending means the same as receive ready.
    return uart_irq_rx_ready(dev);
}
int uart_irq_update(const struct device *dev) {
    return uart_of(dev) || usbd::cdc::is_uart(dev) ? 1 : -ENOSYS;
}

int uart_fifo_read(const struct device *dev, uint8_t *rx_data, const int size) {
    if (usbd::cdc::is_uart(dev)) return usbd::cdc::uart_fifo_read(dev, rx_data, size);
    Uart *u = uart_of(dev);
    if (!u) return -ENOSYS;
    CpuHold hold;
    int n = 0;
    // Stops at size or when the FIFO is empty, so a short count or 0 is a normal result and the
    // call never waits.
    while (n < size && !u->rx.empty()) {
        rx_data[n++] = u->rx.front();
        u->rx.pop_front();
    }
    return n;
}

int uart_fifo_fill(const struct device *dev, const uint8_t *tx_data, int size) {
    if (usbd::cdc::is_uart(dev)) return usbd::cdc::uart_fifo_fill(dev, tx_data, size);
    if (!uart_of(dev)) return -ENOSYS;
    // Going through uart_poll_out applies the same loopback, sink or capture choice. The processor
    // is taken per byte, so other contexts may run in between.
    for (int i = 0; i < size; i++) uart_poll_out(dev, tx_data[i]);
    return size < 0 ? 0 : size;
}

int uart_line_ctrl_get(const struct device *dev, uint32_t ctrl, uint32_t *val) {
    if (usbd::cdc::is_uart(dev)) return usbd::cdc::uart_line_ctrl_get(dev, ctrl, val);
    // Only the console has line control here; uart0 and uart1 give -ENOSYS.
    if (!is_kind(dev, Kind::Console)) return -ENOSYS;
    CpuHold hold;
    if (ctrl == UART_LINE_CTRL_DTR) {
        *val = uarts[kConsole].dtr ? 1 : 0;
        return 0;
    }
    if (ctrl == UART_LINE_CTRL_BAUD_RATE) {
        *val = uarts[kConsole].cfg.baudrate;
        return 0;
    }
    return -ENOTSUP;
}

int uart_line_ctrl_set(const struct device *dev, uint32_t ctrl, uint32_t val) {
    if (usbd::cdc::is_uart(dev)) return 0;
    if (!is_kind(dev, Kind::Console)) return -ENOSYS;
    (void)ctrl;
    (void)val;
    return 0;
}

} // extern "C"

namespace sim {

void uart_set_loopback(unsigned uart, bool on) {
    // Index 2 is the console, which has its own functions below and cannot be reached through this
    // one.
    if (uart >= 2) return;
    CpuHold hold;
    uarts[uart].loopback = on;
}

void uart_feed(unsigned uart, const void *data, size_t len) {
    if (uart < 2) receive(uart, static_cast<const uint8_t *>(data), len);
}

std::string uart_take_output(unsigned uart) {
    if (uart >= 2) return {};
    CpuHold hold;
    // Hands over the text and leaves tx empty, so the next call returns only newer output.
    return std::exchange(uarts[uart].tx, std::string());
}

void console_feed(const void *data, size_t len) {
    receive(kConsole, static_cast<const uint8_t *>(data), len);
}

std::string console_take_output() {
    CpuHold hold;
    return std::exchange(uarts[kConsole].tx, std::string());
}

void console_set_sink(std::function<void(const uint8_t *, size_t)> sink) {
    CpuHold hold;
    // An empty function returns the console to capturing in tx. Output captured earlier is not
    // replayed to a new sink.
    uarts[kConsole].sink = std::move(sink);
}

void console_set_dtr(bool on) {
    CpuHold hold;
    // Changes only what uart_line_ctrl_get() reports; console output continues while DTR is off.
    uarts[kConsole].dtr = on;
}

} // namespace sim
