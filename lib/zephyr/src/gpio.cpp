// Simulated GPIO port gpio0: the RP2350A's GPIO0-GPIO29 as pads that the
// board drives (outputs) or that the outside world drives (sim::gpio_drive),
// with pulls, open drain, active-low pins, and edge/level interrupts that
// call the port's callbacks in interrupt context.
#include <zephyr/drivers/gpio.h>

#include "lib/zephyr/sim/board_sim.h"
#include "sim_internal.h"

using namespace sim::detail;

namespace {

// Models a port whose pad levels follow from what the board drives, what the outside drives and
// the pulls. Calls that change one of these inputs run update_levels, which compares old and new
// levels, reports changed drives to the observer and collects the pins whose interrupts fire. The
// callbacks are not called on the spot but posted to the interrupt thread. Pins, callback list and
// observer are shared state, touched with the processor held.
constexpr gpio_port_pins_t kPinMask = (1u << sim::kGpioCount) - 1;

struct Pin {
    gpio_flags_t flags = 0; // as configured
    int latch = 0; // raw output register bit
    int ext = -1; // level driven from outside, -1 floating
    gpio_flags_t irq = 0; // interrupt configuration, 0 disabled
    int level = 0; // pad level as last computed
};

struct GpioData {
    // Zephyr's inline GPIO helpers view the device's data pointer as this common struct to read
    // the invert mask.
    struct gpio_driver_data common; // must be first
};

Pin pins[sim::kGpioCount];
int driven[sim::kGpioCount]; // what the board drives, as last reported
std::function<void(unsigned, int)> drive_observer;
struct gpio_callback *callbacks = nullptr;
GpioData gpio0_data;
const DeviceConfig gpio0_config{Kind::Gpio, 0};
struct device_state gpio0_state {
    0, true
};

bool open_drain(const Pin &p) {
    // Compares with the full mask, because a plain bit test would also accept a partial match of a
    // multi-bit flag.
    return (p.flags & GPIO_OPEN_DRAIN) == GPIO_OPEN_DRAIN;
}

// The level the board drives onto the pad, or -1.
int board_drive(const Pin &p) {
    if (!(p.flags & GPIO_OUTPUT)) return -1;
    // An open-drain output can only pull low; a latch of 1 releases the line to the outside or the
    // pull.
    if (open_drain(p) && p.latch) return -1;
    return p.latch;
}

int pad_level(const Pin &p) {
    int drive = board_drive(p);
    // The board's own drive wins, then the outside level, then the pull. An open-drain pin with
    // latch 1 and a pull-up reads 1 while the outside floats and 0 once the outside drives 0.
    if (drive >= 0) return drive;
    if (p.ext >= 0) return p.ext;
    if (p.flags & GPIO_PULL_UP) return 1;
    return 0; // pulled down or floating
}

// Whether an interrupt configured as `irq` fires for a pin going from `from`
// to `to` (for levels: being at `to`).
bool irq_fires(gpio_flags_t irq, bool inverted, int from, int to) {
    if (!(irq & GPIO_INT_ENABLE)) return false;
    bool high = irq & GPIO_INT_HIGH_1, low = irq & GPIO_INT_LOW_0;
    // Logical settings speak of active and inactive. On an active-low pin, a request for the
    // active level therefore has to watch for raw 0 instead of 1.
    if ((irq & GPIO_INT_LEVELS_LOGICAL) && inverted) std::swap(high, low);
    // Level interrupts are modelled as firing once on entering the level.
    return from != to && ((to == 1 && high) || (to == 0 && low));
}

void deliver(gpio_port_pins_t fired) {
    // The pins are captured by value, while the callback list is read when the handler runs, so
    // callbacks removed in between are not called.
    irq_post([fired] {
        for (struct gpio_callback *cb = callbacks, *next; cb; cb = next) {
            // Read before the call, since a handler may remove its own callback, which clears its
            // next field.
            next = cb->next;
            if ((cb->pin_mask & fired) && cb->handler)
                cb->handler(&__device_dts_DT_N_gpio0, cb, cb->pin_mask & fired);
        }
    });
}

// Recomputes every pad and raises the interrupts that the changes trigger.
void update_levels() {
    gpio_port_pins_t fired = 0;
    for (unsigned i = 0; i < sim::kGpioCount; i++) {
        Pin &p = pins[i];
        int level = pad_level(p);
        // Must come before the new level is stored, because the old one is the starting point of
        // the transition.
        if (irq_fires(p.irq, gpio0_data.common.invert & BIT(i), p.level, level)) fired |= BIT(i);
        p.level = level;
        int drive = board_drive(p);
        // The observer hears of changes only, and runs with the processor held.
        if (drive != driven[i]) {
            driven[i] = drive;
            if (drive_observer) drive_observer(i, drive);
        }
    }
    // Pins that changed in the same pass are delivered together, so a callback watching several of
    // them runs once.
    if (fired) deliver(fired);
}

bool valid(const struct device *port, gpio_pin_t pin) {
    return is_kind(port, Kind::Gpio) && pin < sim::kGpioCount;
}

} // namespace

