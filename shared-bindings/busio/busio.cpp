// The busio module: the I2C, SPI and UART bus types.
#include "py/map.h"
#include "py/objmodule.h"
#include "shared-bindings/busio/I2C.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/busio/UART.h"

namespace {

// Publishes the I2C, SPI and UART types under the name busio: the table maps each name to its type
// object, a constant dictionary wraps the table, and the module built on that dictionary is
// registered for import.
const kel_rom_map_elem_t busio_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_busio)},
    {KEL_ROM_QSTR(KEL_QSTR_I2C), KEL_ROM_PTR(&busio_i2c_type)},
    {KEL_ROM_QSTR(KEL_QSTR_SPI), KEL_ROM_PTR(&busio_spi_type)},
    {KEL_ROM_QSTR(KEL_QSTR_UART), KEL_ROM_PTR(&busio_uart_type)},
};

} // namespace

KEL_DEFINE_CONST_DICT(busio_module_globals, busio_globals_table);
KEL_DEFINE_CONST_MODULE(kel_module_busio, busio_module_globals);
KEL_REGISTER_MODULE(KEL_QSTR_busio, kel_module_busio, KEL_MODULE_NON_EXTENSIBLE);
