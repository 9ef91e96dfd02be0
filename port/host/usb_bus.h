// The computer's side of the board's USB cable (host-only): one host
// controller thread that attaches to the device once the firmware has started
// it (again after every start of the firmware, see usb_attach.h), then polls
// the interrupt endpoints of the class drivers that asked for it.
#pragma once

#include <functional>

#include "lib/zephyr/sim/usb_host.h"

namespace host {

// Called on the controller thread after each attachment (configured or not).
void usb_bus_on_enumerated(std::function<void(const sim::usb::Enumeration &)> handler);
// Called on the controller thread about once a millisecond while the device
// is configured; the pollers run one at a time.
void usb_bus_add_poller(std::function<void()> poller);
// Starts the controller thread (once handlers are registered).
void usb_bus_start();
// Runs one last poll and stops the thread (before the board powers off).
void usb_bus_stop();
// Runs f while no poller runs, from any thread.
void usb_bus_locked(const std::function<void()> &f);

} // namespace host