extern "C" const struct device __device_dts_DT_N_gpio0 = {
    "gpio0", &gpio0_config, nullptr, &gpio0_state, &gpio0_data};

void sim::detail::gpio_reset() {
    CpuHold hold;
    for (Pin &p : pins) {
        // The outside world does not restart with the board, so its level survives the reset.
        int ext = p.ext;
        p = Pin{};
        p.ext = ext;
        // Storing the level now keeps the reset itself from showing up later as an edge.
        p.level = pad_level(p);
    }
    for (int &d : driven) d = -1;
    gpio0_data.common.invert = 0;
    callbacks = nullptr;
    gpio0_state.initialized = true;
}

void sim::detail::gpio_world_reset() {
    CpuHold hold;
    // Levels are not recomputed here; the next gpio_reset or pin change does that.
    for (Pin &p : pins) p.ext = -1;
    drive_observer = nullptr;
}

void sim::gpio_set_drive_observer(std::function<void(unsigned pin, int level)> observer) {
    CpuHold hold;
    drive_observer = std::move(observer);
}

extern "C" {

int gpio_pin_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags) {
    if (!valid(port, pin)) return -EINVAL;
    if ((flags & GPIO_PULL_UP) && (flags & GPIO_PULL_DOWN)) return -EINVAL;
    if ((flags & GPIO_OUTPUT_INIT_LOW) && (flags & GPIO_OUTPUT_INIT_HIGH)) return -EINVAL;
    // Of the single-ended modes only open drain is modelled. The checks up to here come before the
    // first change, so a refused call leaves the pin as it was.
    if ((flags & GPIO_SINGLE_ENDED) && !(flags & GPIO_LINE_OPEN_DRAIN)) return -ENOTSUP;
    CpuHold hold;
    Pin &p = pins[pin];
    bool active_low = flags & GPIO_ACTIVE_LOW;
    if (active_low)
        gpio0_data.common.invert |= BIT(pin);
    else
        gpio0_data.common.invert &= ~BIT(pin);
    if (flags & GPIO_OUTPUT) {
        // With a logical start level on an active-low pin, "high" means active, so the latch
        // becomes 0. Without a start level the latch keeps its earlier value.
        bool logical_flip = (flags & GPIO_OUTPUT_INIT_LOGICAL) && active_low;
        if (flags & GPIO_OUTPUT_INIT_HIGH) p.latch = logical_flip ? 0 : 1;
        if (flags & GPIO_OUTPUT_INIT_LOW) p.latch = logical_flip ? 1 : 0;
    }
    p.flags = flags;
    // Runs after flags, latch and inversion are all in place, so the pad moves straight to its
    // final level with no false edge between.
    update_levels();
    return 0;
}

