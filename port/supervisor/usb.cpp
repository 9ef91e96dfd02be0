// The USB composite device: the composition the boot script chose (console,
// data channel, drive, HID devices), fixed once by usb_init with the board's
// descriptors and strings, and the stack's messages that tell whether a host
// configured it.
#include <zephyr/sys/printk.h>
#include <zephyr/usb/class/usbd_msc.h>
#include <zephyr/usb/usbd.h>

#include "port/board_hooks.h"
#include "port/supervisor/usb.h"
#include "port/supervisor/usb_disk.h"
#include "shared-bindings/usb_cdc/Serial.h"
#include "shared-module/usb_hid/__init__.h"
#include "supervisor/shared/serial.h"

namespace {

// Builds the USB device from enable flags and follows its connection state. The flags start at
// their defaults, may be changed through usb_cdc_set_enabled, and are read by usb_init when it
// registers the classes. After that, usb_msg receives the stack's messages and maintains
// usb_configured, which usb_connected combines with the suspend state.
constexpr uint16_t kVendorId = 0x1209;
constexpr uint16_t kProductId = 0x000C;

USBD_DEVICE_DEFINE(main_usbd, nullptr, kVendorId, kProductId);
USBD_DESC_LANG_DEFINE(main_lang);
USBD_DESC_MANUFACTURER_DEFINE(main_mfr, "Raspberry Pi Foundation");
USBD_DESC_PRODUCT_DEFINE(main_product, "Raspberry Pi Pico 2");
// Bus powered (not self powered), 100 x 2 mA.
USBD_CONFIGURATION_DEFINE(main_fs_config, 0, 100, nullptr);

bool console_enabled = true;
bool data_enabled = false;
// Written from the stack's message callback and read by usb_connected, hence volatile.
volatile bool usb_configured = false;

void usb_msg(struct usbd_context *const ctx, const struct usbd_msg *const msg) {
    switch (msg->type) {
        // Power on the bus does not mean a host is talking to the device, so the state stays false
        // until a configuration message arrives.
        case USBD_MSG_VBUS_READY:
            usb_configured = false;
            if (usbd_enable(ctx) != 0) printk("USB enable failed\n");
            break;
        case USBD_MSG_VBUS_REMOVED:
            usb_configured = false;
            if (usbd_disable(ctx) != 0) printk("USB disable failed\n");
            break;
        case USBD_MSG_CONFIGURATION:
            // Status 0 means the host has deselected the configuration, which counts as not
            // connected.
            usb_configured = msg->status != 0;
            break;
        case USBD_MSG_RESET:
            usb_configured = false;
            break;
        default:
            break;
    }
}

// Logs a failed step of the start; true when it failed.
bool failed(int err, const char *what) {
    if (err == 0) return false;
    printk("USB: %s failed: %d\n", what, err);
    return true;
}

} // namespace

USBD_DEFINE_MSC_LUN(orrery, USB_DISK_NAME, "Zephyr", "FlashDisk", "0.00");

void usb_cdc_set_defaults(void) {
    console_enabled = true;
    data_enabled = false;
}

void usb_set_defaults(void) {
    usb_cdc_set_defaults();
    usb_hid_set_defaults();
}

void usb_setup_with_vm(void) {
    usb_hid_setup_devices();
}

void usb_cleanup_after_vm(void) {
    usb_hid_cleanup_after_vm();
}

bool usb_cdc_console_enabled(void) {
    return console_enabled;
}
bool usb_cdc_data_enabled(void) {
    return data_enabled;
}

// Only stores the choice; a call after usb_init does not change the classes already registered.
void usb_cdc_set_enabled(bool console, bool data) {
    console_enabled = console;
    data_enabled = data;
}

void usb_init(void) {
    struct usbd_context *ctx = &main_usbd;
    // The || chain stops at the first failure, which is logged, and the function returns. The
    // firmware then carries on without a started USB device.
    if (failed(usbd_add_descriptor(ctx, &main_lang), "language descriptor") ||
        failed(usbd_add_descriptor(ctx, &main_mfr), "manufacturer descriptor") ||
        failed(usbd_add_descriptor(ctx, &main_product), "product descriptor"))
        return;
    usb_cdc_init_serials();
    if (failed(usb_disk_register(), "disk registration")) return;
    // The configuration has to exist before the classes below are registered to it as number 1.
    if (failed(usbd_add_configuration(ctx, USBD_SPEED_FS, &main_fs_config), "configuration")) return;
    if (console_enabled && failed(usbd_register_class(ctx, "cdc_acm_0", USBD_SPEED_FS, 1), "cdc_acm_0"))
        return;
    if (data_enabled && failed(usbd_register_class(ctx, "cdc_acm_1", USBD_SPEED_FS, 1), "cdc_acm_1")) return;
    if (failed(usbd_register_class(ctx, "msc_0", USBD_SPEED_FS, 1), "msc_0")) return;
    if (usb_hid_enabled() && failed(usbd_register_class(ctx, "hid_0", USBD_SPEED_FS, 1), "hid_0")) return;
    if (failed(usbd_device_set_code_triple(ctx, USBD_SPEED_FS, 0xEF, 0x02, 0x01), "class triple") ||
        failed(usbd_self_powered(ctx, false), "power") ||
        failed(usbd_msg_register_cb(ctx, usb_msg), "messages"))
        return;
    if (failed(usb_hid_init_devices(), "HID devices")) return;
    if (failed(usbd_init(ctx), "init")) return;
    // A controller that detects VBUS is enabled from usb_msg when power appears. One that cannot
    // will send no such message, so it is enabled here.
    if (!usbd_can_detect_vbus(ctx)) (void)failed(usbd_enable(ctx), "enable");
}

bool usb_connected(void) {
    return usb_configured && !usbd_is_suspended(&main_usbd);
}

void usb_disconnect(void) {}
