// The stack's class instances ("cdc_acm_0", "cdc_acm_1", "msc_0", "hid_0"),
// the dispatch from the core to each class, and the CDC-ACM class (its
// descriptors, line coding requests and data endpoints). Portable.
#include <errno.h>
#include <string.h>

#include <zephyr/usb/usbd.h>

#include "lib/zephyr/src/usbd_internal.h"

namespace usbd::detail {

namespace {

struct usbd_class_data instances[] = {
    {"cdc_acm_0", ClassKind::CdcAcm, 0, false, false, 0, 0, 0, 0, false, false},
    {"cdc_acm_1", ClassKind::CdcAcm, 1, false, false, 0, 0, 0, 0, false, false},
    {"msc_0", ClassKind::Msc, 0, false, false, 0, 0, 0, 0, false, false},
    {"hid_0", ClassKind::Hid, 0, false, false, 0, 0, 0, 0, false, false},
};

// Per CDC-ACM unit: line coding (7 bytes: rate, stop bits, parity, data
// bits), control line state, and the bytes the host sent that the serial
// side has not taken yet.
struct CdcState {
    uint8_t line_coding[7];
    uint16_t line_state;
    uint8_t rx[256];
    uint16_t rx_head, rx_count;
};
CdcState cdc[2];

constexpr uint8_t kDefaultLineCoding[7] = {0x00, 0xC2, 0x01, 0x00, 0, 0, 8}; // 115200 8N1

constexpr uint8_t CDC_SET_LINE_CODING = 0x20;
constexpr uint8_t CDC_GET_LINE_CODING = 0x21;
constexpr uint8_t CDC_SET_CONTROL_LINE_STATE = 0x22;

} // namespace

struct usbd_class_data *class_by_name(const char *name) {
    for (auto &c : instances)
        if (strcmp(c.name, name) == 0) return &c;
    return nullptr;
}

void classes_reset() {
    for (auto &c : instances) {
        c.registered = c.enabled = false;
        c.first_iface = c.ep_in = c.ep_out = c.ep_notify = 0;
        c.halted_in = c.halted_out = false;
    }
    cdc_reset();
    msc_reset();
    hid_reset();
}

uint8_t class_interface_count(const struct usbd_class_data *c) {
    return c->kind == ClassKind::CdcAcm ? 2 : 1;
}

void class_assign_endpoints(struct usbd_class_data *c, uint8_t *next_ep) {
    if (c->kind == ClassKind::CdcAcm) c->ep_notify = static_cast<uint8_t>(USB_EP_DIR_IN | (*next_ep)++);
    c->ep_out = *next_ep;
    c->ep_in = static_cast<uint8_t>(USB_EP_DIR_IN | (*next_ep)++);
}

bool class_owns_endpoint(const struct usbd_class_data *c, uint8_t ep) {
    return ep == c->ep_in || ep == c->ep_out || (c->ep_notify && ep == c->ep_notify);
}

int class_descriptors(const struct usbd_class_data *c, uint8_t *out, size_t cap) {
    switch (c->kind) {
        case ClassKind::CdcAcm:
            return cdc_descriptors(c, out, cap);
        case ClassKind::Msc:
            return msc_descriptors(c, out, cap);
        case ClassKind::Hid:
            return hid_descriptors(c, out, cap);
    }
    return -EINVAL;
}

void class_enable(struct usbd_class_data *c, bool enabled) {
    c->enabled = enabled;
    c->halted_in = c->halted_out = false;
    if (c->kind == ClassKind::Msc) msc_enable(enabled);
    if (c->kind == ClassKind::Hid) hid_enable(enabled);
}

int class_control(
    struct usbd_class_data *c, const struct usb_setup_packet *s, uint8_t *data, uint16_t *actual) {
    switch (c->kind) {
        case ClassKind::CdcAcm:
            return cdc_control(c, s, data, actual);
        case ClassKind::Msc:
            return msc_control(c, s, data, actual);
        case ClassKind::Hid:
            return hid_control(c, s, data, actual);
    }
    return -EPIPE;
}

int class_out(struct usbd_class_data *c, uint8_t ep, const uint8_t *data, uint16_t len) {
    if (c->halted_out || ep != c->ep_out) return -EPIPE;
    switch (c->kind) {
        case ClassKind::CdcAcm:
            return cdc_out(c, data, len);
        case ClassKind::Msc:
            return msc_out(c, data, len);
        case ClassKind::Hid:
            return hid_out(data, len);
    }
    return -EPIPE;
}

int class_in(struct usbd_class_data *c, uint8_t ep, uint8_t *data, uint16_t max_len) {
    if (ep == c->ep_in && c->halted_in) return -EPIPE;
    switch (c->kind) {
        case ClassKind::CdcAcm:
            return cdc_in(c, ep, data, max_len);
        case ClassKind::Msc:
            return ep == c->ep_in ? msc_in(c, data, max_len) : -EPIPE;
        case ClassKind::Hid:
            return ep == c->ep_in ? hid_in(data, max_len) : -EPIPE;
    }
    return -EPIPE;
}

int class_clear_halt(struct usbd_class_data *c, uint8_t ep) {
    if (ep == c->ep_in) c->halted_in = false;
    if (ep == c->ep_out) c->halted_out = false;
    return 0;
}

bool class_halted(const struct usbd_class_data *c, uint8_t ep) {
    return (ep == c->ep_in && c->halted_in) || (ep == c->ep_out && c->halted_out);
}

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
    CdcState &st = cdc[c->unit];
    switch (s->bRequest) {
        case CDC_SET_LINE_CODING:
            if (s->wLength != 7) return -EPIPE;
            memcpy(st.line_coding, data, 7);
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
    CdcState &st = cdc[c->unit];
    if (st.rx_count + len > sizeof st.rx) return -EAGAIN;
    for (uint16_t i = 0; i < len; i++) st.rx[(st.rx_head + st.rx_count + i) % sizeof st.rx] = data[i];
    st.rx_count = static_cast<uint16_t>(st.rx_count + len);
    return 0;
}

// No serial data is queued towards the host yet; the notification endpoint
// has nothing to report.
int cdc_in(struct usbd_class_data *c, uint8_t ep, uint8_t *, uint16_t) {
    return ep == c->ep_in || ep == c->ep_notify ? 0 : -EPIPE;
}

void cdc_reset() {
    for (auto &st : cdc) {
        memcpy(st.line_coding, kDefaultLineCoding, sizeof kDefaultLineCoding);
        st.line_state = 0;
        st.rx_head = st.rx_count = 0;
    }
}

} // namespace usbd::detail
