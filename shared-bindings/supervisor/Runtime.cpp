// supervisor.runtime: the run-time status of the board (USB and console
// state, run reason, auto-reload, status LED brightness, primary display).
#include "py/argcheck.h"
#include "py/exception.h"
#include "py/runtime.h"
#include "shared-bindings/supervisor/RunReason.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/status_led.h"

// USB configured by a host and not suspended (the USB stack supplies it).
__attribute__((weak)) bool usb_connected(void) {
    return false;
}

// The primary display (the display slots supply them; none on a board without one).
__attribute__((weak)) kel_obj_t common_hal_supervisor_runtime_get_display(void) {
    return kel_const_none;
}
// True when value (a display in the slot, or None) was accepted.
__attribute__((weak)) bool common_hal_supervisor_runtime_set_display(kel_obj_t value) {
    return value == kel_const_none;
}

namespace {

kel_obj_t runtime_load(qstr attr) {
    switch (attr) {
        case KEL_QSTR_usb_connected:
            return KEL_OBJ_NEW_BOOL(usb_connected());
        case KEL_QSTR_serial_connected:
            return KEL_OBJ_NEW_BOOL(serial_connected());
        case KEL_QSTR_serial_bytes_available:
            return kel_obj_new_int_from_uint(serial_bytes_available());
        case KEL_QSTR_run_reason:
            return supervisor_run_reason_member(supervisor_get_run_reason());
        case KEL_QSTR_safe_mode_reason:
            kel_raise_NotImplementedError(KEL_ERROR_TEXT("safe_mode_reason is not available on this board"));
        case KEL_QSTR_autoreload:
            return KEL_OBJ_NEW_BOOL(autoreload_is_enabled());
        case KEL_QSTR_ble_workflow:
            return kel_const_false;
        case KEL_QSTR_rgb_status_brightness:
            return KEL_OBJ_NEW_SMALL_INT(get_status_brightness());
        case KEL_QSTR_display:
            return common_hal_supervisor_runtime_get_display();
        default:
            return KEL_OBJ_NULL;
    }
}

// True when attr is a writable property (value stored).
bool runtime_store(qstr attr, kel_obj_t value) {
    switch (attr) {
        case KEL_QSTR_autoreload:
            if (kel_obj_is_true(value)) {
                autoreload_enable();
            } else {
                autoreload_disable();
            }
            return true;
        case KEL_QSTR_ble_workflow:
            kel_raise_NotImplementedError(KEL_ERROR_TEXT("BLE is not available on this board"));
        case KEL_QSTR_rgb_status_brightness: {
            kel_int_t level = kel_arg_validate_int_range(kel_obj_get_int(value), 0, 255, KEL_QSTR_brightness);
            set_status_brightness((uint8_t)level);
            return true;
        }
        case KEL_QSTR_display:
            if (!common_hal_supervisor_runtime_set_display(value)) {
                kel_raise_TypeError_varg(KEL_ERROR_TEXT("%q must be of type %q or %q, not %q"),
                    (qstr)KEL_QSTR_Display, (qstr)KEL_QSTR_AnyDisplay, (qstr)KEL_QSTR_None,
                    kel_obj_get_type_qstr(value));
            }
            return true;
        default:
            return false;
    }
}

void runtime_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    (void)self_in;
    if (dest[0] == KEL_OBJ_NULL) {
        dest[0] = runtime_load(attr);
    } else if (dest[0] == KEL_OBJ_SENTINEL && dest[1] != KEL_OBJ_NULL && runtime_store(attr, dest[1])) {
        dest[0] = KEL_OBJ_NULL;
    }
}

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(supervisor_runtime_type, KEL_QSTR_Runtime, KEL_TYPE_FLAG_NONE, attr, runtime_attr);

extern const kel_obj_base_t supervisor_runtime_obj;
const kel_obj_base_t supervisor_runtime_obj = {&supervisor_runtime_type};
