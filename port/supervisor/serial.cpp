// The board's serial console: the USB serial console object of this start
// (usb_cdc.console, over the RTOS's first CDC-ACM serial device), whose
// receive path checks the interrupt character and queues 128 bytes; output
// is written byte by byte.
#include "shared-bindings/usb_cdc/Serial.h"
#include "supervisor/port.h"
#include "supervisor/shared/serial.h"

namespace {

usb_cdc_serial_obj_t *usb_console = nullptr;

} // namespace

// Called once per start, after USB is up (which made the object; a start
// without USB, such as a one-program run, makes it here).
void port_serial_init(void) {
    usb_console = usb_cdc_serial_console_for_start();
}

bool port_serial_connected(void) {
    return usb_console != nullptr && !common_hal_busio_uart_deinited(usb_console);
}

uint32_t port_serial_bytes_available(void) {
    return usb_console == nullptr ? 0 : common_hal_busio_uart_rx_characters_available(usb_console);
}

int port_serial_read(void) {
    uint8_t byte;
    if (usb_console == nullptr || !common_hal_usb_cdc_serial_read_byte(usb_console, &byte)) {
        return -1;
    }
    return byte;
}

// Before the console is started (USB comes up after the boot script) output
// has nowhere to go on the serial side.
void port_serial_write_substring(const char *text, uint32_t length) {
    if (usb_console == nullptr) {
        return;
    }
    common_hal_busio_uart_write(usb_console, reinterpret_cast<const uint8_t *>(text), length);
}
