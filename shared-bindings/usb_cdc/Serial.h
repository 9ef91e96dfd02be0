// usb_cdc.Serial: the serial-port objects of the USB serial console and data
// channel (common_hal_usb_cdc_*), made once per start when USB starts.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "shared-bindings/busio/UART.h"

// A Serial is the UART device layer's serial-port object with its own type.
typedef busio_uart_obj_t usb_cdc_serial_obj_t;

extern const kel_obj_type_t usb_cdc_serial_type;

// Makes this start's objects for the enabled channels (a 128-byte receive
// queue each, from port_malloc): the console over the first CDC-ACM serial
// device, the data channel over the second. Called by usb_init.
void usb_cdc_init_serials(void);
// The console object for the serial console of this start (made here when
// USB did not start), or null when the console is not enabled.
usb_cdc_serial_obj_t *usb_cdc_serial_console_for_start(void);
// This start's objects, or null when the channel was not enabled at start.
usb_cdc_serial_obj_t *usb_cdc_serial_get_console(void);
usb_cdc_serial_obj_t *usb_cdc_serial_get_data(void);

// Up to len bytes, waiting up to the timeout for each; background work runs
// while waiting and a pending exception (Ctrl-C) is raised.
size_t common_hal_usb_cdc_serial_read(usb_cdc_serial_obj_t *self, uint8_t *data, size_t len);
// One queued byte without waiting: false when none is queued.
bool common_hal_usb_cdc_serial_read_byte(usb_cdc_serial_obj_t *self, uint8_t *byte);
