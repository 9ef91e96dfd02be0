// busio.UART: the board's UART device layer (common_hal_busio_uart_*) and the
// serial-port members that board.UART() and the USB serial channels share; the
// Python type itself cannot be constructed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <zephyr/kernel.h>

#include "py/obj.h"
#include "py/stream.h"

typedef struct _busio_uart_obj_t {
    kel_obj_base_t base;
    const struct device *uart_device;
    struct k_msgq msgq; // received bytes, 1-byte messages
    k_timeout_t timeout; // per byte read; ticks of 100 us, -1 forever
    k_timeout_t write_timeout;
    volatile bool rx_paused; // a byte was dropped on a full queue
    bool interrupt_char; // the interrupt character raises KeyboardInterrupt (default)
    bool hold_when_full; // a full queue leaves bytes in the device instead of dropping them
    bool hold_while_read; // ... only while reads take bytes (the console: pastes arrive whole)
    uint32_t last_take_ms; // uptime of the last byte a read took
} busio_uart_obj_t;

extern const kel_obj_type_t busio_uart_type;
// The members and stream protocol of a serial-port object (read, readinto,
// readline, readlines, write, flush, in_waiting, out_waiting, connected,
// timeout, write_timeout, reset_input_buffer, reset_output_buffer).
extern const kel_obj_dict_t busio_uart_locals_dict;
extern const kel_stream_p_t busio_uart_stream_p;

void common_hal_busio_uart_construct_from_device(
    busio_uart_obj_t *self, const struct device *device, size_t buffer_size, uint8_t *buffer);
// Bytes read (up to len), stopping at the first that does not arrive in time.
size_t common_hal_busio_uart_read(busio_uart_obj_t *self, uint8_t *data, size_t len);
// One queued byte without waiting: false when none is queued.
bool common_hal_busio_uart_read_byte(busio_uart_obj_t *self, uint8_t *byte);
// Up to len bytes, waiting up to the timeout for each; background work runs
// while waiting and a pending exception (Ctrl-C) is raised. Programs read so.
size_t common_hal_busio_uart_read_waiting(busio_uart_obj_t *self, uint8_t *data, size_t len);
size_t common_hal_busio_uart_write(busio_uart_obj_t *self, const uint8_t *data, size_t len);
uint32_t common_hal_busio_uart_rx_characters_available(busio_uart_obj_t *self);
void common_hal_busio_uart_clear_rx_buffer(busio_uart_obj_t *self);
// Seconds; wait-forever reads back negative.
float common_hal_busio_uart_get_timeout(const busio_uart_obj_t *self);
void common_hal_busio_uart_set_timeout(busio_uart_obj_t *self, float seconds);
float common_hal_busio_uart_get_write_timeout(const busio_uart_obj_t *self);
void common_hal_busio_uart_set_write_timeout(busio_uart_obj_t *self, float seconds);
bool common_hal_busio_uart_deinited(const busio_uart_obj_t *self);
