// Built-in function objects: the records through which native code is exposed to
// Python, their definition macros, and the argument-count check they share.
#ifndef KEL_PY_OBJFUN_H
#define KEL_PY_OBJFUN_H

#include "py/obj.h"
#include "py/map.h"

// A native function taking a fixed 0 to 3 arguments; the type tells the arity.
typedef struct _kel_obj_fun_builtin_fixed_t {
    kel_obj_base_t base;
    union {
        kel_fun_0_t _0;
        kel_fun_1_t _1;
        kel_fun_2_t _2;
        kel_fun_3_t _3;
    } fun;
} kel_obj_fun_builtin_fixed_t;

typedef kel_obj_t (*kel_fun_var_t)(size_t n_args, const kel_obj_t *args);
typedef kel_obj_t (*kel_fun_kw_t)(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args);

// A native function with a variable argument count. sig: minimum << 17,
// maximum << 1, bit 0 set when keywords are accepted (then fun.kw is called).
typedef struct _kel_obj_fun_builtin_var_t {
    kel_obj_base_t base;
    uint32_t sig;
    union {
        kel_fun_var_t var;
        kel_fun_kw_t kw;
    } fun;
} kel_obj_fun_builtin_var_t;

static_assert(sizeof(kel_obj_fun_builtin_fixed_t) == 8);
static_assert(sizeof(kel_obj_fun_builtin_var_t) == 12);

extern const kel_obj_type_t kel_type_fun_builtin_0;
extern const kel_obj_type_t kel_type_fun_builtin_1;
extern const kel_obj_type_t kel_type_fun_builtin_2;
extern const kel_obj_type_t kel_type_fun_builtin_3;
extern const kel_obj_type_t kel_type_fun_builtin_var;

// The largest argument count a variable-arity function can declare.
inline constexpr uint32_t KEL_OBJ_FUN_ARGS_MAX = 0xffff;

constexpr uint32_t kel_obj_fun_make_sig(uint32_t n_min, uint32_t n_max, bool takes_kw) {
    return (n_min << 17) | (n_max << 1) | (takes_kw ? 1u : 0u);
}

// Raises TypeError when n_args/n_kw do not fit sig.
void kel_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig);

// Definitions of read-only function objects:
//   KEL_DEFINE_CONST_FUN_OBJ_1(foo_obj, foo);          // kel_obj_t foo(kel_obj_t)
//   KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(bar_obj, 1, 3, bar);
//   KEL_DEFINE_CONST_FUN_OBJ_KW(baz_obj, 1, baz);       // (n_args, args, kw_map)
#define KEL_DEFINE_CONST_FUN_OBJ_0(obj_name, fun_name) \
    const kel_obj_fun_builtin_fixed_t obj_name = {{&kel_type_fun_builtin_0}, {._0 = fun_name}}
#define KEL_DEFINE_CONST_FUN_OBJ_1(obj_name, fun_name) \
    const kel_obj_fun_builtin_fixed_t obj_name = {{&kel_type_fun_builtin_1}, {._1 = fun_name}}
#define KEL_DEFINE_CONST_FUN_OBJ_2(obj_name, fun_name) \
    const kel_obj_fun_builtin_fixed_t obj_name = {{&kel_type_fun_builtin_2}, {._2 = fun_name}}
#define KEL_DEFINE_CONST_FUN_OBJ_3(obj_name, fun_name) \
    const kel_obj_fun_builtin_fixed_t obj_name = {{&kel_type_fun_builtin_3}, {._3 = fun_name}}
#define KEL_DEFINE_CONST_FUN_OBJ_VAR(obj_name, n_args_min, fun_name) \
    const kel_obj_fun_builtin_var_t obj_name = {{&kel_type_fun_builtin_var}, \
        kel_obj_fun_make_sig(n_args_min, KEL_OBJ_FUN_ARGS_MAX, false), {.var = fun_name}}
#define KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name, n_args_min, n_args_max, fun_name) \
    const kel_obj_fun_builtin_var_t obj_name = {{&kel_type_fun_builtin_var}, \
        kel_obj_fun_make_sig(n_args_min, n_args_max, false), {.var = fun_name}}
#define KEL_DEFINE_CONST_FUN_OBJ_KW(obj_name, n_args_min, fun_name) \
    const kel_obj_fun_builtin_var_t obj_name = {{&kel_type_fun_builtin_var}, \
        kel_obj_fun_make_sig(n_args_min, KEL_OBJ_FUN_ARGS_MAX, true), {.kw = fun_name}}

#define KEL_DECLARE_CONST_FUN_OBJ_0(obj_name) extern const kel_obj_fun_builtin_fixed_t obj_name
#define KEL_DECLARE_CONST_FUN_OBJ_1(obj_name) extern const kel_obj_fun_builtin_fixed_t obj_name
#define KEL_DECLARE_CONST_FUN_OBJ_2(obj_name) extern const kel_obj_fun_builtin_fixed_t obj_name
#define KEL_DECLARE_CONST_FUN_OBJ_3(obj_name) extern const kel_obj_fun_builtin_fixed_t obj_name
#define KEL_DECLARE_CONST_FUN_OBJ_VAR(obj_name) extern const kel_obj_fun_builtin_var_t obj_name
#define KEL_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name) \
    extern const kel_obj_fun_builtin_var_t obj_name
#define KEL_DECLARE_CONST_FUN_OBJ_KW(obj_name) extern const kel_obj_fun_builtin_var_t obj_name

#endif // KEL_PY_OBJFUN_H
