// The CDC-ACM class (its descriptors, line coding and control line requests,
// bulk data endpoints) and the UART driver over it: each class unit is a
// serial device ("cdc_acm_uart1" is unit 1, the data channel) whose polled
// output goes to the bulk IN endpoint and whose receive FIFO is what the host
// sent to the bulk OUT endpoint. Portable: both back-ends route the UART calls
// for these devices here.
#include "lib/zephyr/src/usbd_cdc_acm.h"

#include <errno.h>
#include <string.h>

#include <zephyr/kernel.h>
#include <zephyr/usb/usbd.h>

#include "lib/zephyr/sim/usbd_sim.h"
#include "lib/zephyr/src/kernel_core.h"
#include "lib/zephyr/src/usbd_internal.h"

using sim::detail::CpuHold;

extern "C" {
struct device_state cdc_acm_uart1_state = {0, true};
const struct device __device_dts_DT_N_cdc_acm_uart1 = {
    "cdc_acm_uart1", nullptr, nullptr, &cdc_acm_uart1_state, nullptr};
}

namespace {

constexpr unsigned kUnits = 2;
constexpr uint16_t kRxBytes = 256;
constexpr uint16_t kTxBytes = 512;
// How long polled output waits for a configured host to take bytes from a
// full transmit buffer before it drops them, in 1 ms steps.
constexpr int kTxWaitMs = 100;

constexpr uint8_t CDC_SET_LINE_CODING = 0x20;
constexpr uint8_t CDC_GET_LINE_CODING = 0x21;
constexpr uint8_t CDC_SET_CONTROL_LINE_STATE = 0x22;

constexpr uint8_t kDefaultLineCoding[7] = {0x00, 0xC2, 0x01, 0x00, 0, 0, 8}; // 115200 8N1

// A byte ring; the caller holds the processor.
template <uint16_t N>
struct Ring {
    uint8_t bytes[N];
    uint16_t head, count;
    uint16_t room() const { return static_cast<uint16_t>(N - count); }
    void put(uint8_t b) {
        bytes[(head + count) % N] = b;
        count++;
    }
    uint8_t take() {
        uint8_t b = bytes[head];
        head = static_cast<uint16_t>((head + 1) % N);
        count--;
        return b;
    }
    void clear() { head = count = 0; }
};

// Per unit: line coding (7 bytes: rate, stop bits, parity, data bits),
// control line state, bytes from the host not yet read by the serial side,
// bytes for the host not yet sent, and the serial side's receive interrupt.
struct CdcState {
    uint8_t line_coding[7];
    uint16_t line_state;
    Ring<kRxBytes> rx;
    Ring<kTxBytes> tx;
    uart_irq_callback_user_data_t cb;
    void *user_data;
    bool rx_irq;
    bool in_callback;
    struct uart_config cfg;
};
CdcState units[kUnits];

void (*in_pending)(uint8_t ep) = nullptr;

const struct device *device_of(unsigned unit) {
    return unit == 1 ? &__device_dts_DT_N_cdc_acm_uart1 : nullptr;
}

struct usbd_class_data *class_of(unsigned unit) {
    return usbd::detail::class_by_name(unit == 0 ? "cdc_acm_0" : "cdc_acm_1");
}

// The receive interrupt: while it is enabled and bytes wait, the serial
// side's callback runs (with the processor held, as in interrupt context)
// until it stops taking bytes.
void raise_rx(unsigned unit) {
    CpuHold hold;
    CdcState &st = units[unit];
    while (st.rx_irq && st.cb && st.rx.count > 0 && !st.in_callback) {
        uint16_t before = st.rx.count;
        st.in_callback = true;
        st.cb(device_of(unit), st.user_data);
        st.in_callback = false;
        if (st.rx.count >= before) break;
    }
}

unsigned unit_of(const struct device *dev) {
    return dev == &__device_dts_DT_N_cdc_acm_uart1 ? 1 : 0;
}

} // namespace

