// The board module: the Raspberry Pi Pico 2's pin names and bus functions.
// Its table (in the board definition) also gives pins their printed names.
#pragma once

#include "py/map.h"

extern const kel_obj_dict_t board_module_globals;
