// The RTOS's USB device stack: a device context with string descriptors and
// configurations, class instances registered by name ("cdc_acm_0",
// "cdc_acm_1", "msc_0", "hid_0"), messages to the application, and start/stop.
// Every call returns 0 or a negative errno.
#pragma once

#include <stdbool.h>
#include <stdint.h>
#include <zephyr/device.h>
#include <zephyr/usb/usb_ch9.h>

enum usbd_speed { USBD_SPEED_FS = 1, USBD_SPEED_HS = 2 };

// What a string descriptor node holds.
enum usbd_str_desc_utype {
    USBD_DUT_STRING_LANG,
    USBD_DUT_STRING_MANUFACTURER,
    USBD_DUT_STRING_PRODUCT,
    USBD_DUT_STRING_SERIAL_NUMBER,
    USBD_DUT_STRING_CONFIG,
    USBD_DUT_STRING_INTERFACE,
};

// A descriptor the application adds: `ptr` is the language ID (a uint16_t)
// or an ASCII string that the stack sends as UTF-16LE. `idx` is the string
// index the stack assigned (0 until added).
struct usbd_desc_node {
    struct usbd_desc_node *next;
    const void *ptr;
    uint8_t str_type;
    uint8_t idx;
    uint8_t bDescriptorType;
};

#define USBD_DESC_LANG_DEFINE(name)               \
    static const uint16_t name##_langid = 0x0409; \
    static struct usbd_desc_node name = {nullptr, &name##_langid, USBD_DUT_STRING_LANG, 0, USB_DESC_STRING}
#define USBD_DESC_STRING_DEFINE(name, string, type) \
    static struct usbd_desc_node name = {nullptr, string, type, 0, USB_DESC_STRING}
#define USBD_DESC_MANUFACTURER_DEFINE(name, string) \
    USBD_DESC_STRING_DEFINE(name, string, USBD_DUT_STRING_MANUFACTURER)
#define USBD_DESC_PRODUCT_DEFINE(name, string) USBD_DESC_STRING_DEFINE(name, string, USBD_DUT_STRING_PRODUCT)
#define USBD_DESC_SERIAL_NUMBER_DEFINE(name, string) \
    USBD_DESC_STRING_DEFINE(name, string, USBD_DUT_STRING_SERIAL_NUMBER)

#define USBD_MAX_CLASSES 4

struct usbd_class_data;

// A configuration: attributes (bits 6 and 5; bit 7 is added), maximum power
// in 2 mA units, an optional string, and the classes registered in it.
struct usbd_config_node {
    struct usbd_config_node *next;
    uint8_t attributes;
    uint8_t max_power;
    struct usbd_desc_node *str_desc_nd;
    uint8_t value;
    uint8_t num_classes;
    struct usbd_class_data *classes[USBD_MAX_CLASSES];
};

#define USBD_CONFIGURATION_DEFINE(name, attrib, power, desc_nd) \
    static struct usbd_config_node name = {                     \
        nullptr, (uint8_t)(USB_SCD_RESERVED | (attrib)), (power), (desc_nd), 0, 0, {}}

enum usbd_msg_type {
    USBD_MSG_VBUS_READY,
    USBD_MSG_VBUS_REMOVED,
    USBD_MSG_RESUME,
    USBD_MSG_SUSPEND,
    USBD_MSG_RESET,
    USBD_MSG_CONFIGURATION,
    USBD_MSG_UDC_ERROR,
    USBD_MSG_STACK_ERROR,
};

// `status` is the selected configuration value for USBD_MSG_CONFIGURATION
// (0: none), an errno for the error messages.
struct usbd_msg {
    enum usbd_msg_type type;
    int status;
};

struct usbd_context;
typedef void (*usbd_msg_cb_t)(struct usbd_context *const ctx, const struct usbd_msg *const msg);

#define USBD_MAX_STRINGS 8

// The device context. Fields are the stack's; the application uses the calls.
struct usbd_context {
    const char *name;
    const struct device *dev;
    uint16_t vid;
    uint16_t pid;
    uint16_t bcd_device;
    uint8_t dev_class;
    uint8_t dev_subclass;
    uint8_t dev_protocol;
    bool self_powered;
    bool initialized;
    bool enabled;
    bool suspended;
    uint8_t address;
    uint8_t config_value; // selected configuration, 0 when not configured
    uint8_t num_strings;
    struct usbd_desc_node *strings[USBD_MAX_STRINGS];
    struct usbd_config_node *configs;
    usbd_msg_cb_t msg_cb;
};

// The device release is the RTOS version (4.4).
#define USBD_DEVICE_DEFINE(device_name, udc_dev, vid, pid)                                                   \
    static struct usbd_context device_name = {#device_name, (udc_dev), (vid), (pid), 0x0404, 0, 0, 0, false, \
        false, false, false, 0, 0, 0, {}, nullptr, nullptr}

extern "C" {
// Adds a string descriptor (the language first). -EALREADY once initialised,
// -EINVAL for a node already added or a string list that is full.
int usbd_add_descriptor(struct usbd_context *uds_ctx, struct usbd_desc_node *dn);
// Adds a configuration; its value is its position (1, 2, ...). Only full
// speed exists (-ENOTSUP otherwise).
int usbd_add_configuration(struct usbd_context *uds_ctx, enum usbd_speed speed, struct usbd_config_node *cd);
// Registers the class instance `name` in configuration `cfg`: -ENODEV for
// an unknown name, -EALREADY when it is registered, -ENODEV for no such
// configuration, -ENOMEM when the configuration is full.
int usbd_register_class(struct usbd_context *uds_ctx, const char *name, enum usbd_speed speed, uint8_t cfg);
int usbd_device_set_code_triple(struct usbd_context *uds_ctx, enum usbd_speed speed, uint8_t base_class,
    uint8_t subclass, uint8_t protocol);
int usbd_self_powered(struct usbd_context *uds_ctx, bool status);
int usbd_msg_register_cb(struct usbd_context *uds_ctx, usbd_msg_cb_t cb);
// Builds the descriptors and attaches the context to the controller:
// -EALREADY when done before, -EINVAL without a language string or
// configuration.
int usbd_init(struct usbd_context *uds_ctx);
// Connects to (or leaves) the bus: -EPERM before usbd_init.
int usbd_enable(struct usbd_context *uds_ctx);
int usbd_disable(struct usbd_context *uds_ctx);
bool usbd_can_detect_vbus(struct usbd_context *uds_ctx);
bool usbd_is_suspended(struct usbd_context *uds_ctx);
}
