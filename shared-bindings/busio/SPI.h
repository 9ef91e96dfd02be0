// busio.SPI: an SPI controller, and the device layer below it
// (common_hal_busio_spi_*). Transfers report success as a boolean.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <zephyr/drivers/spi.h>
#include <zephyr/kernel.h>

#include "py/obj.h"

typedef struct _busio_spi_obj_t {
    kel_obj_base_t base;
    const struct device *spi_device;
    struct k_mutex mutex;
    bool has_lock;
    // Two records so that a configuration in use by a running transfer is
    // never modified: a change fills the other one.
    struct spi_config config[2];
    uint8_t active_config;
    struct k_poll_signal signal; // completion of an asynchronous transfer
} busio_spi_obj_t;

extern const kel_obj_type_t busio_spi_type;

void common_hal_busio_spi_construct_from_device(busio_spi_obj_t *self, const struct device *device);
bool common_hal_busio_spi_configure(
    busio_spi_obj_t *self, uint32_t baudrate, uint8_t polarity, uint8_t phase, uint8_t bits);
bool common_hal_busio_spi_write(busio_spi_obj_t *self, const uint8_t *data, size_t len);
// write_value 0 leaves the transmit side to the driver's default fill.
bool common_hal_busio_spi_read(busio_spi_obj_t *self, uint8_t *data, size_t len, uint8_t write_value);
bool common_hal_busio_spi_transfer(
    busio_spi_obj_t *self, const uint8_t *out_data, uint8_t *in_data, size_t len);
uint32_t common_hal_busio_spi_get_frequency(const busio_spi_obj_t *self);
bool common_hal_busio_spi_try_lock(busio_spi_obj_t *self);
bool common_hal_busio_spi_has_lock(const busio_spi_obj_t *self);
void common_hal_busio_spi_unlock(busio_spi_obj_t *self);
// Tries the lock until it is taken (true), timeout_ms pass or an interrupt
// is pending (false), running background tasks between tries.
bool common_hal_busio_spi_wait_for_lock(busio_spi_obj_t *self, uint32_t timeout_ms);
