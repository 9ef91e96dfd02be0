// HID class: the interface with its HID and report descriptors, the class
// requests (get/set report, idle, protocol), input reports queued for the
// interrupt IN endpoint and output reports from the interrupt OUT endpoint.
// Portable.
#include <errno.h>
#include <string.h>

#include <zephyr/usb/class/usbd_hid.h>

#include "lib/zephyr/src/kernel_core.h"
#include "lib/zephyr/src/usbd_internal.h"

extern "C" {
struct device_state hid_0_state = {0, true};
const struct device __device_dts_DT_N_hid_0 = {"hid_0", nullptr, nullptr, &hid_0_state, nullptr};
}

namespace {

constexpr uint8_t HID_GET_REPORT = 0x01;
constexpr uint8_t HID_GET_IDLE = 0x02;
constexpr uint8_t HID_GET_PROTOCOL = 0x03;
constexpr uint8_t HID_SET_REPORT = 0x09;
constexpr uint8_t HID_SET_IDLE = 0x0A;
constexpr uint8_t HID_SET_PROTOCOL = 0x0B;
constexpr uint8_t USB_DESC_HID = 0x21;
constexpr uint8_t USB_DESC_HID_REPORT = 0x22;
constexpr uint16_t kPacketMax = 64; // interrupt endpoint packet size
constexpr uint16_t kReportMax = 256; // an ID byte and 255 report bytes
constexpr unsigned kQueueDepth = 8;
constexpr size_t kQueueBytes = 512;

// Registration, interface state and the reports waiting for the host. The
// reports lie one after the other in a ring of bytes; a report longer than a
// packet goes out in several, ended by a short or zero-length packet.
struct HidState {
    const uint8_t *rdesc;
    uint16_t rsize;
    const struct hid_device_ops *ops;
    bool ready;
    uint8_t protocol;
    uint8_t idle;
    uint16_t lens[kQueueDepth];
    unsigned head, count; // report queue
    size_t ring_head, ring_used; // their bytes
    uint16_t sent; // bytes of the first report already sent
    uint8_t ring[kQueueBytes];
};
HidState h;

const struct device *hid_dev() {
    return &__device_dts_DT_N_hid_0;
}

void set_ready(bool ready) {
    {
        sim::detail::CpuHold hold;
        if (h.ready == ready) return;
        h.ready = ready;
        if (!ready) h.count = h.ring_used = h.sent = 0;
    }
    if (h.ops && h.ops->iface_ready) h.ops->iface_ready(hid_dev(), ready);
}

} // namespace

extern "C" {

int hid_device_register(const struct device *dev, const uint8_t *const rdesc, const uint16_t rsize,
    const struct hid_device_ops *const ops) {
    if (dev != hid_dev() || !rdesc || rsize == 0 || !ops) return -EINVAL;
    struct usbd_class_data *c = usbd::detail::class_by_name("hid_0");
    if (c && c->enabled) return -EALREADY;
    h.rdesc = rdesc;
    h.rsize = rsize;
    h.ops = ops;
    return 0;
}

int hid_device_submit_report(const struct device *dev, const uint16_t size, const uint8_t *const report) {
    if (dev != hid_dev() || !report) return -EINVAL;
    if (size > kReportMax) return -ENOSPC;
    sim::detail::CpuHold hold;
    if (!h.ready) return -EACCES;
    if (h.count == kQueueDepth || h.ring_used + size > kQueueBytes) return -EBUSY;
    h.lens[(h.head + h.count) % kQueueDepth] = size;
    for (size_t i = 0, at = (h.ring_head + h.ring_used) % kQueueBytes; i < size; i++) {
        h.ring[at] = report[i];
        at = at + 1 == kQueueBytes ? 0 : at + 1;
    }
    h.ring_used += size;
    h.count++;
    return 0;
}

} // extern "C"

