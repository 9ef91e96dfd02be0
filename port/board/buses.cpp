// The board's bus objects: static, so they survive program runs; a call of
// the board function re-initialises its bus (dropping any lock).
#include "port/board/buses.h"

#include <zephyr/device.h>

#include "shared-bindings/busio/I2C.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/busio/UART.h"

namespace {

// Gives programs one UART, two I2C controllers and one SPI controller through functions without
// arguments. Each function hands its bus object and devicetree device to the matching construct
// call and returns a pointer to that object, so all callers of one function share the same bus
// state.
constexpr size_t kUartRxBytes = 128;

busio_i2c_obj_t i2c0_bus;
busio_i2c_obj_t i2c1_bus;
busio_spi_obj_t spi0_bus;
busio_uart_obj_t uart0_bus;
// Passed to the UART together with kUartRxBytes, so the array must hold at least that many bytes.
uint8_t uart0_rx_buffer[kUartRxBytes];

kel_obj_t board_uart(void) {
    common_hal_busio_uart_construct_from_device(
        &uart0_bus, DEVICE_DT_GET(DT_NODELABEL(uart0)), kUartRxBytes, uart0_rx_buffer);
    return KEL_OBJ_FROM_PTR(&uart0_bus);
}

kel_obj_t board_i2c0(void) {
    common_hal_busio_i2c_construct_from_device(&i2c0_bus, DEVICE_DT_GET(DT_NODELABEL(i2c0)));
    return KEL_OBJ_FROM_PTR(&i2c0_bus);
}

kel_obj_t board_i2c1(void) {
    common_hal_busio_i2c_construct_from_device(&i2c1_bus, DEVICE_DT_GET(DT_NODELABEL(i2c1)));
    return KEL_OBJ_FROM_PTR(&i2c1_bus);
}

kel_obj_t board_spi(void) {
    common_hal_busio_spi_construct_from_device(&spi0_bus, DEVICE_DT_GET(DT_NODELABEL(spi0)));
    return KEL_OBJ_FROM_PTR(&spi0_bus);
}

} // namespace

// The names must match the declarations in buses.h, through which the board table takes their
// addresses.
KEL_DEFINE_CONST_FUN_OBJ_0(board_uart_obj, board_uart);
KEL_DEFINE_CONST_FUN_OBJ_0(board_i2c0_obj, board_i2c0);
KEL_DEFINE_CONST_FUN_OBJ_0(board_i2c1_obj, board_i2c1);
KEL_DEFINE_CONST_FUN_OBJ_0(board_spi_obj, board_spi);
