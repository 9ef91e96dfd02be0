// The USB device stack: the device context's strings and configurations, the
// class instances found by name, the descriptors built from them, chapter 9
// and class control requests, and the endpoint side of the controller that
// the simulated host drives (lib/zephyr/sim/usbd_sim.h). The classes live in
// usbd_class.cpp, usbd_msc.cpp and usbd_hid.cpp. Portable: both back-ends of
// the board link it.
#include <errno.h>
#include <string.h>

#include <zephyr/usb/usbd.h>

#include "lib/zephyr/sim/usbd_sim.h"
#include "lib/zephyr/src/usbd_internal.h"

using namespace usbd::detail;

namespace {

// It is a borrowed pointer, so the context must stay alive until usbd_sim_reset. The simulated bus
// reaches the device through it, and a later usbd_init of another context replaces it.
struct usbd_context *attached = nullptr; // the context usbd_init attached

// 0 is the descriptor value for "no string", so a missing node needs no special case in the
// caller.
uint8_t string_index(const struct usbd_desc_node *node) {
    return node ? node->idx : 0;
}

void put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Configuration values start at 1, so value 0, the unconfigured state, finds nothing. The lookups
// by interface and by endpoint refuse requests before SET_CONFIGURATION for that reason.
struct usbd_config_node *config_by_value(struct usbd_context *ctx, uint8_t value) {
    for (struct usbd_config_node *c = ctx->configs; c; c = c->next)
        if (c->value == value) return c;
    return nullptr;
}

// The index counts from 0 along the list, while the value counts from 1. An index past the end
// runs off the list and returns null.
struct usbd_config_node *config_by_index(struct usbd_context *ctx, uint8_t index) {
    struct usbd_config_node *c = ctx->configs;
    for (; c && index; c = c->next) index--;
    return c;
}

// Interfaces and endpoint numbers in registration order: each class takes
// the next free interface numbers and endpoint numbers.
void assign_resources(struct usbd_config_node *cfg) {
    uint8_t iface = 0;
    // Endpoint 0 is the control endpoint, so class endpoints start at 1. The counter is passed by
    // address so that the class can move it past the numbers it takes.
    uint8_t ep = 1;
    for (unsigned i = 0; i < cfg->num_classes; i++) {
        struct usbd_class_data *c = cfg->classes[i];
        c->first_iface = iface;
        iface += class_interface_count(c);
        class_assign_endpoints(c, &ep);
    }
}

int device_descriptor(struct usbd_context *ctx, uint8_t *out) {
    uint8_t num_configs = 0;
    for (struct usbd_config_node *c = ctx->configs; c; c = c->next) num_configs++;
    const uint8_t d[18] = {18, USB_DESC_DEVICE, 0x00, 0x02, ctx->dev_class, ctx->dev_subclass,
        ctx->dev_protocol, kControlPacketSize, 0, 0, 0, 0, 0, 0, 0, 0, 0, num_configs};
    // The fixed bytes are copied first and the 16-bit fields and string indexes are patched in
    // afterwards. An index for which no string was added stays 0.
    memcpy(out, d, sizeof d);
    put16(out + 8, ctx->vid);
    put16(out + 10, ctx->pid);
    put16(out + 12, ctx->bcd_device);
    for (unsigned i = 0; i < ctx->num_strings; i++) {
        const struct usbd_desc_node *s = ctx->strings[i];
        if (s->str_type == USBD_DUT_STRING_MANUFACTURER) out[14] = s->idx;
        if (s->str_type == USBD_DUT_STRING_PRODUCT) out[15] = s->idx;
        if (s->str_type == USBD_DUT_STRING_SERIAL_NUMBER) out[16] = s->idx;
    }
    return 18;
}

int config_descriptor(struct usbd_context *ctx, uint8_t index, uint8_t *out, size_t cap) {
    struct usbd_config_node *cfg = config_by_index(ctx, index);
    if (!cfg || cap < 9) return -EPIPE;
    // The first 9 bytes are left for the header, which is written last because the total length
    // and the interface count are known just after all classes have added their descriptors.
    size_t len = 9;
    uint8_t num_ifaces = 0;
    for (unsigned i = 0; i < cfg->num_classes; i++) {
        struct usbd_class_data *c = cfg->classes[i];
        int n = class_descriptors(c, out + len, cap - len);
        // A class that cannot write its part fails the whole descriptor. usbd_init depends on this
        // to refuse a configuration that does not fit.
        if (n < 0) return n;
        len += static_cast<size_t>(n);
        num_ifaces += class_interface_count(c);
    }
    const uint8_t h[9] = {9, USB_DESC_CONFIGURATION, 0, 0, num_ifaces, cfg->value,
        string_index(cfg->str_desc_nd), cfg->attributes, cfg->max_power};
    memcpy(out, h, sizeof h);
    put16(out + 2, static_cast<uint16_t>(len));
    return static_cast<int>(len);
}

// String `index` as UTF-16LE; index 0 is the language list.
int string_descriptor(struct usbd_context *ctx, uint8_t index, uint8_t *out, size_t cap) {
    for (unsigned i = 0; i < ctx->num_strings; i++) {
        const struct usbd_desc_node *s = ctx->strings[i];
        if (s->idx != index) continue;
        if (s->str_type == USBD_DUT_STRING_LANG) {
            out[0] = 4;
            out[1] = USB_DESC_STRING;
            // The type of ptr depends on the node: a 16-bit language code here, a zero-terminated
            // string for all other types.
            put16(out + 2, *static_cast<const uint16_t *>(s->ptr));
            return 4;
        }
        const char *text = static_cast<const char *>(s->ptr);
        size_t n = strlen(text);
        // The length byte covers the 2-byte header and 2 bytes per character: 126 characters give
        // 254, while 127 would give 256 and wrap to 0. Longer text is cut.
        if (n > 126) n = 126;
        if (2 + 2 * n > cap) return -EPIPE;
        out[0] = static_cast<uint8_t>(2 + 2 * n);
        out[1] = USB_DESC_STRING;
        // Each byte becomes one 16-bit unit, which is correct for ASCII; a multi-byte UTF-8
        // character would come out as several units. The cast to uint8_t keeps bytes from 0x80 up
        // from being sign-extended.
        for (size_t k = 0; k < n; k++) put16(out + 2 + 2 * k, static_cast<uint8_t>(text[k]));
        return out[0];
    }
    return -EPIPE;
}

// The callback runs inside the call that caused the event, before that call returns. Without a
// callback the message is dropped.
void notify(struct usbd_context *ctx, enum usbd_msg_type type, int status) {
    if (!ctx->msg_cb) return;
    const struct usbd_msg msg = {type, status};
    ctx->msg_cb(ctx, &msg);
}

// The old classes are disabled while config_value still names their configuration, and the new
// ones are enabled once it names theirs. The message comes last, so its callback sees the finished
// state. Value 0 just disables. Selecting the active value again disables and re-enables its
// classes.
void set_configuration(struct usbd_context *ctx, uint8_t value) {
    struct usbd_config_node *old = config_by_value(ctx, ctx->config_value);
    if (old)
        for (unsigned i = 0; i < old->num_classes; i++) class_enable(old->classes[i], false);
    ctx->config_value = value;
    struct usbd_config_node *cfg = config_by_value(ctx, value);
    if (cfg)
        for (unsigned i = 0; i < cfg->num_classes; i++) class_enable(cfg->classes[i], true);
    notify(ctx, USBD_MSG_CONFIGURATION, value);
}

struct usbd_class_data *class_of_interface(struct usbd_context *ctx, uint8_t iface) {
    struct usbd_config_node *cfg = config_by_value(ctx, ctx->config_value);
    if (!cfg) return nullptr;
    for (unsigned i = 0; i < cfg->num_classes; i++) {
        struct usbd_class_data *c = cfg->classes[i];
        // Each class covers first_iface up to but not including first_iface plus its count: a
        // class with 2 interfaces from 1 owns 1 and 2. The ranges do not overlap because
        // assign_resources hands them out in sequence.
        if (iface >= c->first_iface && iface < c->first_iface + class_interface_count(c)) return c;
    }
    return nullptr;
}

struct usbd_class_data *class_of_endpoint(struct usbd_context *ctx, uint8_t ep) {
    struct usbd_config_node *cfg = config_by_value(ctx, ctx->config_value);
    // Endpoint 0 belongs to no class. The low four bits are tested, so 0x80 is refused as well.
    if (!cfg || (ep & 0x0F) == 0) return nullptr;
    for (unsigned i = 0; i < cfg->num_classes; i++) {
        struct usbd_class_data *c = cfg->classes[i];
        if (class_owns_endpoint(c, ep)) return c;
    }
    return nullptr;
}

int standard_device_request(
    struct usbd_context *ctx, const struct usb_setup_packet *s, uint8_t *data, uint16_t *actual) {
    // Descriptors are built whole in this buffer and then cut to the length the host asked for, so
    // the builders need not know wLength.
    uint8_t buf[kMaxConfigBytes];
    int n;
    switch (s->bRequest) {
        case USB_SREQ_GET_DESCRIPTOR: {
            uint8_t type = static_cast<uint8_t>(s->wValue >> 8), index = static_cast<uint8_t>(s->wValue);
            if (type == USB_DESC_DEVICE)
                n = device_descriptor(ctx, buf);
            else if (type == USB_DESC_CONFIGURATION)
                n = config_descriptor(ctx, index, buf, sizeof buf);
            else if (type == USB_DESC_STRING)
                n = string_descriptor(ctx, index, buf, sizeof buf);
            else
                return -EPIPE; // a full-speed-only device has no device qualifier
            if (n < 0) return n;
            *actual = static_cast<uint16_t>(n < s->wLength ? n : s->wLength);
            memcpy(data, buf, *actual);
            return 0;
        }
        case USB_SREQ_SET_ADDRESS:
            // USB addresses have 7 bits. Address 0 is accepted and puts the device back in its
            // default state.
            if (s->wValue > 127) return -EPIPE;
            ctx->address = static_cast<uint8_t>(s->wValue);
            return 0;
        case USB_SREQ_SET_CONFIGURATION:
            // The range is tested before the cast, as 0x0101 would otherwise shrink to 1 and
            // select a configuration. Value 0 needs no match because it means unconfigured.
            if (s->wValue > 255 || (s->wValue != 0 && !config_by_value(ctx, static_cast<uint8_t>(s->wValue))))
                return -EPIPE;
            set_configuration(ctx, static_cast<uint8_t>(s->wValue));
            return 0;
        case USB_SREQ_GET_CONFIGURATION:
            if (s->wLength < 1) return -EPIPE;
            data[0] = ctx->config_value;
            *actual = 1;
            return 0;
        case USB_SREQ_GET_STATUS:
            if (s->wLength < 2) return -EPIPE;
            // Bit 0 reports self-powered. It comes from usbd_self_powered and not from the
            // attributes of the configuration.
            data[0] = ctx->self_powered ? 1 : 0;
            data[1] = 0;
            *actual = 2;
            return 0;
        default:
            return -EPIPE;
    }
}

} // namespace