namespace usbd::detail {

int hid_descriptors(const struct usbd_class_data *c, uint8_t *out, size_t cap) {
    const uint8_t d[] = {
        9,
        USB_DESC_INTERFACE,
        c->first_iface,
        0,
        2,
        USB_BCC_HID,
        0,
        0,
        0,
        9,
        USB_DESC_HID,
        0x11,
        0x01,
        0,
        1,
        USB_DESC_HID_REPORT,
        static_cast<uint8_t>(h.rsize),
        static_cast<uint8_t>(h.rsize >> 8),
        7,
        USB_DESC_ENDPOINT,
        c->ep_in,
        USB_EP_TYPE_INTERRUPT,
        kPacketMax,
        0,
        1,
        7,
        USB_DESC_ENDPOINT,
        c->ep_out,
        USB_EP_TYPE_INTERRUPT,
        kPacketMax,
        0,
        1,
    };
    size_t pos = 0;
    return desc_put(out, cap, &pos, d, sizeof d) ? static_cast<int>(pos) : -ENOMEM;
}

void hid_enable(bool enabled) {
    h.protocol = HID_PROTOCOL_REPORT;
    set_ready(enabled && h.ops != nullptr);
}

int hid_control(
    struct usbd_class_data *c, const struct usb_setup_packet *s, uint8_t *data, uint16_t *actual) {
    if (!h.ops || s->wIndex != c->first_iface) return -EPIPE;
    const uint8_t type = s->bmRequestType & USB_REQTYPE_TYPE_MASK;
    if (type == USB_REQTYPE_TYPE_STANDARD) {
        if (s->bRequest != USB_SREQ_GET_DESCRIPTOR) return -EPIPE;
        if ((s->wValue >> 8) != USB_DESC_HID_REPORT) return -EPIPE;
        *actual = s->wLength < h.rsize ? s->wLength : h.rsize;
        memcpy(data, h.rdesc, *actual);
        return 0;
    }
    if (type != USB_REQTYPE_TYPE_CLASS) return -EPIPE;
    const uint8_t rtype = static_cast<uint8_t>(s->wValue >> 8), rid = static_cast<uint8_t>(s->wValue);
    switch (s->bRequest) {
        case HID_GET_REPORT: {
            if (!h.ops->get_report) return -EPIPE;
            int n = h.ops->get_report(hid_dev(), rtype, rid, s->wLength, data);
            if (n < 0) return -EPIPE;
            *actual = static_cast<uint16_t>(n < s->wLength ? n : s->wLength);
            return 0;
        }
        case HID_SET_REPORT:
            if (!h.ops->set_report) return -EPIPE;
            return h.ops->set_report(hid_dev(), rtype, rid, s->wLength, data) == 0 ? 0 : -EPIPE;
        case HID_GET_IDLE:
            data[0] = h.idle;
            *actual = s->wLength ? 1 : 0;
            return 0;
        case HID_SET_IDLE:
            h.idle = static_cast<uint8_t>(s->wValue >> 8);
            return 0;
        case HID_GET_PROTOCOL:
            data[0] = h.protocol;
            *actual = s->wLength ? 1 : 0;
            return 0;
        case HID_SET_PROTOCOL:
            if (s->wValue > 1) return -EPIPE;
            h.protocol = static_cast<uint8_t>(s->wValue);
            if (h.ops->set_protocol) h.ops->set_protocol(hid_dev(), h.protocol);
            return 0;
        default:
            return -EPIPE;
    }
}

// An output report on the interrupt endpoint: the report ID, if any, is the
// first byte, which the application's set-report callback sorts out.
int hid_out(const uint8_t *data, uint16_t len) {
    if (!h.ops || !h.ops->set_report) return -EPIPE;
    return h.ops->set_report(hid_dev(), HID_REPORT_TYPE_OUTPUT, 0, len, data) == 0 ? 0 : -EPIPE;
}

// The next packet of the first queued report: -EAGAIN (NAK) with none. A
// report that fills its last packet is ended by a zero-length packet.
int hid_in(uint8_t *data, uint16_t max_len) {
    uint16_t n;
    bool done;
    {
        sim::detail::CpuHold hold;
        if (h.count == 0) return -EAGAIN;
        const uint16_t len = h.lens[h.head];
        const uint16_t left = static_cast<uint16_t>(len - h.sent);
        n = left < max_len ? left : max_len;
        n = n < kPacketMax ? n : kPacketMax;
        for (uint16_t i = 0; i < n; i++) {
            data[i] = h.ring[(h.ring_head + h.sent + i) % kQueueBytes];
        }
        h.sent = static_cast<uint16_t>(h.sent + n);
        done = h.sent == len && n < kPacketMax;
        if (done) {
            h.ring_head = (h.ring_head + len) % kQueueBytes;
            h.ring_used -= len;
            h.head = (h.head + 1) % kQueueDepth;
            h.count--;
            h.sent = 0;
        }
    }
    if (done && h.ops && h.ops->input_report_done) h.ops->input_report_done(hid_dev(), data);
    return n;
}

void hid_reset() {
    sim::detail::CpuHold hold;
    memset(&h, 0, sizeof h);
    h.protocol = HID_PROTOCOL_REPORT;
}

} // namespace usbd::detail
