// The board's serial console over the RTOS's first CDC-ACM serial device:
// received bytes go through the interrupt-character check into a 128-entry
// queue (filled in interrupt context, emptied by the main thread); output is
// written byte by byte, waiting for room.
#include <zephyr/device.h>
#include <zephyr/drivers/uart.h>
#include <zephyr/kernel.h>

#include "supervisor/shared/port_heap.h"
#include "supervisor/port.h"
#include "supervisor/shared/interrupt_char.h"
#include "supervisor/shared/serial.h"

namespace {

constexpr uint32_t RX_QUEUE_ENTRIES = 128;

const struct device *usb_console = nullptr;
struct k_msgq rx_queue;
char *rx_buffer = nullptr;
// The queue overflowed: bytes are dropped until the next successful read.
volatile bool rx_dropping = false;

void console_rx_isr(const struct device *dev, void *user_data) {
    (void)user_data;
    uint8_t byte;
    while (uart_irq_update(dev) > 0 && uart_irq_rx_ready(dev) > 0 && uart_fifo_read(dev, &byte, 1) == 1) {
        if (kel_hal_check_interrupt_char(byte)) {
            k_msgq_purge(&rx_queue); // Ctrl-C discards what was typed before it
            rx_dropping = false;
            continue;
        }
        if (rx_dropping || k_msgq_put(&rx_queue, &byte, K_NO_WAIT) != 0) {
            rx_dropping = true;
            continue;
        }
        port_wake_main_task();
    }
}

} // namespace

// Called once per start, after USB is up. Everything is set up afresh: the
// queue's block comes from this start's outside-heap pool.
void port_serial_init(void) {
    usb_console = nullptr;
    if (!usb_cdc_console_enabled()) {
        return;
    }
    const struct device *dev = DEVICE_DT_GET(DT_CHOSEN(zephyr_console));
    if (!device_is_ready(dev)) {
        return;
    }
    rx_buffer = static_cast<char *>(port_malloc(RX_QUEUE_ENTRIES, true));
    if (rx_buffer == nullptr) {
        return;
    }
    k_msgq_init(&rx_queue, rx_buffer, 1, RX_QUEUE_ENTRIES);
    rx_dropping = false;
    usb_console = dev;
    uart_irq_callback_user_data_set(dev, console_rx_isr, nullptr);
    uart_irq_rx_enable(dev);
}

bool port_serial_connected(void) {
    return usb_console != nullptr;
}

uint32_t port_serial_bytes_available(void) {
    return usb_console == nullptr ? 0 : k_msgq_num_used_get(&rx_queue);
}

int port_serial_read(void) {
    uint8_t byte;
    if (usb_console == nullptr || k_msgq_get(&rx_queue, &byte, K_NO_WAIT) != 0) {
        return -1;
    }
    rx_dropping = false;
    return byte;
}

// Before the console is started (USB comes up after the boot script) output
// has nowhere to go on the serial side.
void port_serial_write_substring(const char *text, uint32_t length) {
    if (usb_console == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < length; i++) {
        uart_poll_out(usb_console, static_cast<unsigned char>(text[i]));
    }
}
