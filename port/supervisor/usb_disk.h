// The drive behind the USB mass-storage class (the disk "ORRERY").
#ifndef ORRERY_PORT_SUPERVISOR_USB_DISK_H
#define ORRERY_PORT_SUPERVISOR_USB_DISK_H

#define USB_DISK_NAME "ORRERY"

// Registers the disk with the disk-access layer: 0 or a negative errno.
int usb_disk_register(void);

#endif // ORRERY_PORT_SUPERVISOR_USB_DISK_H
