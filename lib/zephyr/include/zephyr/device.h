// Device records and how firmware obtains the board's devices:
// DEVICE_DT_GET(DT_NODELABEL(i2c0)) or device_get_binding("i2c0").
#pragma once

#include <stdbool.h>
#include <stdint.h>
#include <zephyr/devicetree.h>

struct device_state {
    uint8_t init_res;
    bool initialized;
};

// One driver instance. `api` identifies the driver; `data` is the driver's
// run-time state (for GPIO ports it begins with struct gpio_driver_data).
struct device {
    const char *name;
    const void *config;
    const void *api;
    struct device_state *state;
    void *data;
};

#define Z_DEVICE_DT_NAME(node_id) __device_dts_##node_id
#define Z_DEVICE_DT_GET(node_id) (&Z_DEVICE_DT_NAME(node_id))
#define DEVICE_DT_GET(node_id) Z_DEVICE_DT_GET(node_id)
#define DEVICE_DT_GET_OR_NULL(node_id) DEVICE_DT_GET(node_id)
#define DEVICE_DT_GET_ANY(compat) nullptr

extern "C" {
// The board's device instances (see devicetree.h for their labels).
extern const struct device __device_dts_DT_N_gpio0;
extern const struct device __device_dts_DT_N_i2c0;
extern const struct device __device_dts_DT_N_i2c1;
extern const struct device __device_dts_DT_N_spi0;
extern const struct device __device_dts_DT_N_spi1;
extern const struct device __device_dts_DT_N_uart0;
extern const struct device __device_dts_DT_N_uart1;
extern const struct device __device_dts_DT_N_cdc_acm_uart0;
extern const struct device __device_dts_DT_N_cdc_acm_uart1;
extern const struct device __device_dts_DT_N_qmi;

// True when the device exists and its driver initialised successfully.
bool device_is_ready(const struct device *dev);
// The device with that name, or null.
const struct device *device_get_binding(const char *name);
}
