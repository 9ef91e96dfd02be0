// Back-end of the simulated USB device controller: what the simulated host
// (and tests) use to reach the device the firmware composed. Transfers run
// synchronously on the caller's thread, which stands for the stack's thread.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <zephyr/usb/usbd.h>

extern "C" {
// The context attached by usbd_init and enabled, or null.
struct usbd_context *usbd_sim_device(void);
// Bus events: a reset (address 0, not configured), cable attach/detach.
void usbd_sim_bus_reset(void);
void usbd_sim_suspend(bool suspended);
// A control transfer on endpoint 0. For IN requests up to wLength bytes go to
// `data` and *actual is their count; OUT requests take wLength bytes from
// `data`. 0, or -EPIPE for a stalled request.
int usbd_sim_control(const struct usb_setup_packet *setup, uint8_t *data, uint16_t *actual);
// One packet to an OUT endpoint (0 or -EPIPE when stalled/unknown) and one
// packet from an IN endpoint (its length, 0 when nothing is pending, -EPIPE;
// the HID endpoint says -EAGAIN for nothing, as 0 there is the zero-length
// packet that ends a report filling its last packet).
int usbd_sim_out(uint8_t ep, const uint8_t *data, uint16_t len);
int usbd_sim_in(uint8_t ep, uint8_t *data, uint16_t max_len);
// The name of the class instance ("cdc_acm_1", ...) that interface `iface`
// of the selected configuration belongs to, or null.
const char *usbd_sim_interface_owner(uint8_t iface);
// Forgets every registration (a new board).
void usbd_sim_reset(void);
// `cb` learns that an IN endpoint has data waiting (a CDC-ACM unit's bulk IN
// after the firmware wrote to it). It runs in the firmware's context and may
// read the endpoint at once; null stops it.
void usbd_sim_set_in_pending(void (*cb)(uint8_t ep));
}
