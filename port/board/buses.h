// The board's bus functions: each call re-initialises the one static bus
// object of its device and returns it.
#pragma once

#include "py/objfun.h"

extern const kel_obj_fun_builtin_fixed_t board_uart_obj;
extern const kel_obj_fun_builtin_fixed_t board_i2c0_obj;
extern const kel_obj_fun_builtin_fixed_t board_i2c1_obj;
extern const kel_obj_fun_builtin_fixed_t board_spi_obj;
