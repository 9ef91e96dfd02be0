// The traceback module: print_exception and format_exception, which print an
// exception with its traceback under the caller's limit, traceback and chain
// options and leave the exception as it was.
#include "py/argcheck.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/vstr.h"

namespace {

enum { ARG_exc, ARG_value, ARG_tb, ARG_limit, ARG_file, ARG_chain };

// value and tb have no default: leaving them out (null) differs from None.
const kel_arg_t traceback_args[] = {
    {KEL_QSTR_, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_obj = KEL_OBJ_NULL}},
    {KEL_QSTR_value, KEL_ARG_OBJ, {.u_obj = KEL_OBJ_NULL}},
    {KEL_QSTR_tb, KEL_ARG_OBJ, {.u_obj = KEL_OBJ_NULL}},
    {KEL_QSTR_limit, KEL_ARG_OBJ, {.u_obj = kel_const_none}},
    {KEL_QSTR_file, KEL_ARG_OBJ, {.u_obj = kel_const_none}},
    {KEL_QSTR_chain, KEL_ARG_BOOL, {.u_bool = true}},
};

// The routine both functions share: print (given) receives the text; with
// print null the file argument or the console does.
void traceback_exception_common(
    bool is_print, const kel_print_t *print, size_t n_args, const kel_obj_t *pos_args, kel_map_t *kw_args) {
    if (n_args < 1) {
        kel_raise_TypeError(KEL_ERROR_TEXT("missing exc argument"));
    }
    kel_arg_val_t args[6];
    args[ARG_exc].u_obj = pos_args[0]; // positional only
    kel_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 5, traceback_args + 1, args + 1);

    kel_obj_t value = args[ARG_value].u_obj;
    kel_obj_t tb = args[ARG_tb].u_obj;
    if ((value == KEL_OBJ_NULL) != (tb == KEL_OBJ_NULL)) {
        kel_raise_ValueError(KEL_ERROR_TEXT("value and tb must both be given"));
    }
    // Without value (or with None, as in print_exception(e, None, None)) the
    // first argument is the exception.
    if (value == KEL_OBJ_NULL || value == kel_const_none) {
        value = args[ARG_exc].u_obj;
    }

    kel_print_t file_print;
    kel_obj_t file = args[ARG_file].u_obj;
    if (file != kel_const_none) {
        if (!is_print) {
            kel_raise_TypeError(KEL_ERROR_TEXT("file must be None"));
        }
        kel_get_stream_raise(file, KEL_STREAM_OP_WRITE);
        file_print.data = KEL_OBJ_TO_PTR(file);
        file_print.print_strn = kel_stream_write_adaptor;
        print = &file_print;
    } else if (print == nullptr) {
        print = &kel_plat_print;
    }

    if (!kel_obj_is_exception_instance(value)) {
        kel_raise_TypeError(KEL_ERROR_TEXT("value must be an exception instance"));
    }
    kel_obj_t limit_obj = args[ARG_limit].u_obj;
    kel_int_t limit = limit_obj == kel_const_none ? 0 : kel_obj_get_int(limit_obj);
    bool show = limit_obj == kel_const_none || limit != 0;

    kel_obj_exception_t *exc = kel_obj_exception_get_native(value);
    kel_obj_traceback_t *traceback = exc->traceback;
    kel_obj_exception_t *cause = exc->cause;
    kel_obj_exception_t *context = exc->context;
    if (tb != KEL_OBJ_NULL) {
        if (tb == kel_const_none || !show) {
            exc->traceback = const_cast<kel_obj_traceback_t *>(&kel_const_empty_traceback_obj);
        } else if (kel_obj_get_type(tb) == &kel_type_traceback) {
            exc->traceback = KEL_OBJ_TO_PTR<kel_obj_traceback_t>(tb);
        } else {
            kel_raise_TypeError(KEL_ERROR_TEXT("tb must be a traceback"));
        }
    }
    if (!args[ARG_chain].u_bool) {
        exc->cause = nullptr;
        exc->context = nullptr;
    }
    // The exception is restored whatever printing does (a write may fail).
    nlr_buf_t nlr;
    bool raised = nlr_push(&nlr) != 0;
    if (!raised) {
        kel_obj_print_exception_with_limit(print, value, limit);
        nlr_pop();
    }
    exc->traceback = traceback;
    exc->cause = cause;
    exc->context = context;
    if (raised) {
        nlr_jump(nlr.ret_val);
    }
}

kel_obj_t traceback_print_exception(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    traceback_exception_common(true, nullptr, n_args, args, kw_args);
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_KW(traceback_print_exception_obj, 0, traceback_print_exception);

kel_obj_t traceback_format_exception(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    kel_print_t print;
    vstr_t vstr;
    vstr_init_print(&vstr, 0, &print);
    traceback_exception_common(false, &print, n_args, args, kw_args);
    kel_obj_t text = kel_obj_new_str_from_vstr(&vstr);
    return kel_obj_new_list(1, &text);
}
KEL_DEFINE_CONST_FUN_OBJ_KW(traceback_format_exception_obj, 0, traceback_format_exception);

constexpr kel_rom_map_elem_t traceback_module_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_traceback)},
    {KEL_ROM_QSTR(KEL_QSTR_format_exception), KEL_ROM_PTR(&traceback_format_exception_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_print_exception), KEL_ROM_PTR(&traceback_print_exception_obj)},
};

} // namespace

KEL_DEFINE_CONST_DICT(traceback_module_globals, traceback_module_globals_table);
KEL_DEFINE_CONST_MODULE(kel_module_traceback, traceback_module_globals);
KEL_REGISTER_MODULE(KEL_QSTR_traceback, kel_module_traceback, KEL_MODULE_NON_EXTENSIBLE);
