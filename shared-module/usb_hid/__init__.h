// The enabled HID devices: the set the boot script chooses, the report
// descriptor the host reads, the per-run report buffers and the callbacks of
// the RTOS HID device (which run on the USB stack's thread).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"
#include "shared-module/usb_hid/Device.h"

constexpr size_t USB_HID_MAX_DEVICES = 8;

// Supervisor side.
// Boot device 0, no boot request, interface not ready, the default devices
// (keyboard, mouse, consumer control). Before the boot script.
void usb_hid_set_defaults(void);
// At least one device is enabled.
bool usb_hid_enabled(void);
// USB start: builds the report descriptor (from port_malloc) and registers
// the RTOS HID device with the callbacks. 0 or a negative errno.
int usb_hid_init_devices(void);
// Start of a VM run: the boot device if the host chose the boot protocol,
// the device tuple, report buffers on the collected heap.
void usb_hid_setup_devices(void);
// End of a VM run: the report buffers and the tuple go with the heap.
void usb_hid_cleanup_after_vm(void);
// Marks the device tuple and each record's descriptor and buffers.
void usb_hid_gc_collect(void);

// What the device records need of the interface.
bool usb_hid_interface_ready(void);
// Submits one input report as sent (ID byte included): 0, -EACCES while the
// interface is not ready, -EBUSY while the host has reports to take.
int usb_hid_submit(const uint8_t *packet, size_t len);
// Keeps a sent report in the record's input buffer for the host's get report.
void usb_hid_keep_in_report(usb_hid_device_obj_t *self, uint8_t report_id, const uint8_t *report, size_t len);
// Copies a new report from the host into `out` (255 bytes), clearing its
// flag; its length, or -1 when none arrived.
int usb_hid_take_out_report(usb_hid_device_obj_t *self, uint8_t report_id, uint8_t *out);

// Python side.
// Copies the records (each a usb_hid.Device, checked) as the enabled set.
// RuntimeError when the host has already made the interface ready.
void common_hal_usb_hid_enable(size_t n, const kel_obj_t *devices, uint8_t boot_device);
kel_obj_t common_hal_usb_hid_get_devices(void);
uint8_t common_hal_usb_hid_get_boot_device(void);
void common_hal_usb_hid_set_interface_name(const uint8_t *name, size_t len);
