// HID class of the USB device stack: the application registers the report
// descriptor and its callbacks, then submits input reports.
#pragma once

#include <stdbool.h>
#include <stdint.h>
#include <zephyr/device.h>

#define HID_REPORT_TYPE_INPUT 1
#define HID_REPORT_TYPE_OUTPUT 2
#define HID_REPORT_TYPE_FEATURE 3

#define HID_PROTOCOL_BOOT 0
#define HID_PROTOCOL_REPORT 1

// Callbacks run on the stack's thread. get_report returns the number of
// bytes put in `buf` or a negative errno; set_report 0 or a negative errno.
struct hid_device_ops {
    void (*iface_ready)(const struct device *dev, const bool ready);
    int (*get_report)(const struct device *dev, const uint8_t type, const uint8_t id, const uint16_t len,
        uint8_t *const buf);
    int (*set_report)(const struct device *dev, const uint8_t type, const uint8_t id, const uint16_t len,
        const uint8_t *const buf);
    void (*set_protocol)(const struct device *dev, const uint8_t proto);
    void (*input_report_done)(const struct device *dev, const uint8_t *const report);
};

extern "C" {
#define DT_N_NODELABEL_hid_0 DT_N_hid_0

// The board's HID device ("hid_0" of the stack).
extern const struct device __device_dts_DT_N_hid_0;
// The report descriptor must stay valid while the device is in use.
// -EALREADY once the stack is initialised, -EINVAL without a descriptor.
int hid_device_register(const struct device *dev, const uint8_t *const rdesc, const uint16_t rsize,
    const struct hid_device_ops *const ops);
// Sends one input report (at most 64 bytes): -EACCES while the interface is
// not ready, -ENOSPC for a longer report.
int hid_device_submit_report(const struct device *dev, const uint16_t size, const uint8_t *const report);
}
