// microcontroller.ResetReason (why the processor last reset) and
// microcontroller.RunMode (what on_next_reset may ask for).
#include "shared-bindings/microcontroller/ResetReason.h"

#include "py/map.h"
#include "shared-bindings/microcontroller/Processor.h"

namespace {

// Builds two enumerations entirely from constant tables. For each one, an array of value objects
// carries the type, number and name, and a locals table maps the same names to pointers into that
// array. The type definitions at the end tie each locals dictionary to its type. A new member
// therefore needs a value in the C enum and a row in both tables.
const orrery_enum_obj_t reasons[] = {
    {{&mcu_reset_reason_type}, RESET_REASON_POWER_ON, KEL_QSTR_POWER_ON},
    {{&mcu_reset_reason_type}, RESET_REASON_BROWNOUT, KEL_QSTR_BROWNOUT},
    {{&mcu_reset_reason_type}, RESET_REASON_SOFTWARE, KEL_QSTR_SOFTWARE},
    {{&mcu_reset_reason_type}, RESET_REASON_DEEP_SLEEP_ALARM, KEL_QSTR_DEEP_SLEEP_ALARM},
    {{&mcu_reset_reason_type}, RESET_REASON_RESET_PIN, KEL_QSTR_RESET_PIN},
    {{&mcu_reset_reason_type}, RESET_REASON_WATCHDOG, KEL_QSTR_WATCHDOG},
    {{&mcu_reset_reason_type}, RESET_REASON_UNKNOWN, KEL_QSTR_UNKNOWN},
    {{&mcu_reset_reason_type}, RESET_REASON_RESCUE_DEBUG, KEL_QSTR_RESCUE_DEBUG},
};

// Rows refer to reasons by position, so the two orders must agree: WATCHDOG points at reasons[5],
// the row built from RESET_REASON_WATCHDOG. Inserting a row in the middle of reasons shifts the
// later indexes.
const kel_rom_map_elem_t reason_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_POWER_ON), KEL_ROM_PTR(&reasons[0])},
    {KEL_ROM_QSTR(KEL_QSTR_BROWNOUT), KEL_ROM_PTR(&reasons[1])},
    {KEL_ROM_QSTR(KEL_QSTR_SOFTWARE), KEL_ROM_PTR(&reasons[2])},
    {KEL_ROM_QSTR(KEL_QSTR_DEEP_SLEEP_ALARM), KEL_ROM_PTR(&reasons[3])},
    {KEL_ROM_QSTR(KEL_QSTR_RESET_PIN), KEL_ROM_PTR(&reasons[4])},
    {KEL_ROM_QSTR(KEL_QSTR_WATCHDOG), KEL_ROM_PTR(&reasons[5])},
    {KEL_ROM_QSTR(KEL_QSTR_UNKNOWN), KEL_ROM_PTR(&reasons[6])},
    {KEL_ROM_QSTR(KEL_QSTR_RESCUE_DEBUG), KEL_ROM_PTR(&reasons[7])},
};
KEL_DEFINE_CONST_DICT(reason_locals, reason_locals_table);

const orrery_enum_obj_t run_modes[] = {
    {{&mcu_run_mode_type}, RUNMODE_UF2, KEL_QSTR_UF2},
    {{&mcu_run_mode_type}, RUNMODE_NORMAL, KEL_QSTR_NORMAL},
    {{&mcu_run_mode_type}, RUNMODE_SAFE_MODE, KEL_QSTR_SAFE_MODE},
    {{&mcu_run_mode_type}, RUNMODE_BOOTLOADER, KEL_QSTR_BOOTLOADER},
};

// Tied to run_modes by position in the same way: SAFE_MODE must stay at run_modes[2].
const kel_rom_map_elem_t run_mode_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_UF2), KEL_ROM_PTR(&run_modes[0])},
    {KEL_ROM_QSTR(KEL_QSTR_NORMAL), KEL_ROM_PTR(&run_modes[1])},
    {KEL_ROM_QSTR(KEL_QSTR_SAFE_MODE), KEL_ROM_PTR(&run_modes[2])},
    {KEL_ROM_QSTR(KEL_QSTR_BOOTLOADER), KEL_ROM_PTR(&run_modes[3])},
};
KEL_DEFINE_CONST_DICT(run_mode_locals, run_mode_locals_table);

} // namespace

ORRERY_DEFINE_ENUM_TYPE(mcu_reset_reason_type, KEL_QSTR_microcontroller, KEL_QSTR_ResetReason, reason_locals);
ORRERY_DEFINE_ENUM_TYPE(mcu_run_mode_type, KEL_QSTR_microcontroller, KEL_QSTR_RunMode, run_mode_locals);
