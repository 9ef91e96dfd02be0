// The host's HID driver for `--hid-log`: after each enumeration it finds the
// HID interface and learns its report layout from the report descriptor,
// then writes every input report it takes from the interrupt endpoint.
#include "port/host/hid_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <zephyr/usb/usb_ch9.h>

#include "port/host/usb_bus.h"

namespace host {

namespace {

std::FILE *log_file = nullptr;
bool registered = false;
uint8_t ep_in = 0; // 0: no HID interface
sim::usb::HidLayout layout;

void on_enumerated(const sim::usb::Enumeration &e) {
    ep_in = 0;
    for (const auto &f : e.functions) {
        if (f.iface_class == USB_BCC_HID && e.configured) {
            ep_in = f.ep_in;
            // A device another driver configured was not read in full.
            sim::usb::Bytes descriptor = f.hid_report_descriptor;
            if (descriptor.empty())
                sim::usb::hid_get_report_descriptor(f.first_iface, f.hid_report_length, &descriptor);
            layout = sim::usb::hid_layout(descriptor);
        }
    }
}

// Takes every report waiting on the endpoint.
void poll() {
    if (ep_in == 0) return;
    for (;;) {
        sim::usb::Bytes report = sim::usb::hid_poll(ep_in);
        if (report.empty()) break;
        if (log_file == nullptr) continue;
        std::fprintf(log_file, "%s\n", sim::usb::hid_report_line(report, layout).c_str());
        std::fflush(log_file);
    }
}

} // namespace

void hid_host_register() {
    if (registered) return;
    registered = true;
    usb_bus_on_enumerated(on_enumerated);
    usb_bus_add_poller(poll);
}

bool hid_log_open(const std::string &path, std::string &error) {
    log_file = std::fopen(path.c_str(), "w");
    if (log_file == nullptr) {
        error = "--hid-log " + path + ": " + std::strerror(errno);
        return false;
    }
    hid_host_register();
    return true;
}

void hid_log_close() {
    if (log_file != nullptr) std::fclose(log_file);
    log_file = nullptr;
}

} // namespace host
