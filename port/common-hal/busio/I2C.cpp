// I2C on the RTOS I2C driver: a recursive RTOS mutex as the bus lock, one
// transfer per operation (the driver ends the last message with a stop).
#include "shared-bindings/busio/I2C.h"

#include <zephyr/drivers/i2c.h>

// Binds an I2C object to a ready-made device and runs each probe, write or read as one blocking
// driver call. The callers take the bus with try_lock and give it back with unlock; the transfers
// themselves never look at the lock. Driver results pass through unchanged, 0 meaning success,
// except in the probe, which turns them into a bool.
void common_hal_busio_i2c_construct_from_device(busio_i2c_obj_t *self, const struct device *device) {
    self->base.type = &busio_i2c_type;
    self->i2c_device = device;
    k_mutex_init(&self->mutex);
    self->has_lock = false;
}

bool common_hal_busio_i2c_try_lock(busio_i2c_obj_t *self) {
    if (k_mutex_lock(&self->mutex, K_NO_WAIT) != 0) {
        return false;
    }
    self->has_lock = true;
    return true;
}

bool common_hal_busio_i2c_has_lock(const busio_i2c_obj_t *self) {
    return self->has_lock;
}

// The flag is cleared while the mutex is still held; cleared afterwards, it could wipe out the
// true just set by another thread that took the lock in between.
void common_hal_busio_i2c_unlock(busio_i2c_obj_t *self) {
    self->has_lock = false;
    k_mutex_unlock(&self->mutex);
}

bool common_hal_busio_i2c_probe(busio_i2c_obj_t *self, uint8_t address) {
    // No data bytes: just the address goes out, and success means a device acknowledged it.
    struct i2c_msg msg = {nullptr, 0, I2C_MSG_WRITE | I2C_MSG_STOP};
    return i2c_transfer(self->i2c_device, &msg, 1, address) == 0;
}

int common_hal_busio_i2c_write(busio_i2c_obj_t *self, uint16_t address, const uint8_t *data, size_t len) {
    struct i2c_msg msg = {const_cast<uint8_t *>(data), (uint32_t)len, I2C_MSG_WRITE | I2C_MSG_STOP};
    return i2c_transfer(self->i2c_device, &msg, 1, address);
}

int common_hal_busio_i2c_read(busio_i2c_obj_t *self, uint16_t address, uint8_t *data, size_t len) {
    struct i2c_msg msg = {data, (uint32_t)len, I2C_MSG_READ | I2C_MSG_STOP};
    return i2c_transfer(self->i2c_device, &msg, 1, address);
}

int common_hal_busio_i2c_write_read(busio_i2c_obj_t *self, uint16_t address, const uint8_t *out_data,
    size_t out_len, uint8_t *in_data, size_t in_len) {
    // The first message carries no stop, so the bus stays taken until the repeated start turns it
    // round for the read.
    struct i2c_msg msgs[2] = {
        {const_cast<uint8_t *>(out_data), (uint32_t)out_len, I2C_MSG_WRITE},
        {in_data, (uint32_t)in_len, I2C_MSG_READ | I2C_MSG_RESTART | I2C_MSG_STOP},
    };
    return i2c_transfer(self->i2c_device, msgs, 2, address);
}
