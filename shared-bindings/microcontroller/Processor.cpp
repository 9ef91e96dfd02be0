// microcontroller.Processor: read-only properties frequency, reset_reason,
// temperature, uid and voltage.
#include "shared-bindings/microcontroller/Processor.h"

#include "port/board_hooks.h"
#include "py/objarray.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/ResetReason.h"

namespace {

// Answers attribute reads on the processor object by asking the board layer afresh at each read;
// nothing is cached here. processor_attr, the type's attr slot, lets only loads through and hands
// the name to processor_load, which wraps the raw number, reason or id bytes in an object.
kel_obj_t processor_load(qstr attr) {
    switch (attr) {
        case KEL_QSTR_frequency:
            return kel_obj_new_int_from_uint(common_hal_mcu_processor_get_frequency());
        case KEL_QSTR_reset_reason:
            return orrery_enum_find(&mcu_reset_reason_type, common_hal_mcu_processor_get_reset_reason());
        case KEL_QSTR_temperature:
            return kel_obj_new_float(common_hal_mcu_processor_get_temperature());
        case KEL_QSTR_uid: {
            uint8_t raw[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH];
            common_hal_mcu_processor_get_uid(raw);
            return kel_obj_new_bytearray(sizeof raw, raw);
        }
        case KEL_QSTR_voltage:
            return kel_obj_new_float(common_hal_mcu_processor_get_voltage());
        default:
            return KEL_OBJ_NULL;
    }
}

void processor_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    (void)self_in;
    // A null dest[0] marks a load. Stores and deletes leave dest untouched, which keeps the
    // properties read-only, and an unknown name leaves it null.
    if (dest[0] == KEL_OBJ_NULL) {
        dest[0] = processor_load(attr);
    }
}

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(mcu_processor_type, KEL_QSTR_Processor, KEL_TYPE_FLAG_NONE, attr, processor_attr);

const kel_obj_base_t common_hal_mcu_processor_obj = {&mcu_processor_type};
