// Built-in functions and the core modules (builtins, sys, gc, errno, kel,
// __future__), and the range, enumerate, filter, map, zip and reversed types.
#ifndef KEL_PY_BUILTIN_H
#define KEL_PY_BUILTIN_H

#include "py/map.h"
#include "py/obj.h"
#include "py/objfun.h"

#include "py/objmodule.h"
#include "py/port_hooks.h"

// The firmware version shown by sys.version, sys.implementation and help().
#ifndef ORRERY_FIRMWARE_VERSION
#define ORRERY_FIRMWARE_VERSION "0.1.0"
#define ORRERY_FIRMWARE_VERSION_TUPLE 0, 1, 0
#endif

// ---------------------------------------------------------------------------
// Core modules: constant module objects over fixed globals dictionaries, for
// the built-in module table.
// ---------------------------------------------------------------------------

extern const kel_obj_module_t kel_module_builtins;
extern const kel_obj_module_t kel_module_sys;
extern const kel_obj_module_t kel_module_gc;
extern const kel_obj_module_t kel_module_errno;
extern const kel_obj_module_t kel_module_kel;
extern const kel_obj_module_t kel_module___future__;

// The table behind `builtins` (name lookups fall back to it).
extern const kel_obj_dict_t kel_module_builtins_globals;

// ---------------------------------------------------------------------------
// Built-in function objects other code calls or names directly.
// ---------------------------------------------------------------------------

KEL_DECLARE_CONST_FUN_OBJ_KW(kel_builtin_print_obj);
KEL_DECLARE_CONST_FUN_OBJ_1(kel_builtin___repl_print___obj);
KEL_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(kel_builtin___import___obj);
KEL_DECLARE_CONST_FUN_OBJ_1(kel_builtin_len_obj);
KEL_DECLARE_CONST_FUN_OBJ_KW(kel_builtin_open_obj);
KEL_DECLARE_CONST_FUN_OBJ_1(kel_builtin_repr_obj);
KEL_DECLARE_CONST_FUN_OBJ_1(kel_builtin_hash_obj);
KEL_DECLARE_CONST_FUN_OBJ_1(kel_builtin_iter_obj);
KEL_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(kel_builtin_sum_obj);

// sum(iterable, total): the loop of sum() continued from a running total.
kel_obj_t kel_builtin_sum_from(kel_obj_t iterable, kel_obj_t total);
KEL_DECLARE_CONST_FUN_OBJ_1(kel_builtin_next_obj);
KEL_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(kel_builtin_getattr_obj);
KEL_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(kel_builtin_input_obj);
KEL_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(kel_sys_exit_obj);

// The names of both built-in module tables, as a new list (the import code
// provides it; help("modules") prints it).
kel_obj_t kel_module_builtin_names(void);

// ---------------------------------------------------------------------------
// sys: the console stream objects (descriptors 0, 1, 2).
// ---------------------------------------------------------------------------

typedef struct _kel_obj_sys_stdio_t {
    kel_obj_base_t base;
    int fd;
} kel_obj_sys_stdio_t;

extern const kel_obj_type_t kel_type_sys_stdio;
extern const kel_obj_sys_stdio_t kel_sys_stdin_obj;
extern const kel_obj_sys_stdio_t kel_sys_stdout_obj;
extern const kel_obj_sys_stdio_t kel_sys_stderr_obj;

// ---------------------------------------------------------------------------
// errno.
// ---------------------------------------------------------------------------

// The name of an error number ("EAGAIN"), or KEL_QSTRnull.
qstr kel_errno_to_str(int errno_);
// A descriptive text for the common numbers (1, 2, 5, 13, 17, 19, 22, 28, 30)
// expanded into buf when it fits, else the name, else null.
const char *kel_common_errno_to_str(int errno_, char *buf, size_t len);

// ---------------------------------------------------------------------------
// range and the small iterator types.
// ---------------------------------------------------------------------------

typedef struct _kel_obj_range_t {
    kel_obj_base_t base;
    kel_int_t start;
    kel_int_t stop;
    kel_int_t step;
} kel_obj_range_t;
static_assert(sizeof(kel_obj_range_t) == 4 * sizeof(void *));

extern const kel_obj_type_t kel_type_range;
extern const kel_obj_type_t kel_type_range_iterator;
extern const kel_obj_type_t kel_type_enumerate;
extern const kel_obj_type_t kel_type_filter;
extern const kel_obj_type_t kel_type_map;
extern const kel_obj_type_t kel_type_zip;
extern const kel_obj_type_t kel_type_reversed;

// A new range; ValueError when step is 0.
kel_obj_t kel_obj_new_range(kel_int_t start, kel_int_t stop, kel_int_t step);
// Number of values a range yields (never negative); OverflowError when it
// exceeds a machine word.
kel_int_t kel_obj_range_len(const kel_obj_range_t *self);

#endif // KEL_PY_BUILTIN_H
