// The simulated USB host's attachment to the board's device: enumeration
// once per start of the firmware, or only reading the configuration when the
// device is configured already.
#include "port/host/usb_attach.h"

#include <chrono>
#include <mutex>
#include <thread>

#include <zephyr/usb/usb_ch9.h>

#include "lib/zephyr/sim/board_sim.h"
#include "lib/zephyr/sim/usbd_sim.h"

namespace host {

namespace {

std::mutex attach_mutex;
UsbDevice current; // guarded by attach_mutex

int control_in(uint8_t request, uint16_t value, uint16_t length, sim::usb::Bytes *out) {
    const usb_setup_packet s = {USB_REQTYPE_DIR_IN, request, value, 0, length};
    out->assign(length, 0);
    uint16_t actual = 0;
    int err = usbd_sim_control(&s, out->data(), &actual);
    out->resize(err == 0 ? actual : 0);
    return err;
}

// The device as configured by someone else: its configuration descriptor
// and functions; `configured` stays false when it is not configured.
sim::usb::Enumeration read_configured() {
    sim::usb::Enumeration e;
    sim::usb::Bytes value, head;
    if (control_in(USB_SREQ_GET_CONFIGURATION, 0, 1, &value) != 0 || value.size() != 1 || value[0] == 0)
        return e;
    const uint16_t config = USB_DESC_CONFIGURATION << 8;
    if (control_in(USB_SREQ_GET_DESCRIPTOR, config, 9, &head) != 0 || head.size() != 9) return e;
    if (control_in(
            USB_SREQ_GET_DESCRIPTOR, config, static_cast<uint16_t>(head[2] | head[3] << 8), &e.config) != 0)
        return e;
    e.functions = sim::usb::parse_functions(e.config);
    e.configured = true;
    return e;
}

} // namespace

bool usb_attach_device(UsbDevice *out, int timeout_ms, std::string *problem) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::lock_guard<std::mutex> lock(attach_mutex);
    for (;;) {
        // The start is read before the device: a device seen after that
        // belongs to this start or a later one, never to an earlier one.
        const int generation = sim::boot_count();
        if (usbd_sim_device() != nullptr) {
            if (current.generation != generation) {
                current.enumeration = read_configured();
                if (!current.enumeration.configured) current.enumeration = sim::usb::enumerate();
                current.generation = generation;
            }
            if (current.enumeration.configured) {
                *out = current;
                return true;
            }
            if (problem != nullptr) {
                *problem = current.enumeration.problems.empty() ? "the device was not configured"
                                                                : current.enumeration.problems[0];
            }
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            if (problem != nullptr) *problem = "the board has not started its USB device";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

const sim::usb::Function *usb_attach_function(const UsbDevice &device, uint8_t iface_class) {
    for (const sim::usb::Function &f : device.enumeration.functions)
        if (f.iface_class == iface_class) return &f;
    return nullptr;
}

} // namespace host
