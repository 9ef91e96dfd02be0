// The kel module (const) and the __future__ module.
#include "py/builtin.h"
#include "py/runtime.h"

namespace {

// const(x) is x; the compiler also folds it for constant names.
kel_obj_t kel_const_fun(kel_obj_t x) {
    // Hands back the very same object, with no copy and no check that it is constant, so a list
    // passed in comes back as that list.
    return x;
}

KEL_DEFINE_CONST_FUN_OBJ_1(kel_const_fun_obj, kel_const_fun);

constexpr kel_rom_map_elem_t kel_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_kel)},
    {KEL_ROM_QSTR(KEL_QSTR_const), KEL_ROM_PTR(&kel_const_fun_obj)},
};

// The annotations entry is a plain true value, there so that importing the name finds something to
// bind. It is already an object value, so it needs no KEL_ROM_PTR wrapper.
constexpr kel_rom_map_elem_t future_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR___future__)},
    {KEL_ROM_QSTR(KEL_QSTR_annotations), kel_const_true},
};

} // namespace

KEL_DEFINE_CONST_DICT(kel_module_kel_globals, kel_globals_table);
KEL_DEFINE_CONST_DICT(kel_module___future___globals, future_globals_table);

KEL_DEFINE_CONST_MODULE(kel_module_kel, kel_module_kel_globals);
KEL_DEFINE_CONST_MODULE(kel_module___future__, kel_module___future___globals);
KEL_REGISTER_MODULE(KEL_QSTR_kel, kel_module_kel, KEL_MODULE_NON_EXTENSIBLE);
KEL_REGISTER_MODULE(KEL_QSTR___future__, kel_module___future__, KEL_MODULE_NON_EXTENSIBLE);
