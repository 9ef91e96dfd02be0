// Built-in function objects: argument-count checks and the call slots of the
// fixed-arity and variable-arity native function types.
#include "py/objfun.h"

#include "py/runtime.h"

void kel_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig) {
    size_t n_min = sig >> 17;
    size_t n_max = (sig >> 1) & 0xffff;
    if (n_kw != 0 && (sig & 1) == 0) {
        kel_raise_TypeError(KEL_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    if (n_min == n_max) {
        if (n_args != n_min) {
            kel_raise_TypeError_varg(
                KEL_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                (int)n_min, (int)n_args);
        }
    } else if (n_args < n_min) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("function missing %d required positional arguments"),
            (int)(n_min - n_args));
    } else if (n_args > n_max) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("function expected at most %d arguments, got %d"),
            (int)n_max, (int)n_args);
    }
}

namespace {

const kel_obj_fun_builtin_fixed_t *fixed(kel_obj_t self) {
    return KEL_OBJ_TO_PTR<const kel_obj_fun_builtin_fixed_t>(self);
}

kel_obj_t fun_builtin_0_call(kel_obj_t self, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    kel_arg_check_num_sig(n_args, n_kw, kel_obj_fun_make_sig(0, 0, false));
    return fixed(self)->fun._0();
}

kel_obj_t fun_builtin_1_call(kel_obj_t self, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    kel_arg_check_num_sig(n_args, n_kw, kel_obj_fun_make_sig(1, 1, false));
    return fixed(self)->fun._1(args[0]);
}

kel_obj_t fun_builtin_2_call(kel_obj_t self, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    kel_arg_check_num_sig(n_args, n_kw, kel_obj_fun_make_sig(2, 2, false));
    return fixed(self)->fun._2(args[0], args[1]);
}

kel_obj_t fun_builtin_3_call(kel_obj_t self, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    kel_arg_check_num_sig(n_args, n_kw, kel_obj_fun_make_sig(3, 3, false));
    return fixed(self)->fun._3(args[0], args[1], args[2]);
}

kel_obj_t fun_builtin_var_call(kel_obj_t self_in, size_t n_args, size_t n_kw,
    const kel_obj_t *args) {
    const kel_obj_fun_builtin_var_t *self = KEL_OBJ_TO_PTR<const kel_obj_fun_builtin_var_t>(self_in);
    kel_arg_check_num_sig(n_args, n_kw, self->sig);
    if (self->sig & 1) {
        // The keyword pairs follow the positional values; view them in place.
        kel_map_t kw_args;
        kel_map_init_fixed_table(&kw_args, n_kw, args + n_args);
        return self->fun.kw(n_args, args, &kw_args);
    }
    return self->fun.var(n_args, args);
}

void fun_builtin_print(const kel_print_t *print, kel_obj_t o, kel_print_kind_t kind) {
    kel_print_str(print, "<function>");
}

} // namespace

#define FUN_BUILTIN_FLAGS (KEL_TYPE_FLAG_BINDS_SELF | KEL_TYPE_FLAG_BUILTIN_FUN)

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_fun_builtin_0, KEL_QSTR_function, FUN_BUILTIN_FLAGS,
    call, fun_builtin_0_call, print, fun_builtin_print);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_fun_builtin_1, KEL_QSTR_function, FUN_BUILTIN_FLAGS,
    call, fun_builtin_1_call, print, fun_builtin_print);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_fun_builtin_2, KEL_QSTR_function, FUN_BUILTIN_FLAGS,
    call, fun_builtin_2_call, print, fun_builtin_print);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_fun_builtin_3, KEL_QSTR_function, FUN_BUILTIN_FLAGS,
    call, fun_builtin_3_call, print, fun_builtin_print);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_fun_builtin_var, KEL_QSTR_function, FUN_BUILTIN_FLAGS,
    call, fun_builtin_var_call, print, fun_builtin_print);
