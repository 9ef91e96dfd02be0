// The simulated USB host's enumeration of the board's device, once per start
// of the firmware, shared by the host-side class drivers.
#include "port/host/usb_bus.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "lib/zephyr/sim/board_sim.h"
#include "lib/zephyr/sim/usbd_sim.h"

namespace host {

namespace {

std::mutex bus_mutex;
UsbDevice current; // guarded by bus_mutex

} // namespace

bool usb_bus_device(UsbDevice *out, int timeout_ms, std::string *problem) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::lock_guard<std::mutex> lock(bus_mutex);
    for (;;) {
        // The start is read before the device: a device seen after that
        // belongs to this start or a later one, never to an earlier one.
        const int generation = sim::boot_count();
        if (usbd_sim_device() != nullptr) {
            if (current.generation != generation) {
                current.enumeration = sim::usb::enumerate();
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

const sim::usb::Function *usb_bus_function(const UsbDevice &device, uint8_t iface_class) {
    for (const sim::usb::Function &f : device.enumeration.functions)
        if (f.iface_class == iface_class) return &f;
    return nullptr;
}

} // namespace host