namespace usbd::detail {

// Interface association, communication interface with its functional
// descriptors and notification endpoint, data interface with two bulk
// endpoints.
int cdc_descriptors(const struct usbd_class_data *c, uint8_t *out, size_t cap) {
    const uint8_t comm = c->first_iface, data = static_cast<uint8_t>(c->first_iface + 1);
    const uint8_t d[] = {
        8,
        USB_DESC_INTERFACE_ASSOC,
        comm,
        2,
        USB_BCC_CDC_CONTROL,
        0x02,
        0x00,
        0,
        9,
        USB_DESC_INTERFACE,
        comm,
        0,
        1,
        USB_BCC_CDC_CONTROL,
        0x02,
        0x00,
        0,
        5,
        USB_DESC_CS_INTERFACE,
        0x00,
        0x20,
        0x01, // header, CDC 1.20
        5,
        USB_DESC_CS_INTERFACE,
        0x01,
        0x00,
        data, // call management
        4,
        USB_DESC_CS_INTERFACE,
        0x02,
        0x02, // ACM: line coding and state
        5,
        USB_DESC_CS_INTERFACE,
        0x06,
        comm,
        data, // union
        7,
        USB_DESC_ENDPOINT,
        c->ep_notify,
        USB_EP_TYPE_INTERRUPT,
        16,
        0,
        10,
        9,
        USB_DESC_INTERFACE,
        data,
        0,
        2,
        USB_BCC_CDC_DATA,
        0,
        0,
        0,
        7,
        USB_DESC_ENDPOINT,
        c->ep_out,
        USB_EP_TYPE_BULK,
        kBulkPacketSize,
        0,
        0,
        7,
        USB_DESC_ENDPOINT,
        c->ep_in,
        USB_EP_TYPE_BULK,
        kBulkPacketSize,
        0,
        0,
    };
    size_t pos = 0;
    return desc_put(out, cap, &pos, d, sizeof d) ? static_cast<int>(pos) : -ENOMEM;
}

int cdc_control(
    struct usbd_class_data *c, const struct usb_setup_packet *s, uint8_t *data, uint16_t *actual) {
    if ((s->bmRequestType & USB_REQTYPE_TYPE_MASK) != USB_REQTYPE_TYPE_CLASS || s->wIndex != c->first_iface)
        return -EPIPE;
    CdcState &st = units[c->unit];
    CpuHold hold;
    switch (s->bRequest) {
        case CDC_SET_LINE_CODING:
            if (s->wLength != 7) return -EPIPE;
            memcpy(st.line_coding, data, 7);
            st.cfg.baudrate = static_cast<uint32_t>(data[0] | data[1] << 8 | data[2] << 16 | data[3] << 24);
            return 0;
        case CDC_GET_LINE_CODING:
            *actual = s->wLength < 7 ? s->wLength : 7;
            memcpy(data, st.line_coding, *actual);
            return 0;
        case CDC_SET_CONTROL_LINE_STATE:
            st.line_state = s->wValue;
            return 0;
        default:
            return -EPIPE;
    }
}

// Bytes from the host wait in the receive buffer; a packet that does not fit
// is refused (the host retries it, as after a NAK) rather than dropped.
int cdc_out(struct usbd_class_data *c, const uint8_t *data, uint16_t len) {
    CdcState &st = units[c->unit];
    {
        CpuHold hold;
        if (len > st.rx.room()) return -EAGAIN;
        for (uint16_t i = 0; i < len; i++) st.rx.put(data[i]);
    }
    raise_rx(c->unit);
    return 0;
}

// The bulk IN endpoint sends what the serial side wrote; the notification
// endpoint has nothing to report.
int cdc_in(struct usbd_class_data *c, uint8_t ep, uint8_t *data, uint16_t max_len) {
    if (ep == c->ep_notify) return 0;
    if (ep != c->ep_in) return -EPIPE;
    CpuHold hold;
    CdcState &st = units[c->unit];
    uint16_t n = 0;
    while (n < max_len && n < kBulkPacketSize && st.tx.count > 0) data[n++] = st.tx.take();
    return n;
}

// Each configuration is a new session: output queued before the host
// configured the function, or after it left, is not sent.
void cdc_enable(struct usbd_class_data *c, bool) {
    CpuHold hold;
    units[c->unit].tx.clear();
}

void cdc_reset() {
    CpuHold hold;
    for (auto &st : units) {
        memcpy(st.line_coding, kDefaultLineCoding, sizeof kDefaultLineCoding);
        st.line_state = 0;
        st.rx.clear();
        st.tx.clear();
        st.cb = nullptr;
        st.user_data = nullptr;
        st.rx_irq = false;
        st.in_callback = false;
        st.cfg = {115200, UART_CFG_PARITY_NONE, UART_CFG_STOP_BITS_1, UART_CFG_DATA_BITS_8,
            UART_CFG_FLOW_CTRL_NONE};
    }
}

} // namespace usbd::detail