extern "C" {

// The context keeps the pointer and writes the index into the node, so a node must outlive the
// context's use of it and cannot be added twice. Strings are numbered in the order of these calls,
// starting with the language list.
int usbd_add_descriptor(struct usbd_context *ctx, struct usbd_desc_node *dn) {
    if (!ctx || !dn || !dn->ptr) return -EINVAL;
    if (ctx->initialized) return -EALREADY;
    for (unsigned i = 0; i < ctx->num_strings; i++)
        if (ctx->strings[i] == dn) return -EALREADY;
    if (ctx->num_strings == USBD_MAX_STRINGS) return -ENOMEM;
    bool is_lang = dn->str_type == USBD_DUT_STRING_LANG;
    if (ctx->num_strings == 0 && !is_lang) return -EINVAL; // the language list is string 0
    if (ctx->num_strings != 0 && is_lang) return -EINVAL;
    dn->idx = ctx->num_strings;
    ctx->strings[ctx->num_strings++] = dn;
    return 0;
}

// Appends to the list and numbers by position, so the first configuration gets value 1. The class
// count is set to 0 here, so classes must be registered after this call. Nothing can be added once
// usbd_init has succeeded.
int usbd_add_configuration(struct usbd_context *ctx, enum usbd_speed speed, struct usbd_config_node *cd) {
    if (!ctx || !cd) return -EINVAL;
    if (speed != USBD_SPEED_FS) return -ENOTSUP;
    if (ctx->initialized) return -EALREADY;
    uint8_t value = 1;
    // tail points at the link to fill, so an empty list and a longer one are handled alike, and
    // the same walk finds a duplicate and counts the value.
    struct usbd_config_node **tail = &ctx->configs;
    for (; *tail; tail = &(*tail)->next) {
        if (*tail == cd) return -EALREADY;
        value++;
    }
    cd->value = value;
    cd->num_classes = 0;
    cd->next = nullptr;
    *tail = cd;
    return 0;
}

// The configuration has to be added first, since it is looked up by its value. All checks run
// before anything changes, so a refused call leaves the class and the configuration as they were.
int usbd_register_class(struct usbd_context *ctx, const char *name, enum usbd_speed speed, uint8_t cfg) {
    if (!ctx || !name) return -EINVAL;
    if (speed != USBD_SPEED_FS) return -ENOTSUP;
    if (ctx->initialized) return -EALREADY;
    struct usbd_class_data *c = class_by_name(name);
    if (!c) return -ENODEV;
    struct usbd_config_node *node = config_by_value(ctx, cfg);
    if (!node) return -ENODEV;
    // A class instance holds a single set of interface and endpoint numbers, so it can belong to
    // just one configuration.
    if (c->registered) return -EALREADY;
    if (node->num_classes == USBD_MAX_CLASSES) return -ENOMEM;
    c->registered = true;
    node->classes[node->num_classes++] = c;
    return 0;
}

// These three bytes go into the device descriptor as they are. A device that uses interface
// associations needs class 0xEF with subclass 2 and protocol 1, which the simulated host checks.
int usbd_device_set_code_triple(
    struct usbd_context *ctx, enum usbd_speed speed, uint8_t base_class, uint8_t subclass, uint8_t protocol) {
    if (!ctx) return -EINVAL;
    if (speed != USBD_SPEED_FS) return -ENOTSUP;
    if (ctx->initialized) return -EALREADY;
    ctx->dev_class = base_class;
    ctx->dev_subclass = subclass;
    ctx->dev_protocol = protocol;
    return 0;
}

// Unlike the other setters this one is allowed after usbd_init, since the state is read at each
// GET_STATUS and is not part of a built descriptor.
int usbd_self_powered(struct usbd_context *ctx, bool status) {
    if (!ctx) return -EINVAL;
    ctx->self_powered = status;
    return 0;
}

// There is one callback slot: a second call replaces the first, and null turns messages off.
int usbd_msg_register_cb(struct usbd_context *ctx, usbd_msg_cb_t cb) {
    if (!ctx) return -EINVAL;
    if (ctx->initialized) return -EALREADY;
    ctx->msg_cb = cb;
    return 0;
}

// Fixes the interface and endpoint numbers and freezes the setup. It needs at least one string,
// which is the language list, and one configuration. initialized is set last, so after a failure
// the context can still be changed and the call repeated.
int usbd_init(struct usbd_context *ctx) {
    if (!ctx) return -EINVAL;
    if (ctx->initialized) return -EALREADY;
    if (ctx->num_strings == 0 || !ctx->configs) return -EINVAL;
    for (struct usbd_config_node *c = ctx->configs; c; c = c->next) {
        assign_resources(c);
        uint8_t buf[kMaxConfigBytes];
        // The descriptor is built once just to prove that it fits, so that a size problem shows up
        // here and not when the host asks. The index is the value minus 1, as values follow list
        // order.
        if (config_descriptor(ctx, static_cast<uint8_t>(c->value - 1), buf, sizeof buf) < 0) return -ENOMEM;
    }
    ctx->initialized = true;
    attached = ctx;
    return 0;
}

int usbd_enable(struct usbd_context *ctx) {
    if (!ctx) return -EINVAL;
    if (!ctx->initialized) return -EPERM;
    if (ctx->enabled) return -EALREADY;
    // From here usbd_sim_device returns the context and the simulated host can see it. Nothing is
    // configured until the host asks.
    ctx->enabled = true;
    return 0;
}

int usbd_disable(struct usbd_context *ctx) {
    if (!ctx) return -EINVAL;
    if (!ctx->initialized) return -EPERM;
    if (!ctx->enabled) return -EALREADY;
    // Cleared before the configuration is dropped, so a class or callback that runs during
    // set_configuration already finds no device on the bus.
    ctx->enabled = false;
    if (ctx->config_value) set_configuration(ctx, 0);
    return 0;
}

// The board's controller has no VBUS sense line wired to the device stack.
bool usbd_can_detect_vbus(struct usbd_context *) {
    return false;
}

bool usbd_is_suspended(struct usbd_context *ctx) {
    return ctx && ctx->suspended;
}

// The simulated bus functions ask here first, so an attached but disabled device looks the same as
// none.
struct usbd_context *usbd_sim_device(void) {
    return attached && attached->enabled ? attached : nullptr;
}

void usbd_sim_bus_reset(void) {
    struct usbd_context *ctx = usbd_sim_device();
    if (!ctx) return;
    ctx->address = 0;
    ctx->suspended = false;
    // The classes are disabled before the reset is announced. A configured device therefore sends
    // a CONFIGURATION message with 0 and then RESET; an unconfigured one sends just RESET.
    if (ctx->config_value) set_configuration(ctx, 0);
    notify(ctx, USBD_MSG_RESET, 0);
}

void usbd_sim_suspend(bool suspended) {
    struct usbd_context *ctx = usbd_sim_device();
    // Just a change of state is reported, so repeated calls with the same value send one message.
    if (!ctx || ctx->suspended == suspended) return;
    ctx->suspended = suspended;
    notify(ctx, suspended ? USBD_MSG_SUSPEND : USBD_MSG_RESUME, 0);
}

// Routes a request by type and recipient: standard device requests are answered here, interface
// requests go to the class that owns the interface, and endpoint requests to the owner of the
// endpoint. Anything else returns -EPIPE, which stands for a stall. data must have room for
// wLength bytes on an IN request.
int usbd_sim_control(const struct usb_setup_packet *s, uint8_t *data, uint16_t *actual) {
    struct usbd_context *ctx = usbd_sim_device();
    uint16_t ignored;
    if (!actual) actual = &ignored;
    *actual = 0;
    if (!ctx || !s) return -EPIPE;
    uint8_t type = s->bmRequestType & USB_REQTYPE_TYPE_MASK;
    uint8_t recipient = s->bmRequestType & USB_REQTYPE_RECIPIENT_MASK;
    if (type == USB_REQTYPE_TYPE_STANDARD && recipient == USB_REQTYPE_RECIPIENT_DEVICE)
        return standard_device_request(ctx, s, data, actual);
    if (recipient == USB_REQTYPE_RECIPIENT_INTERFACE) {
        struct usbd_class_data *c = class_of_interface(ctx, static_cast<uint8_t>(s->wIndex));
        if (!c) return -EPIPE;
        if (type == USB_REQTYPE_TYPE_STANDARD && s->bRequest == USB_SREQ_GET_INTERFACE) {
            if (s->wLength < 1) return -EPIPE;
            data[0] = 0;
            *actual = 1;
            return 0;
        }
        // Just alternate setting 0 is accepted, which matches the fixed 0 returned by
        // GET_INTERFACE.
        if (type == USB_REQTYPE_TYPE_STANDARD && s->bRequest == USB_SREQ_SET_INTERFACE)
            return s->wValue == 0 ? 0 : -EPIPE;
        // Standard requests other than the two above also get here, among them GET_DESCRIPTOR for
        // a HID report descriptor, which the class has to answer.
        return class_control(c, s, data, actual);
    }
    if (type == USB_REQTYPE_TYPE_STANDARD && recipient == USB_REQTYPE_RECIPIENT_ENDPOINT) {
        // The low byte of wIndex is the full endpoint address with its direction bit, so 0x81 and
        // 0x01 are separate endpoints with their own halt state.
        struct usbd_class_data *c = class_of_endpoint(ctx, static_cast<uint8_t>(s->wIndex));
        if (!c) return -EPIPE;
        if (s->bRequest == USB_SREQ_CLEAR_FEATURE)
            return class_clear_halt(c, static_cast<uint8_t>(s->wIndex));
        if (s->bRequest == USB_SREQ_GET_STATUS && s->wLength >= 2) {
            data[0] = class_halted(c, static_cast<uint8_t>(s->wIndex)) ? 1 : 0;
            data[1] = 0;
            *actual = 2;
            return 0;
        }
    }
    return -EPIPE;
}

int usbd_sim_out(uint8_t ep, const uint8_t *data, uint16_t len) {
    struct usbd_context *ctx = usbd_sim_device();
    // An address with the IN bit is refused here, just as usbd_sim_in refuses one without it. Both
    // return -EPIPE for a missing device, an unconfigured one or an endpoint that no class owns.
    struct usbd_class_data *c = ctx && !(ep & USB_EP_DIR_IN) ? class_of_endpoint(ctx, ep) : nullptr;
    // One call is one packet, so longer transfers have to be split by the caller.
    if (!c || len > kBulkPacketSize) return -EPIPE;
    return class_out(c, ep, data, len);
}

int usbd_sim_in(uint8_t ep, uint8_t *data, uint16_t max_len) {
    struct usbd_context *ctx = usbd_sim_device();
    struct usbd_class_data *c = ctx && (ep & USB_EP_DIR_IN) ? class_of_endpoint(ctx, ep) : nullptr;
    if (!c) return -EPIPE;
    return class_in(c, ep, data, max_len);
}

// Returns null until a configuration is active, even for interface numbers that usbd_init has
// already assigned.
const char *usbd_sim_interface_owner(uint8_t iface) {
    struct usbd_context *ctx = usbd_sim_device();
    struct usbd_class_data *c = ctx ? class_of_interface(ctx, iface) : nullptr;
    return c ? c->name : nullptr;
}

void usbd_sim_reset(void) {
    // The firmware starts again with its context as the image defines it.
    if (attached) {
        struct usbd_context *ctx = attached;
        ctx->initialized = ctx->enabled = ctx->suspended = false;
        ctx->address = ctx->config_value = 0;
        ctx->num_strings = 0;
        // The list is just unlinked; the nodes belong to the firmware. Adding one again resets its
        // link, value and class count in usbd_add_configuration.
        ctx->configs = nullptr;
    }
    attached = nullptr;
    // Runs even if no context was attached, because classes can be registered before usbd_init is
    // called.
    classes_reset();
}

} // extern "C"
