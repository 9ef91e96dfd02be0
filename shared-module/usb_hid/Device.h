// The HID device record behind usb_hid.Device: its part of the report
// descriptor, its report IDs with their lengths, and the per-run report
// buffers (reports to the host, reports from the host with a new-report flag).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"

constexpr size_t USB_HID_MAX_REPORT_IDS_PER_DESCRIPTOR = 6;

typedef struct _usb_hid_device_obj_t {
    kel_obj_base_t base;
    const uint8_t *report_descriptor;
    // Buffers on the collected heap, one per report ID (null for length 0 and
    // between VM runs); only records in the enabled set have them.
    uint8_t *in_report_buffers[USB_HID_MAX_REPORT_IDS_PER_DESCRIPTOR];
    uint8_t *out_report_buffers[USB_HID_MAX_REPORT_IDS_PER_DESCRIPTOR];
    uint8_t out_report_buffers_updated[USB_HID_MAX_REPORT_IDS_PER_DESCRIPTOR];
    uint16_t report_descriptor_length;
    uint8_t report_ids[USB_HID_MAX_REPORT_IDS_PER_DESCRIPTOR];
    uint8_t in_report_lengths[USB_HID_MAX_REPORT_IDS_PER_DESCRIPTOR];
    uint8_t out_report_lengths[USB_HID_MAX_REPORT_IDS_PER_DESCRIPTOR];
    uint16_t usage_page;
    uint16_t usage;
    uint8_t num_report_ids; // 1 to 6
} usb_hid_device_obj_t;

extern const kel_obj_type_t usb_hid_device_type;

// The built-in devices (read-only records: they never hold buffers).
extern const usb_hid_device_obj_t usb_hid_device_keyboard_obj;
extern const usb_hid_device_obj_t usb_hid_device_mouse_obj;
extern const usb_hid_device_obj_t usb_hid_device_consumer_control_obj;
// What the host sees after selecting the boot protocol: report ID 0, no
// descriptor of their own.
extern const usb_hid_device_obj_t usb_hid_device_boot_keyboard_obj;
extern const usb_hid_device_obj_t usb_hid_device_boot_mouse_obj;

// Fills a new record (the arguments already checked); the descriptor is
// copied to the collected heap.
void common_hal_usb_hid_device_construct(usb_hid_device_obj_t *self, const uint8_t *report_descriptor,
    size_t report_descriptor_length, uint16_t usage_page, uint16_t usage, size_t num_report_ids,
    const uint8_t *report_ids, const uint8_t *in_report_lengths, const uint8_t *out_report_lengths);

// Index of report_id among the device's IDs, or -1.
int common_hal_usb_hid_device_index_of(const usb_hid_device_obj_t *self, uint8_t report_id);
uint8_t common_hal_usb_hid_device_in_report_length(const usb_hid_device_obj_t *self, size_t index);

// Sends one report (its length already checked against the ID's input
// length): waits up to 2000 ms for the host, then submits the ID byte (when
// not 0) and the report. Raises OSError when the host does not take it.
void common_hal_usb_hid_device_send_report(
    usb_hid_device_obj_t *self, const uint8_t *report, size_t len, uint8_t report_id);
// The last report from the host for the ID as bytes (the flag cleared), or
// None when none arrived since the last call.
kel_obj_t common_hal_usb_hid_device_get_last_received_report(usb_hid_device_obj_t *self, uint8_t report_id);
