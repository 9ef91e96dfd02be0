// The USB serial channels' serial-port objects: static records (they outlive
// program runs) over the CDC-ACM serial devices, with receive queues from the
// outside-heap pool.
#include "shared-bindings/usb_cdc/Serial.h"

#include <zephyr/device.h>
#include <zephyr/drivers/uart.h>
#include <zephyr/kernel.h>

#include "port/supervisor/usb.h"
#include "supervisor/shared/port_heap.h"
#include "supervisor/shared/serial.h"

namespace {

constexpr size_t RX_QUEUE_BYTES = 128;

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
    // The console's line has flow control too: text pasted at the prompt,
    // longer than the queue, waits with the host instead of losing its end.
    self->hold_while_read = !raw;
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

bool common_hal_usb_cdc_serial_read_byte(usb_cdc_serial_obj_t *self, uint8_t *byte) {
    return common_hal_busio_uart_read_byte(self, byte);
}

size_t common_hal_usb_cdc_serial_read(usb_cdc_serial_obj_t *self, uint8_t *data_out, size_t len) {
    return common_hal_busio_uart_read_waiting(self, data_out, len);
}
