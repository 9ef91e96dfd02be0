// UART driver API: polled I/O, configuration, and interrupt-driven receive.
#pragma once

#include <errno.h>
#include <stdint.h>
#include <zephyr/device.h>

enum uart_config_parity {
    UART_CFG_PARITY_NONE,
    UART_CFG_PARITY_ODD,
    UART_CFG_PARITY_EVEN,
    UART_CFG_PARITY_MARK,
    UART_CFG_PARITY_SPACE,
};
enum uart_config_stop_bits {
    UART_CFG_STOP_BITS_0_5,
    UART_CFG_STOP_BITS_1,
    UART_CFG_STOP_BITS_1_5,
    UART_CFG_STOP_BITS_2,
};
enum uart_config_data_bits {
    UART_CFG_DATA_BITS_5,
    UART_CFG_DATA_BITS_6,
    UART_CFG_DATA_BITS_7,
    UART_CFG_DATA_BITS_8,
    UART_CFG_DATA_BITS_9,
};
enum uart_config_flow_control {
    UART_CFG_FLOW_CTRL_NONE,
    UART_CFG_FLOW_CTRL_RTS_CTS,
    UART_CFG_FLOW_CTRL_DTR_DSR,
    UART_CFG_FLOW_CTRL_RS485,
};

struct uart_config {
    uint32_t baudrate;
    uint8_t parity;
    uint8_t stop_bits;
    uint8_t data_bits;
    uint8_t flow_ctrl;
};

enum uart_line_ctrl {
    UART_LINE_CTRL_BAUD_RATE = 1 << 0,
    UART_LINE_CTRL_RTS = 1 << 1,
    UART_LINE_CTRL_DTR = 1 << 2,
    UART_LINE_CTRL_DCD = 1 << 3,
    UART_LINE_CTRL_DSR = 1 << 4,
};

// Runs in interrupt context when received data is ready (while enabled).
typedef void (*uart_irq_callback_user_data_t)(const struct device *dev, void *user_data);

extern "C" {
void uart_poll_out(const struct device *dev, unsigned char out_char);
// 0 with a byte, -1 when none is waiting.
int uart_poll_in(const struct device *dev, unsigned char *p_char);
// 0; -EINVAL for values out of range; -ENOTSUP for a mode the UART lacks.
[[nodiscard]] int uart_configure(const struct device *dev, const struct uart_config *cfg);
int uart_config_get(const struct device *dev, struct uart_config *cfg);
// 0, or -ENOSYS for a device without interrupt support.
int uart_irq_callback_user_data_set(
    const struct device *dev, uart_irq_callback_user_data_t cb, void *user_data);
void uart_irq_rx_enable(const struct device *dev);
void uart_irq_rx_disable(const struct device *dev);
void uart_irq_tx_enable(const struct device *dev);
void uart_irq_tx_disable(const struct device *dev);
// 1 when the receive FIFO holds data (and receive interrupts are enabled).
int uart_irq_rx_ready(const struct device *dev);
int uart_irq_tx_ready(const struct device *dev);
int uart_irq_is_pending(const struct device *dev);
// Latches the interrupt state for the callback; 1.
int uart_irq_update(const struct device *dev);
// Bytes moved (0 when nothing is waiting / no room).
int uart_fifo_read(const struct device *dev, uint8_t *rx_data, const int size);
int uart_fifo_fill(const struct device *dev, const uint8_t *tx_data, int size);
int uart_line_ctrl_get(const struct device *dev, uint32_t ctrl, uint32_t *val);
int uart_line_ctrl_set(const struct device *dev, uint32_t ctrl, uint32_t val);
}

static inline int uart_irq_callback_set(const struct device *dev, uart_irq_callback_user_data_t cb) {
    return uart_irq_callback_user_data_set(dev, cb, nullptr);
}
