// The usb_hid module: which HID devices the board presents (chosen by the
// boot script), the boot device the host selected, and the device type.
#include "py/argcheck.h"
#include "py/exception.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-bindings/usb_hid/Device.h"
#include "shared-module/usb_hid/__init__.h"

namespace {

constexpr size_t kInterfaceNameMax = 126;

// The list is gathered and every argument checked before the one call that applies them, so a
// wrong item or boot_device raises with the earlier choice untouched.
kel_obj_t usb_hid_enable(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    enum { ARG_devices, ARG_boot_device };
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_devices, KEL_ARG_REQUIRED | KEL_ARG_OBJ, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_boot_device, KEL_ARG_INT, {.u_int = 0}},
    };
    kel_arg_val_t vals[2];
    kel_arg_parse_all(n_args, args, kw_args, 2, allowed, vals);
    // This array lives only as long as the call, and its fixed size is why the loop has to check
    // the count.
    kel_obj_t devices[USB_HID_MAX_DEVICES];
    size_t n = 0;
    kel_obj_iter_buf_t iter_buf;
    kel_obj_t iter = kel_getiter(vals[ARG_devices].u_obj, &iter_buf);
    kel_obj_t item;
    while ((item = kel_iternext(iter)) != KEL_OBJ_STOP_ITERATION) {
        kel_arg_validate_type(item, &usb_hid_device_type, KEL_QSTR_devices);
        // Tested before the store, so an item too many never lands past the array. The validation
        // inside always raises, since n + 1 is over the maximum, and this also ends an endless
        // iterator.
        if (n == USB_HID_MAX_DEVICES) {
            kel_arg_validate_length_max(n + 1, USB_HID_MAX_DEVICES, KEL_QSTR_devices);
        }
        devices[n++] = item;
    }
    // The range also makes the cast to uint8_t below lossless.
    kel_int_t boot_device =
        kel_arg_validate_int_range(vals[ARG_boot_device].u_int, 0, 2, KEL_QSTR_boot_device);
    common_hal_usb_hid_enable(n, devices, static_cast<uint8_t>(boot_device));
    return kel_const_none;
}

kel_obj_t usb_hid_disable(void) {
    // With a count of 0 there is no list to read, hence the null pointer. An empty sequence given
    // to enable, with the default boot_device, passes the same count and boot device.
    common_hal_usb_hid_enable(0, nullptr, 0);
    return kel_const_none;
}

kel_obj_t usb_hid_get_boot_device(void) {
    return KEL_OBJ_NEW_SMALL_INT(common_hal_usb_hid_get_boot_device());
}

kel_obj_t usb_hid_set_interface_name(kel_obj_t name) {
    kel_buffer_info_t buf;
    kel_get_buffer_raise(name, &buf, KEL_BUFFER_READ);
    // The limit counts bytes of the buffer, not characters, so a string with non-ASCII letters
    // reaches it with fewer than 126 characters. An empty name raises too.
    kel_arg_validate_length_range(buf.len, 1, kInterfaceNameMax, KEL_QSTR_interface_name);
    common_hal_usb_hid_set_interface_name(static_cast<const uint8_t *>(buf.buf), buf.len);
    return kel_const_none;
}

// `devices` changes with enable and with each VM run, so it is looked up here.
kel_obj_t usb_hid_getattr(kel_obj_t name) {
    qstr attr = KEL_OBJ_QSTR_VALUE(name);
    // devices has no entry in the globals table; one there would be found first and this branch
    // would not run.
    if (attr == KEL_QSTR_devices) {
        return common_hal_usb_hid_get_devices();
    }
    kel_raise_AttributeError_varg(
        KEL_ERROR_TEXT("module '%q' has no attribute '%q'"), (qstr)KEL_QSTR_usb_hid, attr);
}

// The minimum of 1 means that devices has to be given by position, while boot_device may also be
// given by name.
KEL_DEFINE_CONST_FUN_OBJ_KW(usb_hid_enable_obj, 1, usb_hid_enable);
KEL_DEFINE_CONST_FUN_OBJ_0(usb_hid_disable_obj, usb_hid_disable);
KEL_DEFINE_CONST_FUN_OBJ_0(usb_hid_get_boot_device_obj, usb_hid_get_boot_device);
KEL_DEFINE_CONST_FUN_OBJ_1(usb_hid_set_interface_name_obj, usb_hid_set_interface_name);
KEL_DEFINE_CONST_FUN_OBJ_1(usb_hid_getattr_obj, usb_hid_getattr);

constexpr kel_rom_map_elem_t usb_hid_module_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_usb_hid)},
    {KEL_ROM_QSTR(KEL_QSTR___getattr__), KEL_ROM_PTR(&usb_hid_getattr_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_Device), KEL_ROM_PTR(&usb_hid_device_type)},
    {KEL_ROM_QSTR(KEL_QSTR_enable), KEL_ROM_PTR(&usb_hid_enable_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_disable), KEL_ROM_PTR(&usb_hid_disable_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_get_boot_device), KEL_ROM_PTR(&usb_hid_get_boot_device_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_set_interface_name), KEL_ROM_PTR(&usb_hid_set_interface_name_obj)},
};

} // namespace

KEL_DEFINE_CONST_DICT(kel_module_usb_hid_globals, usb_hid_module_globals_table);
KEL_DEFINE_CONST_MODULE(kel_module_usb_hid, kel_module_usb_hid_globals);
KEL_REGISTER_MODULE(KEL_QSTR_usb_hid, kel_module_usb_hid, KEL_MODULE_NON_EXTENSIBLE);
