// Module objects, the loaded-module registry (sys.modules) and the tables of
// built-in modules.
#ifndef KEL_PY_OBJMODULE_H
#define KEL_PY_OBJMODULE_H

#include "py/map.h"
#include "py/obj.h"

// A module object: header (type `module`) and its globals dictionary. Built-in
// modules are read-only records whose globals dict has a fixed map.
typedef struct _kel_obj_module_t {
    kel_obj_base_t base;
    kel_obj_dict_t *globals;
} kel_obj_module_t;
static_assert(sizeof(kel_obj_module_t) == 2 * sizeof(void *));

extern const kel_obj_type_t kel_type_module;

// Defines a read-only built-in module over a read-only globals dict:
//   KEL_DEFINE_CONST_DICT(foo_module_globals, foo_module_globals_table);
//   KEL_DEFINE_CONST_MODULE(kel_module_foo, foo_module_globals);
// The object has external linkage, so the generated module table can name it.
#define KEL_DEFINE_CONST_MODULE(module_name, globals_dict) \
    extern const kel_obj_module_t module_name;             \
    const kel_obj_module_t module_name = {{&kel_type_module}, const_cast<kel_obj_dict_t *>(&(globals_dict))}

// Built-in modules provided by the core modules.
extern const kel_obj_module_t kel_module_builtins;
extern const kel_obj_module_t kel_module___main__;

// The two tables of built-in modules. A file of the same name on sys.path
// replaces an extensible module, never a non-extensible one.
enum {
    KEL_MODULE_NON_EXTENSIBLE = 0,
    KEL_MODULE_EXTENSIBLE = 1,
};

// Registers a built-in module, at file scope in the module's own source:
//   KEL_REGISTER_MODULE(KEL_QSTR_json, kel_module_json, KEL_MODULE_EXTENSIBLE);
// tools/makemoduledefs.py scans the firmware sources for these lines and
// generates both tables; in the compiled code the line only checks its
// arguments.
#define KEL_REGISTER_MODULE(name, module_obj, table)                                    \
    static_assert((name) != KEL_QSTRnull && sizeof(&(module_obj)) != 0 &&               \
            ((table) == KEL_MODULE_NON_EXTENSIBLE || (table) == KEL_MODULE_EXTENSIBLE), \
        "KEL_REGISTER_MODULE(qstr, module object, table)")

// One row of a generated table; each table ends with a null row.
typedef struct _kel_builtin_module_entry_t {
    uint16_t name;
    const kel_obj_module_t *module;
} kel_builtin_module_entry_t;

extern const kel_builtin_module_entry_t kel_builtin_modules_non_extensible[];
extern const kel_builtin_module_entry_t kel_builtin_modules_extensible[];

// Import status of a path (the file system answers).
enum {
    KEL_IMPORT_STAT_NO_EXIST = 0,
    KEL_IMPORT_STAT_DIR = 1,
    KEL_IMPORT_STAT_FILE = 2,
};

// The registered module named module_name, or a new one (globals holding
// __name__) that is registered and returned.
kel_obj_t kel_obj_new_module(qstr module_name);

// The globals dict of a module object.
inline kel_obj_dict_t *kel_obj_module_get_globals(kel_obj_t self_in) {
    return KEL_OBJ_TO_PTR<kel_obj_module_t>(self_in)->globals;
}

// A built-in module from the non-extensible or (extensible) the extensible
// table; `usys` resolves to `sys`. Calls the module's __init__ if it has one.
// Null when there is no such module.
kel_obj_t kel_module_get_builtin(qstr module_name, bool extensible);

// Imports from files (py/builtinimport.cpp). A top-level module named part
// found along sys.path (null when there is none), or the sub-module part of
// the package parent (ImportError when there is none); full is the dotted name.
kel_obj_t kel_import_top_level_file(qstr full, qstr part);
kel_obj_t kel_import_submodule_file(qstr full, qstr part, kel_obj_t parent);

// Load/store for a module with a small table of mutable attributes: keys are
// the names, values point to the words holding them. Stores accept only those
// names (dest[0] becomes null on success).
void kel_module_generic_attr(qstr attr, kel_obj_t *dest, const uint16_t *keys, kel_obj_t *values);

#endif // KEL_PY_OBJMODULE_H
