// The status LED on GPIO 25, driven as a push-pull output.
#include "supervisor/shared/status_led.h"

#include <zephyr/device.h>
#include <zephyr/drivers/gpio.h>

namespace {

// Shows a colour on a single on/off LED by driving the pin high when the colour, scaled by the
// brightness, is not black. The colour is remembered even while the pin is unclaimed, so
// status_led_init can show it later.
constexpr gpio_pin_t LED_PIN = 25;
constexpr uint32_t NOT_APPLIED = 1u << 24;

uint32_t current_status_color = 0;
uint8_t rgb_status_brightness = 255;
bool init_in_progress = false;
bool claimed = false;

const struct device *led_port(void) {
    return DEVICE_DT_GET(DT_NODELABEL(gpio0));
}

} // namespace

void status_led_init(void) {
    if (init_in_progress) {
        return;
    }
    init_in_progress = true;
    claimed = gpio_pin_configure(led_port(), LED_PIN, GPIO_OUTPUT_HIGH) == 0;
    uint32_t color = current_status_color;
    // No 24-bit colour equals this value, so new_status_color cannot return early. Otherwise a
    // stored colour of 0 would leave the pin at the high level just configured.
    current_status_color = NOT_APPLIED;
    new_status_color(color);
    init_in_progress = false;
}

void status_led_deinit(void) {
    if (claimed) {
        (void)gpio_pin_configure(led_port(), LED_PIN, GPIO_DISCONNECTED); // best effort on the way out
        claimed = false;
    }
}

void new_status_color(uint32_t color) {
    if (color == current_status_color) {
        return;
    }
    uint32_t scaled = color_brightness(color, rgb_status_brightness);
    current_status_color = color;
    if (claimed) {
        gpio_pin_set_raw(led_port(), LED_PIN, scaled != 0);
    }
}

void set_status_brightness(uint8_t level) {
    rgb_status_brightness = level;
}

uint8_t get_status_brightness(void) {
    return rgb_status_brightness;
}

uint32_t color_brightness(uint32_t color, uint8_t brightness) {
    uint32_t result = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        uint32_t channel = (color >> shift) & 0xFF;
        // Division rounds down: channel 1 at brightness 128 gives 0, so colour 0x010000 turns the
        // LED off.
        result |= (channel * brightness / 255) << shift;
    }
    return result;
}
