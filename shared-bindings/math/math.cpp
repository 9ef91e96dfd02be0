// The math module: the platform library's single-precision functions, with
// domain checks only where a result would otherwise be meaningless (sqrt, log).
#include <float.h>
#include <math.h>

#include "py/exception.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/runtime.h"

namespace {

// Wraps single-precision C library functions for scripts: arguments are converted by arg_float,
// and the result is boxed as a float, an integer, a bool or a tuple. Functions that need no
// special handling come from the math_fun_* templates, which take the library function as template
// argument. sqrt and log test their arguments and end here with ValueError when out of range; the
// other float functions let the library's NaN or infinity through. The constant tables then bind
// the functions to their names.
NORETURN void math_domain_error() {
    kel_raise_ValueError(KEL_ERROR_TEXT("math domain error"));
}

float arg_float(kel_obj_t o) {
    return kel_obj_get_float(o);
}

kel_obj_t new_float(float f) {
    return kel_obj_new_float(f);
}

// One-argument functions straight from the library.
template <float (*F)(float)>
kel_obj_t math_fun_1(kel_obj_t x) {
    return new_float(F(arg_float(x)));
}

// Two-argument form without a domain check: fmod(1, 0) comes back as NaN instead of raising.
template <float (*F)(float, float)>
kel_obj_t math_fun_2(kel_obj_t x, kel_obj_t y) {
    return new_float(F(arg_float(x), arg_float(y)));
}

// Rounding functions give integers (ValueError for NaN, OverflowError for infinity).
template <float (*F)(float)>
kel_obj_t math_fun_to_int(kel_obj_t x) {
    // F has already made the value whole, so this step changes only the type: for -2.5, floorf
    // gives -3 while ceilf and truncf give -2.
    return kel_obj_new_int_from_float(F(arg_float(x)));
}

kel_obj_t math_sqrt(kel_obj_t x_in) {
    float x = arg_float(x_in);
    // NaN compares false and reaches sqrtf, which returns NaN; negative zero passes too.
    if (x < 0.0f) {
        math_domain_error();
    }
    return new_float(sqrtf(x));
}

kel_obj_t math_log(size_t n_args, const kel_obj_t *args) {
    float x = arg_float(args[0]);
    // Zero is refused here, unlike in math_sqrt, because its logarithm would be minus infinity.
    if (x <= 0.0f) {
        math_domain_error();
    }
    float l = logf(x);
    if (n_args == 1) {
        return new_float(l);
    }
    float base = arg_float(args[1]);
    // A base of 1 is refused because logf(1) is 0 and would become the divisor below.
    if (base <= 0.0f || base == 1.0f) {
        math_domain_error();
    }
    // Change of base: log(8, 2) is about 2.0794 / 0.6931, which is 3.
    return new_float(l / logf(base));
}

// Splits x into a mantissa and a power of two, in that order: 8.0 gives (0.5, 4), since 0.5 * 16
// is 8. Zero gives (0.0, 0).
kel_obj_t math_frexp(kel_obj_t x) {
    int exponent = 0;
    float mantissa = frexpf(arg_float(x), &exponent);
    kel_obj_t items[2] = {new_float(mantissa), kel_obj_new_int(exponent)};
    return kel_obj_new_tuple(2, items);
}

// Inverse of math_frexp: ldexp(0.5, 4) gives 8.0. The exponent is read as a float and cut towards
// zero, so 2.9 counts as 2.
kel_obj_t math_ldexp(kel_obj_t x, kel_obj_t exp) {
    return new_float(scalbnf(arg_float(x), (int)arg_float(exp)));
}

// The fraction comes first and both parts keep the sign of x: -3.25 gives (-0.25, -3.0).
kel_obj_t math_modf(kel_obj_t x) {
    float integral;
    float fractional = modff(arg_float(x), &integral);
    kel_obj_t items[2] = {new_float(fractional), new_float(integral)};
    return kel_obj_new_tuple(2, items);
}

kel_obj_t math_isfinite(kel_obj_t x) {
    // FLT_MAX is the largest finite float, so infinity fails; NaN fails as well, because ordered
    // comparisons with it are false.
    return KEL_OBJ_NEW_BOOL(fabsf(arg_float(x)) <= FLT_MAX);
}

// Not the plain opposite of math_isfinite: NaN gives False in both.
kel_obj_t math_isinf(kel_obj_t x) {
    return KEL_OBJ_NEW_BOOL(fabsf(arg_float(x)) > FLT_MAX);
}

kel_obj_t math_isnan(kel_obj_t x) {
    float f = arg_float(x);
    // NaN is the only float value that differs from itself.
    return KEL_OBJ_NEW_BOOL(f != f);
}

kel_obj_t math_degrees(kel_obj_t x) {
    // The factor is 180 / pi in single precision, so pi gives about 180.
    return new_float(arg_float(x) * 57.295776f);
}

kel_obj_t math_radians(kel_obj_t x) {
    // The factor is pi / 180, so 180 gives about 3.14159.
    return new_float(arg_float(x) * 0.017453292f);
}

KEL_DEFINE_CONST_FUN_OBJ_1(math_sqrt_obj, math_sqrt);
// An instantiated template has the same two-object signature as a handwritten function, so the
// macro takes it directly.
KEL_DEFINE_CONST_FUN_OBJ_2(math_pow_obj, math_fun_2<powf>);
KEL_DEFINE_CONST_FUN_OBJ_1(math_exp_obj, math_fun_1<expf>);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(math_log_obj, 1, 2, math_log);
KEL_DEFINE_CONST_FUN_OBJ_1(math_cos_obj, math_fun_1<cosf>);
KEL_DEFINE_CONST_FUN_OBJ_1(math_sin_obj, math_fun_1<sinf>);
KEL_DEFINE_CONST_FUN_OBJ_1(math_tan_obj, math_fun_1<tanf>);
KEL_DEFINE_CONST_FUN_OBJ_1(math_acos_obj, math_fun_1<acosf>);
KEL_DEFINE_CONST_FUN_OBJ_1(math_asin_obj, math_fun_1<asinf>);
KEL_DEFINE_CONST_FUN_OBJ_1(math_atan_obj, math_fun_1<atanf>);
KEL_DEFINE_CONST_FUN_OBJ_2(math_atan2_obj, math_fun_2<atan2f>);
KEL_DEFINE_CONST_FUN_OBJ_1(math_ceil_obj, math_fun_to_int<ceilf>);
KEL_DEFINE_CONST_FUN_OBJ_2(math_copysign_obj, math_fun_2<copysignf>);
KEL_DEFINE_CONST_FUN_OBJ_1(math_fabs_obj, math_fun_1<fabsf>);
KEL_DEFINE_CONST_FUN_OBJ_1(math_floor_obj, math_fun_to_int<floorf>);
KEL_DEFINE_CONST_FUN_OBJ_2(math_fmod_obj, math_fun_2<fmodf>);
KEL_DEFINE_CONST_FUN_OBJ_1(math_frexp_obj, math_frexp);
KEL_DEFINE_CONST_FUN_OBJ_2(math_ldexp_obj, math_ldexp);
KEL_DEFINE_CONST_FUN_OBJ_1(math_modf_obj, math_modf);
KEL_DEFINE_CONST_FUN_OBJ_1(math_isfinite_obj, math_isfinite);
KEL_DEFINE_CONST_FUN_OBJ_1(math_isinf_obj, math_isinf);
KEL_DEFINE_CONST_FUN_OBJ_1(math_isnan_obj, math_isnan);
KEL_DEFINE_CONST_FUN_OBJ_1(math_trunc_obj, math_fun_to_int<truncf>);
KEL_DEFINE_CONST_FUN_OBJ_1(math_radians_obj, math_radians);
KEL_DEFINE_CONST_FUN_OBJ_1(math_degrees_obj, math_degrees);

// Being constexpr, the table needs e and pi built at compile time, so kel_obj_new_float must stay
// usable in a constant expression.
constexpr kel_rom_map_elem_t math_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_math)},
    {KEL_ROM_QSTR(KEL_QSTR_e), kel_obj_new_float(2.71828183f)},
    {KEL_ROM_QSTR(KEL_QSTR_pi), kel_obj_new_float(3.14159265f)},
    {KEL_ROM_QSTR(KEL_QSTR_sqrt), KEL_ROM_PTR(&math_sqrt_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_pow), KEL_ROM_PTR(&math_pow_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_exp), KEL_ROM_PTR(&math_exp_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_log), KEL_ROM_PTR(&math_log_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_cos), KEL_ROM_PTR(&math_cos_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_sin), KEL_ROM_PTR(&math_sin_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_tan), KEL_ROM_PTR(&math_tan_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_acos), KEL_ROM_PTR(&math_acos_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_asin), KEL_ROM_PTR(&math_asin_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_atan), KEL_ROM_PTR(&math_atan_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_atan2), KEL_ROM_PTR(&math_atan2_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_ceil), KEL_ROM_PTR(&math_ceil_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_copysign), KEL_ROM_PTR(&math_copysign_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_fabs), KEL_ROM_PTR(&math_fabs_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_floor), KEL_ROM_PTR(&math_floor_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_fmod), KEL_ROM_PTR(&math_fmod_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_frexp), KEL_ROM_PTR(&math_frexp_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_ldexp), KEL_ROM_PTR(&math_ldexp_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_modf), KEL_ROM_PTR(&math_modf_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_isfinite), KEL_ROM_PTR(&math_isfinite_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_isinf), KEL_ROM_PTR(&math_isinf_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_isnan), KEL_ROM_PTR(&math_isnan_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_trunc), KEL_ROM_PTR(&math_trunc_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_radians), KEL_ROM_PTR(&math_radians_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_degrees), KEL_ROM_PTR(&math_degrees_obj)},
};

} // namespace

KEL_DEFINE_CONST_DICT(kel_module_math_globals, math_globals_table);

KEL_DEFINE_CONST_MODULE(kel_module_math, kel_module_math_globals);

KEL_REGISTER_MODULE(KEL_QSTR_math, kel_module_math, KEL_MODULE_NON_EXTENSIBLE);
