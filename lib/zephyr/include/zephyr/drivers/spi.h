// SPI controller API: synchronous and asynchronous (poll-signal) transceive.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <zephyr/device.h>
#include <zephyr/drivers/gpio.h>
#include <zephyr/kernel.h>
#include <zephyr/sys/util.h>

#define SPI_OP_MODE_MASTER 0u
#define SPI_OP_MODE_SLAVE BIT(0)
#define SPI_MODE_CPOL BIT(1)
#define SPI_MODE_CPHA BIT(2)
#define SPI_MODE_LOOP BIT(3)
#define SPI_MODE_GET(op) ((op)&0xEu)
#define SPI_TRANSFER_MSB 0u
#define SPI_TRANSFER_LSB BIT(4)
#define SPI_WORD_SIZE_SHIFT 5u
#define SPI_WORD_SIZE_MASK (0x3Fu << SPI_WORD_SIZE_SHIFT)
#define SPI_WORD_SIZE_GET(op) (((op)&SPI_WORD_SIZE_MASK) >> SPI_WORD_SIZE_SHIFT)
#define SPI_WORD_SET(ws) ((ws) << SPI_WORD_SIZE_SHIFT)
#define SPI_HOLD_ON_CS BIT(12)
#define SPI_LOCK_ON BIT(13)
#define SPI_CS_ACTIVE_HIGH BIT(14)

typedef uint16_t spi_operation_t;

struct spi_cs_control {
    struct gpio_dt_spec gpio;
    uint32_t delay;
};

// Must stay valid (unchanged) while a transfer that uses it runs.
struct spi_config {
    uint32_t frequency;
    spi_operation_t operation;
    uint16_t slave;
    struct spi_cs_control cs;
};

struct spi_buf {
    void *buf; // null: send zeros / discard what is received
    size_t len; // bytes
};
struct spi_buf_set {
    const struct spi_buf *buffers;
    size_t count;
};

extern "C" {
// Full duplex: the transfer lasts as long as the longer side; the shorter
// transmit side sends zeros. Words of 9-16 bits take 2 bytes each.
// 0; -EINVAL for a bad configuration (slave mode, word size 0 or above 16, zero frequency).
[[nodiscard]] int spi_transceive(const struct device *dev, const struct spi_config *config,
    const struct spi_buf_set *tx_bufs, const struct spi_buf_set *rx_bufs);
// Starts the transfer and returns 0 at once; completion raises `sig` from
// interrupt context with the transfer's result. The data buffers must stay
// valid until then.
int spi_transceive_signal(const struct device *dev, const struct spi_config *config,
    const struct spi_buf_set *tx_bufs, const struct spi_buf_set *rx_bufs, struct k_poll_signal *sig);
int spi_release(const struct device *dev, const struct spi_config *config);
}

[[nodiscard]] static inline int spi_write(
    const struct device *dev, const struct spi_config *config, const struct spi_buf_set *tx_bufs) {
    return spi_transceive(dev, config, tx_bufs, nullptr);
}
[[nodiscard]] static inline int spi_read(
    const struct device *dev, const struct spi_config *config, const struct spi_buf_set *rx_bufs) {
    return spi_transceive(dev, config, nullptr, rx_bufs);
}
