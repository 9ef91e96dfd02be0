// The board module of the Raspberry Pi Pico 2: its id, the pin names in the
// order that decides how a pin prints (GPIO25 prints as board.LED), and the
// functions handing out the board's bus objects.
#include "shared-bindings/board/board.h"

#include "py/objmodule.h"
#include "port/board/buses.h"
#include "shared-bindings/microcontroller/Pin.h"

namespace {

// Maps the names a program can look up in the board module to constant objects. The index into
// mcu_pin_objs is the GPIO number, so GP0 to GP22 use 0 to 22, the LED names use 25 and the
// analogue names use 26 to 28; GPIO 23 and 24 have no name here. Several names may share one
// object: GP26_A0, GP26 and A0 are the same pin, and UART and PICO_SERIAL are the same function.
// Moving an alias ahead of its siblings can change how the pin prints, so new aliases belong after
// the preferred name. Bus entries hold functions, and a program has to call them to get a bus.
const kel_rom_map_elem_t board_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_board)},
    {KEL_ROM_QSTR(KEL_QSTR_board_id), KEL_ROM_QSTR(KEL_QSTR_raspberrypi_rpi_pico2_zephyr)},
    {KEL_ROM_QSTR(KEL_QSTR_GP0), KEL_ROM_PTR(&mcu_pin_objs[0])},
    {KEL_ROM_QSTR(KEL_QSTR_GP1), KEL_ROM_PTR(&mcu_pin_objs[1])},
    {KEL_ROM_QSTR(KEL_QSTR_GP2), KEL_ROM_PTR(&mcu_pin_objs[2])},
    {KEL_ROM_QSTR(KEL_QSTR_GP3), KEL_ROM_PTR(&mcu_pin_objs[3])},
    {KEL_ROM_QSTR(KEL_QSTR_GP4), KEL_ROM_PTR(&mcu_pin_objs[4])},
    {KEL_ROM_QSTR(KEL_QSTR_GP5), KEL_ROM_PTR(&mcu_pin_objs[5])},
    {KEL_ROM_QSTR(KEL_QSTR_GP6), KEL_ROM_PTR(&mcu_pin_objs[6])},
    {KEL_ROM_QSTR(KEL_QSTR_GP7), KEL_ROM_PTR(&mcu_pin_objs[7])},
    {KEL_ROM_QSTR(KEL_QSTR_GP8), KEL_ROM_PTR(&mcu_pin_objs[8])},
    {KEL_ROM_QSTR(KEL_QSTR_GP9), KEL_ROM_PTR(&mcu_pin_objs[9])},
    {KEL_ROM_QSTR(KEL_QSTR_GP10), KEL_ROM_PTR(&mcu_pin_objs[10])},
    {KEL_ROM_QSTR(KEL_QSTR_GP11), KEL_ROM_PTR(&mcu_pin_objs[11])},
    {KEL_ROM_QSTR(KEL_QSTR_GP12), KEL_ROM_PTR(&mcu_pin_objs[12])},
    {KEL_ROM_QSTR(KEL_QSTR_GP13), KEL_ROM_PTR(&mcu_pin_objs[13])},
    {KEL_ROM_QSTR(KEL_QSTR_GP14), KEL_ROM_PTR(&mcu_pin_objs[14])},
    {KEL_ROM_QSTR(KEL_QSTR_GP15), KEL_ROM_PTR(&mcu_pin_objs[15])},
    {KEL_ROM_QSTR(KEL_QSTR_GP16), KEL_ROM_PTR(&mcu_pin_objs[16])},
    {KEL_ROM_QSTR(KEL_QSTR_GP17), KEL_ROM_PTR(&mcu_pin_objs[17])},
    {KEL_ROM_QSTR(KEL_QSTR_GP18), KEL_ROM_PTR(&mcu_pin_objs[18])},
    {KEL_ROM_QSTR(KEL_QSTR_GP19), KEL_ROM_PTR(&mcu_pin_objs[19])},
    {KEL_ROM_QSTR(KEL_QSTR_GP20), KEL_ROM_PTR(&mcu_pin_objs[20])},
    {KEL_ROM_QSTR(KEL_QSTR_GP21), KEL_ROM_PTR(&mcu_pin_objs[21])},
    {KEL_ROM_QSTR(KEL_QSTR_GP22), KEL_ROM_PTR(&mcu_pin_objs[22])},
    {KEL_ROM_QSTR(KEL_QSTR_LED), KEL_ROM_PTR(&mcu_pin_objs[25])},
    {KEL_ROM_QSTR(KEL_QSTR_LED0), KEL_ROM_PTR(&mcu_pin_objs[25])},
    {KEL_ROM_QSTR(KEL_QSTR_GP26_A0), KEL_ROM_PTR(&mcu_pin_objs[26])},
    {KEL_ROM_QSTR(KEL_QSTR_GP26), KEL_ROM_PTR(&mcu_pin_objs[26])},
    {KEL_ROM_QSTR(KEL_QSTR_A0), KEL_ROM_PTR(&mcu_pin_objs[26])},
    {KEL_ROM_QSTR(KEL_QSTR_GP27_A1), KEL_ROM_PTR(&mcu_pin_objs[27])},
    {KEL_ROM_QSTR(KEL_QSTR_GP27), KEL_ROM_PTR(&mcu_pin_objs[27])},
    {KEL_ROM_QSTR(KEL_QSTR_A1), KEL_ROM_PTR(&mcu_pin_objs[27])},
    {KEL_ROM_QSTR(KEL_QSTR_GP28_A2), KEL_ROM_PTR(&mcu_pin_objs[28])},
    {KEL_ROM_QSTR(KEL_QSTR_GP28), KEL_ROM_PTR(&mcu_pin_objs[28])},
    {KEL_ROM_QSTR(KEL_QSTR_A2), KEL_ROM_PTR(&mcu_pin_objs[28])},
    {KEL_ROM_QSTR(KEL_QSTR_UART), KEL_ROM_PTR(&board_uart_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_UART0), KEL_ROM_PTR(&board_uart_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_PICO_SERIAL), KEL_ROM_PTR(&board_uart_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_PICO_SERIAL0), KEL_ROM_PTR(&board_uart_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_I2C0), KEL_ROM_PTR(&board_i2c0_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_PICO_I2C), KEL_ROM_PTR(&board_i2c0_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_PICO_I2C0), KEL_ROM_PTR(&board_i2c0_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_I2C1), KEL_ROM_PTR(&board_i2c1_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_PICO_I2C1), KEL_ROM_PTR(&board_i2c1_obj)},
    // Not a name of the board's own table: the SPI controller spi0, so that
    // programs can reach an SPI bus at all.
    {KEL_ROM_QSTR(KEL_QSTR_SPI), KEL_ROM_PTR(&board_spi_obj)},
};

} // namespace

// Wraps the table as the module's constant dictionary. Names are added or removed in the table
// above, and a new name also needs its KEL_QSTR_ identifier to exist.
KEL_DEFINE_CONST_DICT(board_module_globals, board_globals_table);
// The module object takes its globals from that dictionary, so the dictionary has to be defined
// first.
KEL_DEFINE_CONST_MODULE(kel_module_board, board_module_globals);
// Registers the module under the same identifier that the table gives as __name__; the two have to
// be changed together, or the module would report a name other than the one it is registered
// under.
KEL_REGISTER_MODULE(KEL_QSTR_board, kel_module_board, KEL_MODULE_NON_EXTENSIBLE);
