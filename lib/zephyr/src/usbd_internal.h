// Internals shared by the USB device stack's core (usbd.cpp) and its classes
// (usbd_class.cpp). Portable.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <zephyr/usb/usbd.h>

namespace usbd::detail {

constexpr uint8_t kControlPacketSize = 64;
constexpr uint16_t kBulkPacketSize = 64;
constexpr size_t kMaxConfigBytes = 255;

enum class ClassKind : uint8_t { CdcAcm, Msc, Hid };

} // namespace usbd::detail

// One class instance of the stack, known by name. Endpoint addresses and the
// first interface number are assigned by usbd_init in registration order.
struct usbd_class_data {
    const char *name;
    usbd::detail::ClassKind kind;
    uint8_t unit;
    bool registered;
    bool enabled;
    uint8_t first_iface;
    uint8_t ep_in; // bulk or interrupt IN
    uint8_t ep_out; // bulk or interrupt OUT
    uint8_t ep_notify; // CDC-ACM notification IN
    bool halted_in;
    bool halted_out;
};

namespace usbd::detail {

struct usbd_class_data *class_by_name(const char *name);
void classes_reset();
uint8_t class_interface_count(const struct usbd_class_data *c);
void class_assign_endpoints(struct usbd_class_data *c, uint8_t *next_ep);
bool class_owns_endpoint(const struct usbd_class_data *c, uint8_t ep);
// The class's interface and endpoint descriptors: their length, or -ENOMEM.
int class_descriptors(const struct usbd_class_data *c, uint8_t *out, size_t cap);
void class_enable(struct usbd_class_data *c, bool enabled);
int class_control(
    struct usbd_class_data *c, const struct usb_setup_packet *s, uint8_t *data, uint16_t *actual);
int class_out(struct usbd_class_data *c, uint8_t ep, const uint8_t *data, uint16_t len);
int class_in(struct usbd_class_data *c, uint8_t ep, uint8_t *data, uint16_t max_len);
int class_clear_halt(struct usbd_class_data *c, uint8_t ep);
bool class_halted(const struct usbd_class_data *c, uint8_t ep);

} // namespace usbd::detail

// The classes behind the dispatch above.
namespace usbd::detail {

int cdc_descriptors(const struct usbd_class_data *c, uint8_t *out, size_t cap);
int cdc_control(struct usbd_class_data *c, const struct usb_setup_packet *s, uint8_t *data, uint16_t *actual);
int cdc_out(struct usbd_class_data *c, const uint8_t *data, uint16_t len);
int cdc_in(struct usbd_class_data *c, uint8_t ep, uint8_t *data, uint16_t max_len);
void cdc_enable(struct usbd_class_data *c, bool enabled);
void cdc_reset();

int msc_descriptors(const struct usbd_class_data *c, uint8_t *out, size_t cap);
void msc_enable(bool enabled);
int msc_control(struct usbd_class_data *c, const struct usb_setup_packet *s, uint8_t *data, uint16_t *actual);
int msc_out(struct usbd_class_data *c, const uint8_t *data, uint16_t len);
int msc_in(struct usbd_class_data *c, uint8_t *data, uint16_t max_len);
void msc_reset();

int hid_descriptors(const struct usbd_class_data *c, uint8_t *out, size_t cap);
void hid_enable(bool enabled);
int hid_control(struct usbd_class_data *c, const struct usb_setup_packet *s, uint8_t *data, uint16_t *actual);
int hid_out(const uint8_t *data, uint16_t len);
int hid_in(uint8_t *data, uint16_t max_len);
void hid_reset();

// Appends `len` bytes to a descriptor buffer: false when they do not fit.
inline bool desc_put(uint8_t *out, size_t cap, size_t *pos, const uint8_t *bytes, size_t len) {
    if (*pos + len > cap) return false;
    for (size_t i = 0; i < len; i++) out[*pos + i] = bytes[i];
    *pos += len;
    return true;
}

} // namespace usbd::detail
