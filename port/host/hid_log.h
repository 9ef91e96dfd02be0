// `--hid-log FILE`: every HID input report the board sends, one line each as
// the simulated host takes it (host-only; the line format is
// sim::usb::hid_report_line's).
#pragma once

#include <string>

namespace host {

// Opens FILE and registers the HID driver with the host controller (before
// usb_bus_start). False with a message in `error`.
bool hid_log_open(const std::string &path, std::string &error);
void hid_log_close();

} // namespace host
