// Internals shared by the simulated kernel and drivers (host-only).
//
// The processor model: one mutex stands for "this context owns the CPU".
// The interrupt thread holds it while a handler runs; a thread holds it while
// it has interrupts locked (irq_lock) and during each kernel operation. A
// thread that blocks in the kernel gives it up (as a context switch would
// restore another context's interrupt state) and takes it back on waking.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include <utility>

#include <zephyr/device.h>
#include <zephyr/kernel.h>

#include "kernel_core.h"

namespace sim::detail {

struct ThreadState {
    int depth = 0; // nesting of cpu ownership by this thread
    bool in_isr = false;
    bool is_main = false;
    int sched_lock = 0;
    struct k_thread rec = {};
};
ThreadState &self();

extern std::mutex cpu; // the processor (see above)
extern std::condition_variable kcv; // waiters on kernel objects

// Runs `handler` later in interrupt context. Any thread may post.
void irq_post(std::function<void()> handler);

// Per-device resets at power-up and warm reboot (defined by each driver).
void gpio_reset();
void uart_reset();
void bus_reset();
void disk_reset();
void timers_reset();
int flash_open(const std::string &path, std::string *error);
void flash_close();
// Power-up of a new board: the outside world starts fresh too.
void gpio_world_reset();
void uart_world_reset();
void bus_world_reset();
void kernel_power_on();
void kernel_power_off();
uint32_t &current_reset_cause();

// Log console.
void log_write(const char *text, size_t len);
void log_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Driver identity of a device record.
enum class Kind : uint8_t { Gpio, I2c, Spi, Uart, Console, Flash };
struct DeviceConfig {
    Kind kind;
    uint8_t index;
};
inline bool is_kind(const struct device *dev, Kind kind) {
    return dev && dev->config && static_cast<const DeviceConfig *>(dev->config)->kind == kind;
}
inline unsigned index_of(const struct device *dev) {
    return static_cast<const DeviceConfig *>(dev->config)->index;
}

} // namespace sim::detail
