// The simulated host controller thread: waits for the board's device,
// enumerates it, and polls the class drivers registered with it.
#include "port/host/usb_bus.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/zephyr/sim/board_sim.h"
#include "lib/zephyr/sim/usbd_sim.h"
#include "port/host/usb_attach.h"

namespace host {

namespace {

std::mutex bus; // one transfer at a time
std::vector<std::function<void(const sim::usb::Enumeration &)>> enumerated_handlers;
std::vector<std::function<void()>> pollers;
std::thread controller;
std::atomic<bool> running{false};
bool configured = false;
int attached_generation = -1; // the firmware start last attached to

void poll_all() {
    if (!configured) return;
    for (auto &p : pollers) p();
}

// One step: attach to the device of a new firmware start (enumerating it
// unless another of the host's drivers has configured it already),
// otherwise poll.
void step() {
    std::lock_guard<std::mutex> hold(bus);
    if (usbd_sim_device() == nullptr) return;
    const int generation = sim::boot_count();
    if (generation != attached_generation) {
        UsbDevice device;
        configured = usb_attach_device(&device, 0);
        attached_generation = configured ? device.generation : generation;
        for (auto &h : enumerated_handlers) h(device.enumeration);
        return;
    }
    poll_all();
}

void run() {
    while (running.load()) {
        step();
        // Interrupt endpoints are polled every millisecond; with nothing to
        // poll only attachment and resets are watched for.
        std::this_thread::sleep_for(std::chrono::milliseconds(configured && !pollers.empty() ? 1 : 10));
    }
}

} // namespace

void usb_bus_on_enumerated(std::function<void(const sim::usb::Enumeration &)> handler) {
    enumerated_handlers.push_back(std::move(handler));
}

void usb_bus_add_poller(std::function<void()> poller) {
    pollers.push_back(std::move(poller));
}

void usb_bus_start() {
    if (running.exchange(true)) return;
    controller = std::thread(run);
}

void usb_bus_stop() {
    if (!running.exchange(false)) return;
    controller.join();
    std::lock_guard<std::mutex> hold(bus);
    if (usbd_sim_device() != nullptr) poll_all();
    configured = false;
}

void usb_bus_locked(const std::function<void()> &f) {
    std::lock_guard<std::mutex> hold(bus);
    f();
}

} // namespace host
