// I2C controller API: transfers of message arrays to a 7-bit target address.
#pragma once

#include <errno.h>
#include <stdint.h>
#include <zephyr/device.h>
#include <zephyr/sys/util.h>

#define I2C_SPEED_STANDARD 0x1u // 100 kHz
#define I2C_SPEED_FAST 0x2u // 400 kHz
#define I2C_SPEED_FAST_PLUS 0x3u // 1 MHz
#define I2C_SPEED_SHIFT 1u
#define I2C_SPEED_SET(speed) (((speed) << I2C_SPEED_SHIFT) & I2C_SPEED_MASK)
#define I2C_SPEED_MASK (0x7u << I2C_SPEED_SHIFT)
#define I2C_SPEED_GET(cfg) (((cfg)&I2C_SPEED_MASK) >> I2C_SPEED_SHIFT)
#define I2C_ADDR_10_BITS BIT(0)
#define I2C_MODE_CONTROLLER BIT(4)

#define I2C_MSG_WRITE (0u << 0)
#define I2C_MSG_READ BIT(0)
#define I2C_MSG_RW_MASK BIT(0)
#define I2C_MSG_STOP BIT(1)
#define I2C_MSG_RESTART BIT(2)
#define I2C_MSG_ADDR_10_BITS BIT(3)

struct i2c_msg {
    uint8_t *buf;
    uint32_t len;
    uint8_t flags;
};

extern "C" {
// Runs the messages as one transaction (the last one always ends with a stop).
// 0; -EIO when the target does not acknowledge; -EINVAL for a bad address or
// message; -ENOTSUP for 10-bit addressing.
[[nodiscard]] int i2c_transfer(
    const struct device *dev, struct i2c_msg *msgs, uint8_t num_msgs, uint16_t addr);
// 0; -EINVAL for a speed the controller cannot run; -ENOTSUP without controller mode.
[[nodiscard]] int i2c_configure(const struct device *dev, uint32_t dev_config);
int i2c_get_config(const struct device *dev, uint32_t *dev_config);
}

[[nodiscard]] static inline int i2c_write(
    const struct device *dev, const uint8_t *buf, uint32_t num_bytes, uint16_t addr) {
    struct i2c_msg msg = {(uint8_t *)buf, num_bytes, I2C_MSG_WRITE | I2C_MSG_STOP};
    return i2c_transfer(dev, &msg, 1, addr);
}
[[nodiscard]] static inline int i2c_read(
    const struct device *dev, uint8_t *buf, uint32_t num_bytes, uint16_t addr) {
    struct i2c_msg msg = {buf, num_bytes, I2C_MSG_READ | I2C_MSG_STOP};
    return i2c_transfer(dev, &msg, 1, addr);
}
[[nodiscard]] static inline int i2c_write_read(const struct device *dev, uint16_t addr, const void *write_buf,
    size_t num_write, void *read_buf, size_t num_read) {
    struct i2c_msg msg[2] = {{(uint8_t *)write_buf, (uint32_t)num_write, I2C_MSG_WRITE},
        {(uint8_t *)read_buf, (uint32_t)num_read, I2C_MSG_RESTART | I2C_MSG_READ | I2C_MSG_STOP}};
    return i2c_transfer(dev, msg, 2, addr);
}
[[nodiscard]] static inline int i2c_reg_read_byte(
    const struct device *dev, uint16_t addr, uint8_t reg, uint8_t *value) {
    return i2c_write_read(dev, addr, &reg, 1, value, 1);
}
[[nodiscard]] static inline int i2c_reg_write_byte(
    const struct device *dev, uint16_t addr, uint8_t reg, uint8_t value) {
    uint8_t tx[2] = {reg, value};
    return i2c_write(dev, tx, 2, addr);
}
