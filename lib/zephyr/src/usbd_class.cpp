// The stack's class instances ("cdc_acm_0", "cdc_acm_1", "msc_0", "hid_0")
// and the dispatch from the core to each class. Portable.
#include <errno.h>
#include <string.h>

#include <zephyr/usb/usbd.h>

#include "lib/zephyr/src/usbd_internal.h"

namespace usbd::detail {

namespace {

// Keeps one fixed record per class unit and switches on its kind to pass each request from the
// core to the CDC, mass storage or HID functions. Endpoint addresses start at zero and are filled
// by class_assign_endpoints, which has to run before descriptors are built from them. The halt
// flags live in the record, so transfers on a halted data endpoint are refused here before the
// class sees them.
struct usbd_class_data instances[] = {
    {"cdc_acm_0", ClassKind::CdcAcm, 0, false, false, 0, 0, 0, 0, false, false},
    {"cdc_acm_1", ClassKind::CdcAcm, 1, false, false, 0, 0, 0, 0, false, false},
    {"msc_0", ClassKind::Msc, 0, false, false, 0, 0, 0, 0, false, false},
    {"hid_0", ClassKind::Hid, 0, false, false, 0, 0, 0, 0, false, false},
};

} // namespace

// Returns a pointer into the static table, so callers share and modify the same record; an unknown
// name gives null.
struct usbd_class_data *class_by_name(const char *name) {
    for (auto &c : instances)
        if (strcmp(c.name, name) == 0) return &c;
    return nullptr;
}

// Name, kind and unit survive; the class resets then drop each class's own buffers and callbacks.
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

// Must agree with the descriptors: cdc_descriptors numbers its data interface first_iface + 1.
uint8_t class_interface_count(const struct usbd_class_data *c) {
    return c->kind == ClassKind::CdcAcm ? 2 : 1;
}

void class_assign_endpoints(struct usbd_class_data *c, uint8_t *next_ep) {
    if (c->kind == ClassKind::CdcAcm) c->ep_notify = static_cast<uint8_t>(USB_EP_DIR_IN | (*next_ep)++);
    // OUT takes the number before IN advances it, so both share one. From 1, a CDC unit gets
    // notify 0x81, OUT 0x02, IN 0x82 and leaves 3.
    c->ep_out = *next_ep;
    c->ep_in = static_cast<uint8_t>(USB_EP_DIR_IN | (*next_ep)++);
}

bool class_owns_endpoint(const struct usbd_class_data *c, uint8_t ep) {
    // Zero means no notification endpoint and must not match endpoint 0.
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
    // Set before the class hooks, since hid_enable can call the application's iface_ready.
    c->enabled = enabled;
    c->halted_in = c->halted_out = false;
    if (c->kind == ClassKind::CdcAcm) cdc_enable(c, enabled);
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
    // -EPIPE is a refusal, unlike the -EAGAIN cdc_out returns for a packet to be retried.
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
            // CDC checks the address itself because it has two IN endpoints.
            return cdc_in(c, ep, data, max_len);
        case ClassKind::Msc:
            return ep == c->ep_in ? msc_in(c, data, max_len) : -EPIPE;
        case ClassKind::Hid:
            return ep == c->ep_in ? hid_in(data, max_len) : -EPIPE;
    }
    return -EPIPE;
}

// An endpoint without a halt flag, such as the notification one, also succeeds.
int class_clear_halt(struct usbd_class_data *c, uint8_t ep) {
    if (ep == c->ep_in) c->halted_in = false;
    if (ep == c->ep_out) c->halted_out = false;
    return 0;
}

bool class_halted(const struct usbd_class_data *c, uint8_t ep) {
    return (ep == c->ep_in && c->halted_in) || (ep == c->ep_out && c->halted_out);
}

} // namespace usbd::detail