namespace usbd::cdc {

bool is_uart(const struct device *dev) {
    return dev != nullptr && dev == &__device_dts_DT_N_cdc_acm_uart1;
}

// Output waits (giving the processor up) while a configured host has not yet
// taken a full buffer; without a host, or after the wait, the byte is dropped.
void uart_poll_out(const struct device *dev, unsigned char out_char) {
    unsigned unit = unit_of(dev);
    CdcState &st = units[unit];
    struct usbd_class_data *c = class_of(unit);
    for (int waited = 0;; waited++) {
        {
            CpuHold hold;
            if (st.tx.room() > 0) {
                st.tx.put(out_char);
                break;
            }
            if (!c->enabled || waited == kTxWaitMs) return;
        }
        k_msleep(1);
    }
    void (*notify)(uint8_t) = in_pending;
    if (notify && c->enabled) notify(c->ep_in);
}

int uart_poll_in(const struct device *dev, unsigned char *p_char) {
    CpuHold hold;
    CdcState &st = units[unit_of(dev)];
    if (st.rx.count == 0) return -1;
    *p_char = st.rx.take();
    return 0;
}

int uart_configure(const struct device *dev, const struct uart_config *cfg) {
    if (!cfg || cfg->baudrate == 0 || cfg->parity > UART_CFG_PARITY_SPACE ||
        cfg->stop_bits > UART_CFG_STOP_BITS_2 || cfg->data_bits > UART_CFG_DATA_BITS_9 ||
        cfg->flow_ctrl > UART_CFG_FLOW_CTRL_RS485)
        return -EINVAL;
    CpuHold hold;
    units[unit_of(dev)].cfg = *cfg;
    return 0;
}

int uart_config_get(const struct device *dev, struct uart_config *cfg) {
    CpuHold hold;
    *cfg = units[unit_of(dev)].cfg;
    return 0;
}

int uart_irq_callback_user_data_set(
    const struct device *dev, uart_irq_callback_user_data_t cb, void *user_data) {
    unsigned unit = unit_of(dev);
    {
        CpuHold hold;
        units[unit].cb = cb;
        units[unit].user_data = user_data;
    }
    raise_rx(unit);
    return 0;
}

void uart_irq_rx_enable(const struct device *dev, bool on) {
    unsigned unit = unit_of(dev);
    {
        CpuHold hold;
        units[unit].rx_irq = on;
    }
    if (on) raise_rx(unit);
}

int uart_irq_rx_ready(const struct device *dev) {
    CpuHold hold;
    const CdcState &st = units[unit_of(dev)];
    return st.rx_irq && st.rx.count > 0 ? 1 : 0;
}

int uart_fifo_read(const struct device *dev, uint8_t *rx_data, int size) {
    CpuHold hold;
    CdcState &st = units[unit_of(dev)];
    int n = 0;
    while (n < size && st.rx.count > 0) rx_data[n++] = st.rx.take();
    return n;
}

int uart_fifo_fill(const struct device *dev, const uint8_t *tx_data, int size) {
    for (int i = 0; i < size; i++) usbd::cdc::uart_poll_out(dev, tx_data[i]);
    return size < 0 ? 0 : size;
}

int uart_line_ctrl_get(const struct device *dev, uint32_t ctrl, uint32_t *val) {
    CpuHold hold;
    const CdcState &st = units[unit_of(dev)];
    if (ctrl == UART_LINE_CTRL_DTR) {
        *val = st.line_state & 0x1;
        return 0;
    }
    if (ctrl == UART_LINE_CTRL_RTS) {
        *val = (st.line_state >> 1) & 0x1;
        return 0;
    }
    if (ctrl == UART_LINE_CTRL_BAUD_RATE) {
        *val = st.cfg.baudrate;
        return 0;
    }
    return -ENOTSUP;
}

} // namespace usbd::cdc

extern "C" void usbd_sim_set_in_pending(void (*cb)(uint8_t ep)) {
    CpuHold hold;
    in_pending = cb;
}
