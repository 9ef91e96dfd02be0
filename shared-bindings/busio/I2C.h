// busio.I2C: an I2C controller of the board, and the device layer below it
// (common_hal_busio_i2c_*). Results of transfers are 0 or a negative errno.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <zephyr/kernel.h>

#include "py/obj.h"

typedef struct _busio_i2c_obj_t {
    kel_obj_base_t base;
    const struct device *i2c_device;
    struct k_mutex mutex;
    bool has_lock;
} busio_i2c_obj_t;

extern const kel_obj_type_t busio_i2c_type;

void common_hal_busio_i2c_construct_from_device(busio_i2c_obj_t *self, const struct device *device);
bool common_hal_busio_i2c_try_lock(busio_i2c_obj_t *self);
bool common_hal_busio_i2c_has_lock(const busio_i2c_obj_t *self);
void common_hal_busio_i2c_unlock(busio_i2c_obj_t *self);
// True when a device acknowledges address.
bool common_hal_busio_i2c_probe(busio_i2c_obj_t *self, uint8_t address);
int common_hal_busio_i2c_write(busio_i2c_obj_t *self, uint16_t address, const uint8_t *data, size_t len);
int common_hal_busio_i2c_read(busio_i2c_obj_t *self, uint16_t address, uint8_t *data, size_t len);
int common_hal_busio_i2c_write_read(busio_i2c_obj_t *self, uint16_t address, const uint8_t *out_data,
    size_t out_len, uint8_t *in_data, size_t in_len);
