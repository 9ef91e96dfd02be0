// The simulated USB host's view of the board's device, shared by the host-side
// class drivers (drive, serial channels, HID): the device is enumerated once
// per start of the firmware, so no driver resets the bus under another.
#pragma once

#include "lib/zephyr/sim/usb_host.h"

namespace host {

struct UsbDevice {
    sim::usb::Enumeration enumeration;
    int generation = -1; // the firmware start it belongs to (a new start re-enumerates)
};

// The device of the current firmware start, configured; enumerates it when
// this start has not been enumerated yet. Waits up to `timeout_ms` for the
// firmware to start its USB device. False when none appeared in time or its
// descriptors were refused (the reasons then go to `problem`).
bool usb_bus_device(UsbDevice *out, int timeout_ms, std::string *problem = nullptr);

// The first function of the given interface class, or null.
const sim::usb::Function *usb_bus_function(const UsbDevice &device, uint8_t iface_class);

} // namespace host
