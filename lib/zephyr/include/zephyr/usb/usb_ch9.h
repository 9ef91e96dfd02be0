// USB 2.0 chapter 9 constants and the setup packet: descriptor types, standard
// requests, endpoint attributes, class codes used by the device stack.
#pragma once

#include <stdint.h>

// The eight bytes that open a control transfer, in the order they travel on the bus. The three
// 16-bit fields are little-endian there and sit at even offsets, so no padding comes between
// members.
struct usb_setup_packet {
    uint8_t bmRequestType;
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength;
};

// These masks split bmRequestType into direction (bit 7), type (bits 6 and 5) and recipient (bits
// 4 to 0). 0xA1, for example, is a class request (0x20) to an interface (1) that sends data to the
// host.
#define USB_REQTYPE_DIR_IN 0x80
#define USB_REQTYPE_TYPE_MASK 0x60
#define USB_REQTYPE_TYPE_STANDARD 0x00
#define USB_REQTYPE_TYPE_CLASS 0x20
#define USB_REQTYPE_RECIPIENT_MASK 0x1F
#define USB_REQTYPE_RECIPIENT_DEVICE 0
#define USB_REQTYPE_RECIPIENT_INTERFACE 1
#define USB_REQTYPE_RECIPIENT_ENDPOINT 2

#define USB_SREQ_GET_STATUS 0x00
#define USB_SREQ_CLEAR_FEATURE 0x01
#define USB_SREQ_SET_FEATURE 0x03
#define USB_SREQ_SET_ADDRESS 0x05
#define USB_SREQ_GET_DESCRIPTOR 0x06
#define USB_SREQ_GET_CONFIGURATION 0x08
#define USB_SREQ_SET_CONFIGURATION 0x09
#define USB_SREQ_GET_INTERFACE 0x0A
#define USB_SREQ_SET_INTERFACE 0x0B

#define USB_DESC_DEVICE 0x01
#define USB_DESC_CONFIGURATION 0x02
#define USB_DESC_STRING 0x03
#define USB_DESC_INTERFACE 0x04
#define USB_DESC_ENDPOINT 0x05
#define USB_DESC_DEVICE_QUALIFIER 0x06
#define USB_DESC_INTERFACE_ASSOC 0x0B
#define USB_DESC_CS_INTERFACE 0x24

// The direction bit belongs to the endpoint address, so 0x81 is IN endpoint 1; the type values
// belong to the endpoint's attributes.
#define USB_EP_DIR_IN 0x80
#define USB_EP_TYPE_CONTROL 0x00
#define USB_EP_TYPE_BULK 0x02
#define USB_EP_TYPE_INTERRUPT 0x03

#define USB_BCC_CDC_CONTROL 0x02
#define USB_BCC_CDC_DATA 0x0A
#define USB_BCC_HID 0x03
#define USB_BCC_MASS_STORAGE 0x08
#define USB_BCC_MISCELLANEOUS 0xEF

// Configuration attributes: bit 7 is reserved and always set.
#define USB_SCD_RESERVED 0x80
#define USB_SCD_SELF_POWERED 0x40
#define USB_SCD_REMOTE_WAKEUP 0x20
