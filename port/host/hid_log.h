// The simulated computer's HID driver and `--hid-log FILE`: every HID input
// report the board sends is taken, and logged one line each (host-only; the
// line format is sim::usb::hid_report_line's).
#pragma once

#include <string>

namespace host {

// Registers the host's HID driver with the host controller (before
// usb_bus_start): it takes every input report, as a computer does, and logs
// it when a log is open.
void hid_host_register();
// Opens FILE and registers the driver. False with a message in `error`.
bool hid_log_open(const std::string &path, std::string &error);
void hid_log_close();

} // namespace host
