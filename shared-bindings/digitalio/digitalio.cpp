// The digitalio module: DigitalInOut and its enumerations.
#include "py/map.h"
#include "py/objmodule.h"
#include "shared-bindings/digitalio/DigitalInOut.h"

namespace {

// Publishes DigitalInOut together with the Direction, DriveMode and Pull types that its methods
// and properties work with. The table feeds a constant dictionary, the dictionary feeds the module
// object, and that object is registered under the name digitalio.
const kel_rom_map_elem_t digitalio_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_digitalio)},
    {KEL_ROM_QSTR(KEL_QSTR_DigitalInOut), KEL_ROM_PTR(&digitalio_digitalinout_type)},
    {KEL_ROM_QSTR(KEL_QSTR_Direction), KEL_ROM_PTR(&digitalio_direction_type)},
    {KEL_ROM_QSTR(KEL_QSTR_DriveMode), KEL_ROM_PTR(&digitalio_drive_mode_type)},
    {KEL_ROM_QSTR(KEL_QSTR_Pull), KEL_ROM_PTR(&digitalio_pull_type)},
};

} // namespace

KEL_DEFINE_CONST_DICT(digitalio_module_globals, digitalio_globals_table);
KEL_DEFINE_CONST_MODULE(kel_module_digitalio, digitalio_module_globals);
KEL_REGISTER_MODULE(KEL_QSTR_digitalio, kel_module_digitalio, KEL_MODULE_NON_EXTENSIBLE);
