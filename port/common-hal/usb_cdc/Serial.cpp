// The USB serial channels' serial-port objects: static records (they outlive
// program runs) over the CDC-ACM serial devices, with receive queues from the
// outside-heap pool, and the waiting read that programs use.
#include "shared-bindings/usb_cdc/Serial.h"

#include <zephyr/device.h>
#include <zephyr/drivers/uart.h>
#include <zephyr/kernel.h>

#include "port/supervisor/usb.h"
#include "py/port_hooks.h"
#include "py/scheduler.h"
#include "supervisor/shared/port_heap.h"
#include "supervisor/shared/serial.h"

namespace {

constexpr size_t RX_QUEUE_BYTES = 128;
// Longest single wait between looks at background work and Ctrl-C.
constexpr int WAIT_SLICE_MS = 10;

usb_cdc_serial_obj_t console_obj;
usb_cdc_serial_obj_t data_obj;
usb_cdc_serial_obj_t *console = nullptr;
usb_cdc_serial_obj_t *data = nullptr;
// usb_init made this start's objects; the serial console takes them over.
bool made_by_usb = false;

usb_cdc_serial_obj_t *make(usb_cdc_serial_obj_t *self, const struct device *dev, bool raw) {
    uint8_t *buffer = static_cast<uint8_t *>(port_malloc(RX_QUEUE_BYTES, true));
    if (buffer == nullptr) {
        return nullptr;
    }
    common_hal_busio_uart_construct_from_device(self, dev, RX_QUEUE_BYTES, buffer);
    self->base.type = &usb_cdc_serial_type;
    // The data channel carries any byte: Ctrl-C there is data, not an
    // interrupt, and a burst larger than the queue waits in the USB buffers
    // (the host is held back) instead of being dropped.
    self->interrupt_char = !raw;
    self->hold_when_full = raw;
    return self;
}

void make_all(void) {
    console = usb_cdc_console_enabled()
        ? make(&console_obj, DEVICE_DT_GET(DT_NODELABEL(cdc_acm_uart0)), false)
        : nullptr;
    data =
        usb_cdc_data_enabled() ? make(&data_obj, DEVICE_DT_GET(DT_NODELABEL(cdc_acm_uart1)), true) : nullptr;
}

} // namespace

void usb_cdc_init_serials(void) {
    make_all();
    made_by_usb = true;
}

usb_cdc_serial_obj_t *usb_cdc_serial_console_for_start(void) {
    if (!made_by_usb) {
        make_all();
    }
    made_by_usb = false;
    return console;
}

usb_cdc_serial_obj_t *usb_cdc_serial_get_console(void) {
    return console;
}

usb_cdc_serial_obj_t *usb_cdc_serial_get_data(void) {
    return data;
}

namespace {

// After a read made room, bytes held back in the device come in: enabling the
// receive interrupt while data waits raises it.
void took_bytes(usb_cdc_serial_obj_t *self) {
    self->rx_paused = false;
    if (self->hold_when_full) {
        uart_irq_rx_enable(self->uart_device);
    }
}

} // namespace

bool common_hal_usb_cdc_serial_read_byte(usb_cdc_serial_obj_t *self, uint8_t *byte) {
    if (k_msgq_get(&self->msgq, byte, K_NO_WAIT) != 0) {
        return false;
    }
    took_bytes(self);
    return true;
}

size_t common_hal_usb_cdc_serial_read(usb_cdc_serial_obj_t *self, uint8_t *data_out, size_t len) {
    size_t count = 0;
    while (count < len) {
        if (common_hal_usb_cdc_serial_read_byte(self, &data_out[count])) {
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
            got = k_msgq_get(&self->msgq, &data_out[count], slice) == 0;
        }
        if (!got) {
            break;
        }
        took_bytes(self);
        count++;
    }
    return count;
}