int gpio_pin_interrupt_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags) {
    if (!valid(port, pin)) return -EINVAL;
    CpuHold hold;
    Pin &p = pins[pin];
    p.irq = (flags & GPIO_INT_DISABLE) || !(flags & GPIO_INT_ENABLE) ? 0 : flags;
    // A level interrupt whose level is already present fires at once.
    if (p.irq && !(p.irq & GPIO_INT_EDGE) &&
        irq_fires(p.irq, gpio0_data.common.invert & BIT(pin), !p.level, p.level))
        deliver(BIT(pin));
    return 0;
}

int gpio_port_get_raw(const struct device *port, gpio_port_value_t *value) {
    if (!is_kind(port, Kind::Gpio)) return -EINVAL;
    CpuHold hold;
    gpio_port_value_t v = 0;
    for (unsigned i = 0; i < sim::kGpioCount; i++)
        if ((pins[i].flags & (GPIO_INPUT | GPIO_OUTPUT)) && pins[i].level) v |= BIT(i);
    *value = v;
    return 0;
}

int gpio_port_set_masked_raw(const struct device *port, gpio_port_pins_t mask, gpio_port_value_t value) {
    if (!is_kind(port, Kind::Gpio)) return -EINVAL;
    CpuHold hold;
    for (unsigned i = 0; i < sim::kGpioCount; i++)
        if (mask & kPinMask & BIT(i)) pins[i].latch = (value >> i) & 1u;
    update_levels();
    return 0;
}

int gpio_port_set_bits_raw(const struct device *port, gpio_port_pins_t pins_mask) {
    // Using the mask as the value puts a 1 at each selected pin.
    return gpio_port_set_masked_raw(port, pins_mask, pins_mask);
}

int gpio_port_clear_bits_raw(const struct device *port, gpio_port_pins_t pins_mask) {
    return gpio_port_set_masked_raw(port, pins_mask, 0);
}

int gpio_port_toggle_bits(const struct device *port, gpio_port_pins_t pins_mask) {
    if (!is_kind(port, Kind::Gpio)) return -EINVAL;
    CpuHold hold;
    for (unsigned i = 0; i < sim::kGpioCount; i++)
        if (pins_mask & BIT(i)) pins[i].latch ^= 1;
    // Called once after the loop, so pins toggled together change in one pass.
    update_levels();
    return 0;
}

int gpio_add_callback(const struct device *port, struct gpio_callback *callback) {
    if (!is_kind(port, Kind::Gpio) || !callback) return -EINVAL;
    CpuHold hold;
    for (struct gpio_callback *cb = callbacks; cb; cb = cb->next)
        if (cb == callback) return 0;
    // New callbacks go to the front, so the latest one added runs first.
    callback->next = callbacks;
    callbacks = callback;
    return 0;
}

int gpio_remove_callback(const struct device *port, struct gpio_callback *callback) {
    if (!is_kind(port, Kind::Gpio)) return -EINVAL;
    CpuHold hold;
    for (struct gpio_callback **p = &callbacks; *p; p = &(*p)->next) {
        if (*p == callback) {
            *p = callback->next;
            callback->next = nullptr;
            return 0;
        }
    }
    // Reached when the callback is not in the list, a null one included.
    return -EINVAL;
}

} // extern "C"

namespace sim {

void gpio_drive(unsigned pin, int level) {
    if (pin >= kGpioCount) return;
    CpuHold hold;
    // Normalises the input: 5 becomes 1, and -3 becomes -1, which lets the pin float.
    pins[pin].ext = level < 0 ? -1 : (level ? 1 : 0);
    update_levels();
}

int gpio_level(unsigned pin) {
    if (pin >= kGpioCount) return 0;
    CpuHold hold;
    return pins[pin].level;
}

int gpio_board_drive(unsigned pin) {
    if (pin >= kGpioCount) return -1;
    CpuHold hold;
    return board_drive(pins[pin]);
}

bool led() {
    // A released pin reports -1 and so counts as off.
    return gpio_board_drive(kLedPin) == 1;
}

} // namespace sim
