// The USB composite device of the board: the enable flags the boot script
// sets and the state of the connection (usb_init and usb_set_defaults are
// the run cycle's hooks, port/board_hooks.h).
#ifndef ORRERY_PORT_SUPERVISOR_USB_H
#define ORRERY_PORT_SUPERVISOR_USB_H

#include <stdbool.h>

// Console on, data channel off.
void usb_cdc_set_defaults(void);
void usb_cdc_set_enabled(bool console, bool data);
bool usb_cdc_data_enabled(void);
// A host has selected the configuration and the bus is not suspended.
bool usb_connected(void);
// Nothing on this board.
void usb_disconnect(void);

#endif // ORRERY_PORT_SUPERVISOR_USB_H
