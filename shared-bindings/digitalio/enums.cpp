// digitalio.Direction {INPUT, OUTPUT}, digitalio.DriveMode {PUSH_PULL,
// OPEN_DRAIN}, digitalio.Pull {UP, DOWN} (no pull is None).
#include "shared-bindings/digitalio/enums.h"

#include "py/map.h"

namespace {

// Defines the constant member objects of three enumerations and the types that hold them. Each
// member carries its type, the number used by the board layer and its name; a table maps names to
// members, and the type definition takes the resulting dictionary. Members point at types defined
// further down, which works because enums.h declares those types first.
const orrery_enum_obj_t directions[] = {
    {{&digitalio_direction_type}, DIRECTION_INPUT, KEL_QSTR_INPUT},
    {{&digitalio_direction_type}, DIRECTION_OUTPUT, KEL_QSTR_OUTPUT},
};
const kel_rom_map_elem_t direction_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_INPUT), KEL_ROM_PTR(&directions[0])},
    {KEL_ROM_QSTR(KEL_QSTR_OUTPUT), KEL_ROM_PTR(&directions[1])},
};
KEL_DEFINE_CONST_DICT(direction_locals, direction_locals_table);

const orrery_enum_obj_t drive_modes[] = {
    {{&digitalio_drive_mode_type}, DRIVE_MODE_PUSH_PULL, KEL_QSTR_PUSH_PULL},
    {{&digitalio_drive_mode_type}, DRIVE_MODE_OPEN_DRAIN, KEL_QSTR_OPEN_DRAIN},
};
const kel_rom_map_elem_t drive_mode_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_PUSH_PULL), KEL_ROM_PTR(&drive_modes[0])},
    {KEL_ROM_QSTR(KEL_QSTR_OPEN_DRAIN), KEL_ROM_PTR(&drive_modes[1])},
};
KEL_DEFINE_CONST_DICT(drive_mode_locals, drive_mode_locals_table);

// PULL_NONE has no entry, so an index is one less than the value: pulls[0] holds PULL_UP, which is
// 1.
const orrery_enum_obj_t pulls[] = {
    {{&digitalio_pull_type}, PULL_UP, KEL_QSTR_UP},
    {{&digitalio_pull_type}, PULL_DOWN, KEL_QSTR_DOWN},
};
const kel_rom_map_elem_t pull_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_UP), KEL_ROM_PTR(&pulls[0])},
    {KEL_ROM_QSTR(KEL_QSTR_DOWN), KEL_ROM_PTR(&pulls[1])},
};
KEL_DEFINE_CONST_DICT(pull_locals, pull_locals_table);

} // namespace

ORRERY_DEFINE_ENUM_TYPE(digitalio_direction_type, KEL_QSTR_digitalio, KEL_QSTR_Direction, direction_locals);
ORRERY_DEFINE_ENUM_TYPE(digitalio_drive_mode_type, KEL_QSTR_digitalio, KEL_QSTR_DriveMode, drive_mode_locals);
ORRERY_DEFINE_ENUM_TYPE(digitalio_pull_type, KEL_QSTR_digitalio, KEL_QSTR_Pull, pull_locals);
