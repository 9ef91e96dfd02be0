// UART on the RTOS UART driver: an interrupt callback moves received bytes
// into a message queue (the interrupt character becomes a KeyboardInterrupt,
// unless the object carries raw data), writes use polled output.
#include "shared-bindings/busio/UART.h"

#include <zephyr/drivers/uart.h>
#include <zephyr/sys/printk.h>

#include "py/port_hooks.h"
#include "py/scheduler.h"
#include "supervisor/port.h"
#include "supervisor/shared/interrupt_char.h"

namespace {

// How recently a read must have taken a byte for the console to count as
// being read (the prompt takes pasted text byte by byte).
constexpr uint32_t READER_ACTIVE_MS = 500;

// With flow control a full queue leaves the rest in the device, which holds
// the sender back until a read makes room (see the read side). The console
// holds only while something reads it: a program that never reads must still
// see a Ctrl-C typed after a queue's worth of other keys.
bool hold_back(const busio_uart_obj_t *self) {
    if (k_msgq_num_free_get(const_cast<struct k_msgq *>(&self->msgq)) != 0) {
        return false;
    }
    return self->hold_when_full ||
        (self->hold_while_read && k_uptime_get_32() - self->last_take_ms < READER_ACTIVE_MS);
}

void uart_rx_callback(const struct device *dev, void *user_data) {
    busio_uart_obj_t *self = static_cast<busio_uart_obj_t *>(user_data);
    uart_irq_update(dev);
    if (!uart_irq_rx_ready(dev)) {
        return;
    }
    uint8_t byte;
    bool queued = false;
    while (!hold_back(self) && uart_fifo_read(dev, &byte, 1) == 1) {
        if (self->interrupt_char && kel_hal_check_interrupt_char(byte)) {
            k_msgq_purge(&self->msgq);
            self->rx_paused = false;
            continue;
        }
        if (self->rx_paused) {
            continue;
        }
        if (k_msgq_put(&self->msgq, &byte, K_NO_WAIT) != 0) {
            self->rx_paused = true;
        } else {
            queued = true;
        }
    }
    // A main thread idling until something happens (the supervisor waiting
    // for a key) looks at its input again.
    if (queued) {
        port_wake_main_task();
    }
}

// Seconds to ticks of 100 us, rounded up; negative is wait-forever.
k_timeout_t timeout_of(float seconds) {
    if (seconds < 0.0f) {
        return K_FOREVER;
    }
    uint64_t us = (uint64_t)(seconds * 1000000.0f);
    return K_TICKS((us + 99) / 100);
}

float seconds_of(k_timeout_t timeout) {
    if (K_TIMEOUT_EQ(timeout, K_FOREVER)) {
        return -1.0f;
    }
    return (float)((double)timeout.ticks * 100 / 1000000.0);
}

// Longest single wait of a program's read between looks at background work
// and Ctrl-C.
constexpr int WAIT_SLICE_MS = 10;

// After the queue got room, bytes held back in the device come in: enabling
// the receive interrupt while data waits raises it.
void resume_held_input(busio_uart_obj_t *self) {
    if (self->hold_when_full || self->hold_while_read) {
        uart_irq_rx_enable(self->uart_device);
    }
}

void took_bytes(busio_uart_obj_t *self) {
    self->rx_paused = false;
    self->last_take_ms = k_uptime_get_32();
    resume_held_input(self);
}

} // namespace

void common_hal_busio_uart_construct_from_device(
    busio_uart_obj_t *self, const struct device *device, size_t buffer_size, uint8_t *buffer) {
    self->base.type = &busio_uart_type;
    self->uart_device = device;
    int ret = uart_irq_callback_user_data_set(device, uart_rx_callback, self);
    if (ret != 0) {
        printk("Failed to set UART IRQ callback: %d\n", ret);
    }
    k_msgq_init(&self->msgq, reinterpret_cast<char *>(buffer), 1, (uint32_t)buffer_size);
    self->timeout = K_FOREVER;
    self->write_timeout = K_FOREVER;
    self->rx_paused = false;
    self->interrupt_char = true;
    self->hold_when_full = false;
    self->hold_while_read = false;
    self->last_take_ms = k_uptime_get_32() - READER_ACTIVE_MS; // not read yet
    uart_irq_rx_enable(device);
}

size_t common_hal_busio_uart_read(busio_uart_obj_t *self, uint8_t *data, size_t len) {
    size_t count = 0;
    while (count < len && k_msgq_get(&self->msgq, &data[count], self->timeout) == 0) {
        count++;
    }
    if (count > 0) {
        self->rx_paused = false;
    }
    return count;
}

bool common_hal_busio_uart_read_byte(busio_uart_obj_t *self, uint8_t *byte) {
    if (k_msgq_get(&self->msgq, byte, K_NO_WAIT) != 0) {
        return false;
    }
    took_bytes(self);
    return true;
}

size_t common_hal_busio_uart_read_waiting(busio_uart_obj_t *self, uint8_t *data, size_t len) {
    size_t count = 0;
    while (count < len) {
        if (common_hal_busio_uart_read_byte(self, &data[count])) {
            count++;
            continue;
        }
        k_timepoint_t end = sys_timepoint_calc(self->timeout);
        bool got = false;
        while (!got) {
            background_callback_run_all();
            kel_handle_pending(true);
            k_timeout_t left = sys_timepoint_timeout(end);
            if (K_TIMEOUT_EQ(left, K_NO_WAIT)) {
                break;
            }
            k_timeout_t slice = K_MSEC(WAIT_SLICE_MS);
            if (!K_TIMEOUT_EQ(left, K_FOREVER) && left.ticks < slice.ticks) {
                slice = left;
            }
            got = k_msgq_get(&self->msgq, &data[count], slice) == 0;
        }
        if (!got) {
            break;
        }
        took_bytes(self);
        count++;
    }
    return count;
}

size_t common_hal_busio_uart_write(busio_uart_obj_t *self, const uint8_t *data, size_t len) {
    for (size_t i = 0; i < len; i++) {
        uart_poll_out(self->uart_device, data[i]);
    }
    return len;
}

uint32_t common_hal_busio_uart_rx_characters_available(busio_uart_obj_t *self) {
    return k_msgq_num_used_get(&self->msgq);
}

void common_hal_busio_uart_clear_rx_buffer(busio_uart_obj_t *self) {
    k_msgq_purge(&self->msgq);
    resume_held_input(self);
}

float common_hal_busio_uart_get_timeout(const busio_uart_obj_t *self) {
    return seconds_of(self->timeout);
}

void common_hal_busio_uart_set_timeout(busio_uart_obj_t *self, float seconds) {
    self->timeout = timeout_of(seconds);
}

float common_hal_busio_uart_get_write_timeout(const busio_uart_obj_t *self) {
    return seconds_of(self->write_timeout);
}

void common_hal_busio_uart_set_write_timeout(busio_uart_obj_t *self, float seconds) {
    self->write_timeout = timeout_of(seconds);
}

bool common_hal_busio_uart_deinited(const busio_uart_obj_t *self) {
    return !device_is_ready(self->uart_device);
}
