// The supervisor module: reload, the next code file, the time in
// milliseconds, the previous traceback, settings, and the runtime and
// status-line objects.
#include <string.h>

#include "py/argcheck.h"
#include "py/exception.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/supervisor/RunReason.h"
#include "supervisor/shared/next_code.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/tick.h"

// Exposes the board's control functions to Python. Most functions here check and convert their
// arguments and then hand over to the supervisor's own code for reloading, ticks, settings or the
// next code file. Choosing the next code file is the longest path: the names are converted, looked
// up through the os module, combined with the option bits and only then stored. The runtime and
// status-line objects are defined elsewhere and are merely placed in the module table, which is
// why they are declared first.
extern const kel_obj_base_t supervisor_runtime_obj;
extern const kel_obj_base_t supervisor_status_bar_obj;

// Restarts the display terminal at the given size (the display console supplies it).
__attribute__((weak)) void supervisor_reset_terminal(kel_int_t x_pixels, kel_int_t y_pixels) {
    (void)x_pixels;
    (void)y_pixels;
}

namespace {

// The reason given here is the value behind RunReason.SUPERVISOR_RELOAD.
kel_obj_t supervisor_reload(void) {
    reload_initiate(RUN_REASON_SUPERVISOR_RELOAD);
    return kel_const_none;
}

// Milliseconds since boot plus 0x1FFF0000, modulo 2^29: starts 65.536 s
// before its wrap-around.
kel_obj_t supervisor_ticks_ms(void) {
    // At 0 ms the result is 536805376; at 65536 ms the sum is exactly 2^29 and the mask gives 0.
    // Code that compares two readings therefore has to take differences modulo 2^29. The sum is 64
    // bits wide, and the masked result fits a small integer.
    uint64_t ms = supervisor_ticks_ms64() + 0x1FFF0000u;
    return KEL_OBJ_NEW_SMALL_INT((kel_int_t)(ms & ((1u << 29) - 1)));
}

kel_obj_t supervisor_get_previous_traceback(void) {
    const char *text = prev_traceback_string;
    // No stored text and an empty text both count as no traceback.
    if (text == nullptr || text[0] == '\0') {
        return kel_const_none;
    }
    // A str over the text itself, which lives outside the heap until the
    // next run that ends with an exception.
    kel_obj_str_t *o = static_cast<kel_obj_str_t *>(m_malloc(sizeof(kel_obj_str_t)));
    o->base.type = &kel_type_str;
    o->hash = 0;
    o->len = strlen(text);
    // Only the str header is allocated; the characters are not copied, and the length was measured
    // once above.
    o->data = reinterpret_cast<const byte *>(text);
    return KEL_OBJ_FROM_PTR(o);
}

kel_obj_t supervisor_get_setting(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    enum { ARG_key, ARG_default };
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_key, KEL_ARG_REQUIRED | KEL_ARG_OBJ, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_default, KEL_ARG_OBJ, {.u_obj = kel_const_none}},
    };
    kel_arg_val_t vals[2];
    kel_arg_parse_all(n_args, args, kw_args, 2, allowed, vals);
    const char *key = kel_obj_str_get_str(vals[ARG_key].u_obj);
    kel_obj_t value;
    // A settings file that cannot be opened is treated like a missing key, so both give the
    // caller's default, or None without one. Other results mean that the key was found but its
    // value could not be used, or some other failure, and raise an error naming the value.
    switch (settings_get_obj(key, &value)) {
        case SETTINGS_OK:
            return value;
        case SETTINGS_ERR_OPEN:
        case SETTINGS_ERR_NOT_FOUND:
            return vals[ARG_default].u_obj;
        default:
            kel_arg_error_invalid(KEL_QSTR_value);
    }
}

// A str argument, None as the empty text, or TypeError naming the argument.
const char *str_or_none(kel_obj_t value, qstr arg_name) {
    // None comes back as a null pointer, not as an empty string. The caller below turns it into ""
    // for the file name, but keeps the null for the directory to mean that none was given.
    if (value == kel_const_none) {
        return nullptr;
    }
    if (!kel_obj_is_str(value)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name,
            (qstr)KEL_QSTR_str, (qstr)KEL_QSTR_None, kel_obj_get_type_qstr(value));
    }
    return kel_obj_str_get_str(value);
}

// Whether path names something, by a stat through the file system that
// catches every error. The empty path is the current directory.
bool path_exists(const char *path) {
    if (path[0] == '\0') {
        return true;
    }
    nlr_buf_t nlr;
    // The import of os and the stat both run under this handler, so a failure in either one makes
    // the path count as missing. On success the handler is popped before the return, since it
    // lives in this stack frame.
    if (nlr_push(&nlr) == 0) {
        kel_obj_t os = kel_import_name(KEL_QSTR_os, kel_const_none, KEL_OBJ_NEW_SMALL_INT(0));
        kel_call_function_1(kel_load_attr(os, KEL_QSTR_stat), kel_obj_new_str(path, strlen(path)));
        nlr_pop();
        return true;
    }
    return false;
}

