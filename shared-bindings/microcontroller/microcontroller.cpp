// The microcontroller module: pins, the processor, delays, interrupt control,
// reset and the non-volatile memory.
#include "shared-bindings/microcontroller/microcontroller.h"

#include "py/argcheck.h"
#include "py/exception.h"
#include "py/map.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/microcontroller/Processor.h"
#include "shared-bindings/nvm/ByteArray.h"
#include "supervisor/shared/critical_section.h"

namespace {

// Wraps the board layer's delay, interrupt and reset operations as script functions and gathers
// them in the module's table. Each wrapper converts or checks its argument if it has one, makes
// one board call and, unless that call resets the processor, returns None. No state is kept here,
// so the interrupt calls pass straight through without counting. The table also publishes objects
// and types built elsewhere, such as the processor, the non-volatile bytes and the pins.
kel_obj_t mcu_delay_us(kel_obj_t us) {
    common_hal_mcu_delay_us((uint32_t)kel_obj_get_int(us));
    return kel_const_none;
}

kel_obj_t mcu_disable_interrupts(void) {
    common_hal_mcu_disable_interrupts();
    return kel_const_none;
}

kel_obj_t mcu_enable_interrupts(void) {
    common_hal_mcu_enable_interrupts();
    return kel_const_none;
}

kel_obj_t mcu_on_next_reset(kel_obj_t run_mode) {
    // This check has to come before the cast below, which reads value on the assumption that the
    // object is an enumeration member. A plain integer is not accepted in place of a RunMode.
    if (!orrery_enum_is(&mcu_run_mode_type, run_mode)) {
        kel_arg_error_invalid(KEL_QSTR_run_mode);
    }
    common_hal_mcu_on_next_reset((mcu_run_mode_t)KEL_OBJ_TO_PTR<const orrery_enum_obj_t>(run_mode)->value);
    return kel_const_none;
}

// No return statement is needed, since common_hal_mcu_reset is declared noreturn; the return type
// only fits the function object.
kel_obj_t mcu_reset(void) {
    common_hal_mcu_reset();
}

KEL_DEFINE_CONST_FUN_OBJ_1(mcu_delay_us_obj, mcu_delay_us);
KEL_DEFINE_CONST_FUN_OBJ_0(mcu_disable_interrupts_obj, mcu_disable_interrupts);
KEL_DEFINE_CONST_FUN_OBJ_0(mcu_enable_interrupts_obj, mcu_enable_interrupts);
KEL_DEFINE_CONST_FUN_OBJ_1(mcu_on_next_reset_obj, mcu_on_next_reset);
KEL_DEFINE_CONST_FUN_OBJ_0(mcu_reset_obj, mcu_reset);

// cpu and nvm are the instances, Processor is the type; Pin is a type while pin is the module of
// pins.
const kel_rom_map_elem_t mcu_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_microcontroller)},
    {KEL_ROM_QSTR(KEL_QSTR_cpu), KEL_ROM_PTR(&common_hal_mcu_processor_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_delay_us), KEL_ROM_PTR(&mcu_delay_us_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_disable_interrupts), KEL_ROM_PTR(&mcu_disable_interrupts_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_enable_interrupts), KEL_ROM_PTR(&mcu_enable_interrupts_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_on_next_reset), KEL_ROM_PTR(&mcu_on_next_reset_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_reset), KEL_ROM_PTR(&mcu_reset_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_nvm), KEL_ROM_PTR(&common_hal_nvm_bytearray_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_watchdog), kel_const_none},
    {KEL_ROM_QSTR(KEL_QSTR_ResetReason), KEL_ROM_PTR(&mcu_reset_reason_type)},
    {KEL_ROM_QSTR(KEL_QSTR_RunMode), KEL_ROM_PTR(&mcu_run_mode_type)},
    {KEL_ROM_QSTR(KEL_QSTR_Pin), KEL_ROM_PTR(&mcu_pin_type)},
    {KEL_ROM_QSTR(KEL_QSTR_pin), KEL_ROM_PTR(&mcu_pin_module)},
    {KEL_ROM_QSTR(KEL_QSTR_Processor), KEL_ROM_PTR(&mcu_processor_type)},
};

} // namespace

KEL_DEFINE_CONST_DICT(mcu_module_globals, mcu_globals_table);
KEL_DEFINE_CONST_MODULE(kel_module_microcontroller, mcu_module_globals);
KEL_REGISTER_MODULE(KEL_QSTR_microcontroller, kel_module_microcontroller, KEL_MODULE_NON_EXTENSIBLE);
