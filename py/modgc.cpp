// The gc module: explicit collection, the automatic-collection switch and
// the heap's usage figures.
#include "py/builtin.h"
#include "py/gc.h"
#include "py/runtime.h"

namespace {

// Lets scripts drive the collector through small functions that take no arguments. The switch is a
// single flag in the interpreter state, which disable clears, enable sets and isenabled reads,
// while the two usage figures come from a fresh gc_info call each time. Each function is wrapped
// in a constant object and reaches scripts through the globals table.
kel_obj_t gc_collect_fun(void) {
    gc_collect();
    return kel_const_none;
}

kel_obj_t gc_disable_fun(void) {
    // Only the flag changes: nothing is collected or freed, and gc_collect_fun does not consult
    // it.
    KEL_STATE_MEM(gc_auto_collect_enabled) = 0;
    return kel_const_none;
}

kel_obj_t gc_enable_fun(void) {
    KEL_STATE_MEM(gc_auto_collect_enabled) = 1;
    return kel_const_none;
}

kel_obj_t gc_isenabled_fun(void) {
    return KEL_OBJ_NEW_BOOL(KEL_STATE_MEM(gc_auto_collect_enabled) != 0);
}

kel_obj_t gc_mem_alloc_fun(void) {
    gc_info_t info;
    // The figures are taken before the result object is made, so that object is not counted in
    // them.
    gc_info(&info);
    return kel_obj_new_int_from_uint(info.used);
}

// Free bytes, plus what the system allocator could still lend as a new area.
kel_obj_t gc_mem_free_fun(void) {
    gc_info_t info;
    gc_info(&info);
    // The sum covers separate pieces of memory, so a single allocation of this size may still
    // fail.
    return kel_obj_new_int_from_uint(info.free + info.max_new_split);
}

KEL_DEFINE_CONST_FUN_OBJ_0(gc_collect_obj, gc_collect_fun);
KEL_DEFINE_CONST_FUN_OBJ_0(gc_disable_obj, gc_disable_fun);
KEL_DEFINE_CONST_FUN_OBJ_0(gc_enable_obj, gc_enable_fun);
KEL_DEFINE_CONST_FUN_OBJ_0(gc_isenabled_obj, gc_isenabled_fun);
KEL_DEFINE_CONST_FUN_OBJ_0(gc_mem_alloc_obj, gc_mem_alloc_fun);
KEL_DEFINE_CONST_FUN_OBJ_0(gc_mem_free_obj, gc_mem_free_fun);

constexpr kel_rom_map_elem_t gc_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_gc)},
    {KEL_ROM_QSTR(KEL_QSTR_collect), KEL_ROM_PTR(&gc_collect_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_disable), KEL_ROM_PTR(&gc_disable_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_enable), KEL_ROM_PTR(&gc_enable_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_isenabled), KEL_ROM_PTR(&gc_isenabled_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_mem_free), KEL_ROM_PTR(&gc_mem_free_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_mem_alloc), KEL_ROM_PTR(&gc_mem_alloc_obj)},
};

} // namespace

KEL_DEFINE_CONST_DICT(kel_module_gc_globals, gc_globals_table);

KEL_DEFINE_CONST_MODULE(kel_module_gc, kel_module_gc_globals);
KEL_REGISTER_MODULE(KEL_QSTR_gc, kel_module_gc, KEL_MODULE_NON_EXTENSIBLE);
