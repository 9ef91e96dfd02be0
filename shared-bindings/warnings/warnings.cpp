// The warnings module: warn() prints, raises or ignores a warning as the one
// global filter (the interpreter state's warnings_action) says, and
// simplefilter() sets that filter. Warnings shown are not remembered: every
// call prints again.
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"

namespace {

// The category defaults to Warning and must itself be a type: an instance such as Warning('x')
// fails the first test and raises TypeError. The message is converted to text before the filter is
// looked at, so it goes through that conversion even when the warning is then ignored.
kel_obj_t warnings_warn(size_t n_args, const kel_obj_t *args) {
    kel_obj_t message = args[0];
    kel_obj_t category = n_args > 1 ? args[1] : KEL_OBJ_FROM_PTR(&kel_type_Warning);
    if (!kel_obj_is_type(category, &kel_type_type) || !kel_obj_exception_match(category, &kel_type_Warning)) {
        kel_raise_TypeError(KEL_ERROR_TEXT("category must be a Warning subclass"));
    }
    const char *text = kel_obj_str_get_str(message);
    switch (KEL_STATE_THREAD(warnings_action)) {
        case WARNINGS_IGNORE:
            break;
        case WARNINGS_ERROR:
            // Calls the category with the message to build the exception, so what is raised comes
            // from the class the caller passed. nlr_raise does not return, which is why this case
            // needs no break.
            nlr_raise(kel_call_function_1(category, message));
        default:
            kel_printf(
                &kel_plat_print, "%q: %s\n", (qstr)KEL_OBJ_TO_PTR<kel_obj_type_t>(category)->name, text);
            break;
    }
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(warnings_warn_obj, 1, 2, warnings_warn);

// The action is compared as an interned string, and just error, ignore and always are known.
// Another word raises ValueError before the state is touched, so the earlier filter stays in
// force.
kel_obj_t warnings_simplefilter(kel_obj_t action) {
    qstr q = kel_obj_str_get_qstr(action);
    if (q == KEL_QSTR_error) {
        KEL_STATE_THREAD(warnings_action) = WARNINGS_ERROR;
    } else if (q == KEL_QSTR_ignore) {
        KEL_STATE_THREAD(warnings_action) = WARNINGS_IGNORE;
    } else if (q == KEL_QSTR_always) {
        KEL_STATE_THREAD(warnings_action) = WARNINGS_ALWAYS;
    } else {
        kel_raise_ValueError(nullptr);
    }
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_1(warnings_simplefilter_obj, warnings_simplefilter);

constexpr kel_rom_map_elem_t warnings_module_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_warnings)},
    {KEL_ROM_QSTR(KEL_QSTR_warn), KEL_ROM_PTR(&warnings_warn_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_simplefilter), KEL_ROM_PTR(&warnings_simplefilter_obj)},
};

} // namespace

KEL_DEFINE_CONST_DICT(warnings_module_globals, warnings_module_globals_table);
KEL_DEFINE_CONST_MODULE(kel_module_warnings, warnings_module_globals);
KEL_REGISTER_MODULE(KEL_QSTR_warnings, kel_module_warnings, KEL_MODULE_NON_EXTENSIBLE);
