// The simulated USB host's attachment to the board's device for the host-side
// class drivers: the device is enumerated once per start of the firmware; a
// device that another driver of the host has already configured is only read
// (its configuration descriptor), never reset under that driver.
#pragma once

#include <string>

#include "lib/zephyr/sim/usb_host.h"

namespace host {

struct UsbDevice {
    sim::usb::Enumeration enumeration;
    int generation = -1; // the firmware start it belongs to (a new start attaches again)
};

// The configured device of the current firmware start. Waits up to
// `timeout_ms` for the firmware to start its USB device. False when none
// appeared in time or its descriptors were refused (the reason then goes to
// `problem`).
bool usb_attach_device(UsbDevice *out, int timeout_ms, std::string *problem = nullptr);

// The first function of the given interface class, or null.
const sim::usb::Function *usb_attach_function(const UsbDevice &device, uint8_t iface_class);

} // namespace host
