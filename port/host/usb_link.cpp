// The host side of the board's USB serial data channel: after each start the
// device is attached and its data channel (CDC-ACM unit "cdc_acm_1") bridged
// to a pseudo-terminal: what the firmware writes is read from the bulk IN endpoint
// as soon as it waits there, and what is typed on the pseudo-terminal goes
// to the bulk OUT endpoint, held back while the board's buffers are full.
#include "port/host/usb_link.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include <zephyr/usb/usb_ch9.h>

#include "lib/zephyr/sim/usb_host.h"
#include "lib/zephyr/sim/usbd_sim.h"
#include "port/host/terminal.h"
#include "port/host/usb_attach.h"

namespace host {

namespace {

constexpr auto kWatchPeriod = std::chrono::milliseconds(10);
// Output kept for a pseudo-terminal nobody reads, at most.
constexpr size_t kMaxPendingOutput = 1 << 20;

UsbLinkOptions link_options;

std::mutex port_mutex;
bool port_up = false; // the data channel is configured
sim::usb::Function data_fn;

std::mutex out_mutex;
std::condition_variable out_cv;
std::string out_pending;
int pty_fd = -1;

// The data channel's function in this configuration, if it has one.
bool find_data_function(const sim::usb::Enumeration &e, sim::usb::Function *out) {
    for (const auto &f : e.functions) {
        const char *owner = usbd_sim_interface_owner(f.first_iface);
        if (f.iface_class == USB_BCC_CDC_CONTROL && owner && std::strcmp(owner, "cdc_acm_1") == 0) {
            *out = f;
            return true;
        }
    }
    return false;
}

void keep_output(const sim::usb::Bytes &bytes) {
    if (bytes.empty()) return;
    std::lock_guard<std::mutex> lock(out_mutex);
    if (out_pending.size() + bytes.size() <= kMaxPendingOutput)
        out_pending.append(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    out_cv.notify_one();
}

// The firmware left bytes at an IN endpoint (its own context): take them now.
void on_in_pending(uint8_t ep) {
    sim::usb::Function f;
    {
        std::lock_guard<std::mutex> lock(port_mutex);
        if (!port_up || ep != data_fn.ep_in) return;
        f = data_fn;
    }
    keep_output(sim::usb::SerialPort(f).read());
}

void write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && (errno == EINTR || errno == EAGAIN)) {
            struct pollfd pfd = {fd, POLLOUT, 0};
            poll(&pfd, 1, 100);
            continue;
        }
        if (w < 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void pty_writer() {
    std::unique_lock<std::mutex> lock(out_mutex);
    for (;;) {
        out_cv.wait(lock, [] { return !out_pending.empty(); });
        std::string chunk;
        chunk.swap(out_pending);
        lock.unlock();
        write_all(pty_fd, chunk.data(), chunk.size());
        lock.lock();
    }
}

// Typed bytes go to the board while its data channel is configured; while it
// is not (a restart), they wait.
void pty_reader() {
    uint8_t buf[256];
    for (;;) {
        ssize_t n = read(pty_fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0 && errno == EIO) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if (n <= 0) return;
        sim::usb::Bytes rest(buf, buf + n);
        while (!rest.empty()) {
            sim::usb::Function f;
            bool up;
            {
                std::lock_guard<std::mutex> lock(port_mutex);
                up = port_up;
                f = data_fn;
            }
            size_t sent = up ? sim::usb::SerialPort(f).write(rest, 50) : 0;
            rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(sent));
            if (sent == 0) std::this_thread::sleep_for(kWatchPeriod);
        }
    }
}

void open_data_pty() {
    if (pty_fd >= 0) return;
    std::string path, error;
    pty_fd = pty_open(&path, &error);
    if (pty_fd < 0) {
        std::fprintf(stderr, "orrery: data channel: %s\n", error.c_str());
        return;
    }
    std::thread(pty_writer).detach();
    std::thread(pty_reader).detach();
    if (link_options.on_data_pty) link_options.on_data_pty(path);
}

// After each start of the firmware, once its device is attached (by this
// link or another host driver), the data channel of the new configuration,
// if it has one, is opened.
void watch() {
    int seen = -1;
    for (;;) {
        std::this_thread::sleep_for(kWatchPeriod);
        UsbDevice device;
        if (!usb_attach_device(&device, 0)) {
            if (usbd_sim_device() == nullptr) {
                std::lock_guard<std::mutex> lock(port_mutex);
                port_up = false;
            }
            continue;
        }
        if (device.generation == seen) continue;
        seen = device.generation;
        sim::usb::Function f;
        bool found = find_data_function(device.enumeration, &f);
        if (found) {
            open_data_pty();
            sim::usb::SerialPort(f).set_line_state(true, true);
        }
        {
            std::lock_guard<std::mutex> lock(port_mutex);
            data_fn = f;
            port_up = found && pty_fd >= 0;
        }
        if (found) keep_output(sim::usb::SerialPort(f).read());
    }
}

} // namespace

void usb_link_start(const UsbLinkOptions &options) {
    link_options = options;
    usbd_sim_set_in_pending(on_in_pending);
    std::thread(watch).detach();
}

} // namespace host
