// The status LED: one single-colour LED on GPIO 25 on this board, lit when
// the colour scaled by the brightness is not black.
#ifndef ORRERY_SUPERVISOR_SHARED_STATUS_LED_H
#define ORRERY_SUPERVISOR_SHARED_STATUS_LED_H

#include <stdint.h>

// Claims the LED pin as an output and re-applies the current colour.
void status_led_init(void);
// Releases the pin.
void status_led_deinit(void);
// Shows colour 0xRRGGBB (nothing happens when it is the current colour).
void new_status_color(uint32_t color);
// Brightness 0-255; takes effect at the next colour change.
void set_status_brightness(uint8_t level);
uint8_t get_status_brightness(void);
// Each 8-bit channel scaled by brightness / 255.
uint32_t color_brightness(uint32_t color, uint8_t brightness);

#endif // ORRERY_SUPERVISOR_SHARED_STATUS_LED_H
