// The usb_cdc module: which USB serial channels the device offers (set by the
// boot script, fixed when USB starts) and the Serial objects of this start.
#include "py/argcheck.h"
#include "py/exception.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "port/supervisor/usb.h"
#include "shared-bindings/usb_cdc/Serial.h"
#include "supervisor/shared/serial.h"

namespace {

// The getters return null for a channel that was not enabled at start. Turning that into None here
// lets a script test usb_cdc.data against None.
kel_obj_t serial_or_none(usb_cdc_serial_obj_t *serial) {
    return serial == nullptr ? kel_const_none : KEL_OBJ_FROM_PTR(serial);
}

// Each call sets both channels, since an argument left out takes its default: enable(data=True)
// also turns the console on, and a plain enable() asks for the console without data.
kel_obj_t usb_cdc_enable(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    enum { ARG_console, ARG_data };
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_console, KEL_ARG_BOOL | KEL_ARG_KW_ONLY, {.u_bool = true}},
        {KEL_QSTR_data, KEL_ARG_BOOL | KEL_ARG_KW_ONLY, {.u_bool = false}},
    };
    kel_arg_val_t vals[2];
    kel_arg_parse_all(n_args, args, kw_args, 2, allowed, vals);
    // This board never refuses a combination.
    usb_cdc_set_enabled(vals[ARG_console].u_bool, vals[ARG_data].u_bool);
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_KW(usb_cdc_enable_obj, 0, usb_cdc_enable);

kel_obj_t usb_cdc_disable(void) {
    // The same request as enable(console=False), because data defaults to false there.
    usb_cdc_set_enabled(false, false);
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_0(usb_cdc_disable_obj, usb_cdc_disable);

// `console` and `data` are the objects made at USB start.
kel_obj_t usb_cdc_getattr(kel_obj_t name_in) {
    // Reached for names that the globals table lacks, so console and data must stay out of that
    // table or this look-up would be bypassed.
    qstr name = KEL_OBJ_QSTR_VALUE(name_in);
    if (name == KEL_QSTR_console) {
        return serial_or_none(usb_cdc_serial_get_console());
    }
    if (name == KEL_QSTR_data) {
        return serial_or_none(usb_cdc_serial_get_data());
    }
    kel_raise_AttributeError_varg(
        KEL_ERROR_TEXT("module '%q' has no attribute '%q'"), (qstr)KEL_QSTR_usb_cdc, name);
}
KEL_DEFINE_CONST_FUN_OBJ_1(usb_cdc_getattr_obj, usb_cdc_getattr);

// console and data have no entry here: the table is constant, while their objects are made at run
// time and may be absent, so usb_cdc_getattr answers for them.
const kel_rom_map_elem_t usb_cdc_module_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_usb_cdc)},
    {KEL_ROM_QSTR(KEL_QSTR___getattr__), KEL_ROM_PTR(&usb_cdc_getattr_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_enable), KEL_ROM_PTR(&usb_cdc_enable_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_disable), KEL_ROM_PTR(&usb_cdc_disable_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_Serial), KEL_ROM_PTR(&usb_cdc_serial_type)},
};

} // namespace

KEL_DEFINE_CONST_DICT(usb_cdc_module_globals, usb_cdc_module_globals_table);
KEL_DEFINE_CONST_MODULE(kel_module_usb_cdc, usb_cdc_module_globals);
KEL_REGISTER_MODULE(KEL_QSTR_usb_cdc, kel_module_usb_cdc, KEL_MODULE_NON_EXTENSIBLE);
