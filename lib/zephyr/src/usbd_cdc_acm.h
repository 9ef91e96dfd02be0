// The UART driver over the CDC-ACM class units (usbd_cdc_acm.cpp): each
// back-end's UART calls pass a device for which is_uart() holds to these.
// Portable.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <zephyr/device.h>
#include <zephyr/drivers/uart.h>

namespace usbd::cdc {

bool is_uart(const struct device *dev);
void uart_poll_out(const struct device *dev, unsigned char out_char);
int uart_poll_in(const struct device *dev, unsigned char *p_char);
int uart_configure(const struct device *dev, const struct uart_config *cfg);
int uart_config_get(const struct device *dev, struct uart_config *cfg);
int uart_irq_callback_user_data_set(
    const struct device *dev, uart_irq_callback_user_data_t cb, void *user_data);
void uart_irq_rx_enable(const struct device *dev, bool on);
int uart_irq_rx_ready(const struct device *dev);
int uart_fifo_read(const struct device *dev, uint8_t *rx_data, int size);
int uart_fifo_fill(const struct device *dev, const uint8_t *tx_data, int size);
int uart_line_ctrl_get(const struct device *dev, uint32_t ctrl, uint32_t *val);

} // namespace usbd::cdc