// Nothing is stored until the arguments have passed their checks, so a bad name or directory
// leaves the earlier choice in place.
kel_obj_t supervisor_set_next_code_file(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    enum {
        ARG_filename,
        ARG_working_directory,
        ARG_reload_on_success,
        ARG_reload_on_error,
        ARG_sticky_on_success,
        ARG_sticky_on_error,
        ARG_sticky_on_reload
    };
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_filename, KEL_ARG_REQUIRED | KEL_ARG_OBJ, {.u_obj = kel_const_none}},
        {KEL_QSTR_working_directory, KEL_ARG_KW_ONLY | KEL_ARG_OBJ, {.u_obj = kel_const_none}},
        {KEL_QSTR_reload_on_success, KEL_ARG_KW_ONLY | KEL_ARG_BOOL, {.u_bool = false}},
        {KEL_QSTR_reload_on_error, KEL_ARG_KW_ONLY | KEL_ARG_BOOL, {.u_bool = false}},
        {KEL_QSTR_sticky_on_success, KEL_ARG_KW_ONLY | KEL_ARG_BOOL, {.u_bool = false}},
        {KEL_QSTR_sticky_on_error, KEL_ARG_KW_ONLY | KEL_ARG_BOOL, {.u_bool = false}},
        {KEL_QSTR_sticky_on_reload, KEL_ARG_KW_ONLY | KEL_ARG_BOOL, {.u_bool = false}},
    };
    kel_arg_val_t vals[7];
    kel_arg_parse_all(n_args, args, kw_args, 7, allowed, vals);
    const char *filename = str_or_none(vals[ARG_filename].u_obj, KEL_QSTR_filename);
    const char *directory = str_or_none(vals[ARG_working_directory].u_obj, KEL_QSTR_working_directory);
    // None becomes the empty name, which path_exists accepts, so it reaches
    // supervisor_set_next_code without a file lookup.
    if (filename == nullptr) {
        filename = "";
    }
    // The name is looked up as given and is not joined to working_directory.
    if (!path_exists(filename)) {
        kel_raise_ValueError(KEL_ERROR_TEXT("File not found"));
    }
    if (directory != nullptr && !path_exists(directory)) {
        kel_arg_error_invalid(KEL_QSTR_working_directory);
    }
    // Each true flag adds its own bit: reload_on_success with sticky_on_error sets two bits, and
    // no flags give 0.
    uint8_t options = (vals[ARG_reload_on_success].u_bool ? SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS : 0) |
        (vals[ARG_reload_on_error].u_bool ? SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR : 0) |
        (vals[ARG_sticky_on_success].u_bool ? SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS : 0) |
        (vals[ARG_sticky_on_error].u_bool ? SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR : 0) |
        (vals[ARG_sticky_on_reload].u_bool ? SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD : 0);
    // A false result is reported as a failed allocation. The size is worked out again for the
    // message: "main.py" adds 8 bytes with its terminator to the structure, a directory "/app"
    // adds 5 more, and a null directory adds none.
    if (!supervisor_set_next_code(filename, directory, options)) {
        size_t size = sizeof(supervisor_next_code_info_t) + strlen(filename) + 1 +
            (directory != nullptr ? strlen(directory) + 1 : 0);
        m_malloc_fail(size);
    }
    return kel_const_none;
}

// Both sizes have to convert to integers, or a TypeError is raised before the terminal is touched.
kel_obj_t supervisor_reset_terminal_fun(kel_obj_t x_pixels, kel_obj_t y_pixels) {
    supervisor_reset_terminal(kel_obj_get_int(x_pixels), kel_obj_get_int(y_pixels));
    return kel_const_none;
}

// Raises whatever it is given; the arguments are not looked at.
kel_obj_t supervisor_set_usb_identification(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    (void)n_args;
    (void)args;
    (void)kw_args;
    kel_raise_NotImplementedError(KEL_ERROR_TEXT("USB identification cannot be changed on this board"));
}

KEL_DEFINE_CONST_FUN_OBJ_0(supervisor_reload_obj, supervisor_reload);
KEL_DEFINE_CONST_FUN_OBJ_0(supervisor_ticks_ms_obj, supervisor_ticks_ms);
KEL_DEFINE_CONST_FUN_OBJ_0(supervisor_get_previous_traceback_obj, supervisor_get_previous_traceback);
// With a minimum of 0, the check for required arguments falls to kel_arg_parse_all inside the
// function, so key can also be given by keyword.
KEL_DEFINE_CONST_FUN_OBJ_KW(supervisor_get_setting_obj, 0, supervisor_get_setting);
KEL_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_next_code_file_obj, 0, supervisor_set_next_code_file);
KEL_DEFINE_CONST_FUN_OBJ_2(supervisor_reset_terminal_obj, supervisor_reset_terminal_fun);
KEL_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_usb_identification_obj, 0, supervisor_set_usb_identification);

// SafeModeReason is bound to None, so the name can be looked up in the module but has no members.
constexpr kel_rom_map_elem_t supervisor_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_supervisor)},
    {KEL_ROM_QSTR(KEL_QSTR_runtime), KEL_ROM_PTR(&supervisor_runtime_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_reload), KEL_ROM_PTR(&supervisor_reload_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_RunReason), KEL_ROM_PTR(&supervisor_run_reason_type)},
    {KEL_ROM_QSTR(KEL_QSTR_SafeModeReason), kel_const_none},
    {KEL_ROM_QSTR(KEL_QSTR_set_next_code_file), KEL_ROM_PTR(&supervisor_set_next_code_file_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_ticks_ms), KEL_ROM_PTR(&supervisor_ticks_ms_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_get_previous_traceback), KEL_ROM_PTR(&supervisor_get_previous_traceback_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_get_setting), KEL_ROM_PTR(&supervisor_get_setting_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_reset_terminal), KEL_ROM_PTR(&supervisor_reset_terminal_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_set_usb_identification), KEL_ROM_PTR(&supervisor_set_usb_identification_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_status_bar), KEL_ROM_PTR(&supervisor_status_bar_obj)},
};

} // namespace

KEL_DEFINE_CONST_DICT(kel_module_supervisor_globals, supervisor_globals_table);

KEL_DEFINE_CONST_MODULE(kel_module_supervisor, kel_module_supervisor_globals);

KEL_REGISTER_MODULE(KEL_QSTR_supervisor, kel_module_supervisor, KEL_MODULE_NON_EXTENSIBLE);
