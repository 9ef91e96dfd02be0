// The float type: single-precision values packed in the object word;
// arithmetic with Python's division and modulo rules, hashing like the equal
// integer, and printing through the float formatter in repr mode.
#include <math.h>

#include "py/objcomplex.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/runtime.h"

namespace {

// Floor quotient and modulo in place: *x becomes x // y, *y becomes x % y.
void float_divmod(float *px, float *py) {
    // Both inputs are copied first because the results overwrite them. The divisor must be
    // non-zero, which kel_obj_float_binary_op checks before calling. For -7 and 2, fmodf gives -1
    // and div is -3; the signs of remainder and divisor differ, so they become 1 and -4.
    float x = *px, y = *py;
    float mod = fmodf(x, y);
    float div = (x - mod) / y;
    // A zero remainder takes the divisor's sign, so it skips the correction below, which would
    // otherwise add a whole divisor for a negative y.
    if (mod == 0.0f) {
        mod = copysignf(0.0f, y);
    } else if ((mod < 0.0f) != (y < 0.0f)) {
        mod += y;
        div -= 1.0f;
    }
    float floordiv;
    // div should be integral already, but rounding in the division can leave it slightly below the
    // integer; floorf would then land one too low, and the 0.5 test moves it back up.
    if (div != 0.0f) {
        floordiv = floorf(div);
        if (div - floordiv > 0.5f) {
            floordiv += 1.0f;
        }
    } else {
        // A zero quotient keeps the sign of the true quotient, so -0.0 // 2.0 stays -0.0.
        floordiv = copysignf(0.0f, x / y);
    }
    *px = floordiv;
    *py = mod;
}

} // namespace

// Equal numbers must hash alike, so an integral float has to give the same word as the integer it
// equals. NaN and the infinities are handled first because they have no integer value to convert.
kel_uint_t kel_float_hash_word(float f) {
    if (isnan(f)) {
        return 0;
    }
    if (isinf(f)) {
        return f > 0 ? 0x7fffffffu : 0x80000000u;
    }
    // The bounds keep the cast to a 32-bit integer defined. A fraction is simply dropped, so 2.5
    // hashes like 2.
    if (f > -2147483648.0f && f < 2147483648.0f) {
        return (kel_uint_t)(kel_int_t)f; // truncated toward zero
    }
    // At least 2^31 in magnitude, so an integer m * 2^shift (shift >= 8):
    // its low 32 bits, negated for a negative value, as mpz_hash folds them.
    uint32_t bits = __builtin_bit_cast(uint32_t, f);
    uint32_t m = (bits & 0x7fffffu) | 0x800000u;
    // The exponent bias 127 plus the 23 fraction bits make 150. For 2^31 the exponent field is
    // 158, so shift is 8 and 0x800000 becomes 0x80000000.
    int shift = (int)((bits >> 23) & 0xffu) - 150;
    // From a shift of 32 on, the low word holds no mantissa bits, and shifting a 32-bit value that
    // far is undefined in C++.
    uint32_t low = shift >= 32 ? 0 : m << shift;
    return (bits >> 31) != 0 ? 0u - low : low;
}

namespace {

kel_obj_t float_unary_op(kel_unary_op_t op, kel_obj_t o_in) {
    float val = kel_obj_float_get(o_in);
    switch (op) {
        case KEL_UNARY_OP_BOOL:
            return KEL_OBJ_NEW_BOOL(val != 0.0f);
        case KEL_UNARY_OP_HASH:
            return KEL_OBJ_NEW_SMALL_INT((kel_int_t)kel_float_hash_word(val));
        case KEL_UNARY_OP_POSITIVE:
        case KEL_UNARY_OP_FLOAT_MAYBE:
            return o_in;
        case KEL_UNARY_OP_NEGATIVE:
            return kel_obj_new_float(-val);
        case KEL_UNARY_OP_ABS:
            // signbit also catches -0.0, which a test for val < 0 would miss, so abs(-0.0) gives
            // 0.0.
            return signbit(val) ? kel_obj_new_float(-val) : o_in;
        default:
            return KEL_OBJ_NULL;
    }
}

kel_obj_t float_binary_op(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in) {
    return kel_obj_float_binary_op(op, rhs_in, kel_obj_float_get(lhs_in));
}

void float_print(const kel_print_t *print, kel_obj_t o_in, kel_print_kind_t kind) {
    float f = kel_obj_float_get(o_in);
    if (kind == PRINT_JSON && !isfinite(f)) {
        // JSON has no spelling for these; this is the one JSON readers accept.
        kel_print_str(print, isnan(f) ? "NaN" : f > 0 ? "Infinity" : "-Infinity");
        return;
    }
    kel_print_float(print, f, 'g', PRINT_FLAG_DOT_ZERO, ' ', 0, 99);
}

kel_obj_t float_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    if (n_kw != 0 || n_args > 1) {
        kel_raise_TypeError(KEL_ERROR_TEXT("float() takes at most 1 argument"));
    }
    if (n_args == 0) {
        return kel_obj_new_float(0.0f);
    }
    if (kel_obj_is_float(args[0])) {
        return args[0];
    }
    kel_buffer_info_t info;
    // Buffer objects are tried before numeric conversion, so their bytes are parsed as decimal
    // text.
    if (kel_get_buffer(args[0], &info, KEL_BUFFER_READ)) {
        return kel_parse_num_decimal((const char *)info.buf, info.len, false, false, nullptr);
    }
    return kel_obj_new_float(kel_obj_get_float(args[0]));
}

} // namespace

// Compares without rounding the integer to a float. With f = 16777216.0 and the integer 16777217,
// conversion would make them equal, while the subtraction here gives -1.
kel_obj_t kel_obj_float_compare_int(kel_binary_op_t op, float f, kel_obj_t int_in, bool float_on_left) {
    int c; // sign of f - int
    // NaN is unordered, so each comparison is false, equality included. It must also be caught
    // before the conversion to an integer below.
    if (isnan(f)) {
        return kel_const_false;
    }
    if (isinf(f)) {
        c = f > 0.0f ? 1 : -1;
    } else {
        // The integral part of a float is exact as an integer; the fraction
        // decides when the integral parts are equal.
        float t = truncf(f);
        kel_obj_t diff = kel_binary_op(KEL_BINARY_OP_SUBTRACT, kel_obj_new_int_from_float(t), int_in);
        c = kel_obj_int_sign(diff);
        // For 2.5 against 2 the difference is 0 and the fraction makes c 1; for -2.5 against -2 it
        // makes c -1.
        if (c == 0) {
            c = f > t ? 1 : f < t ? -1 : 0;
        }
    }
    // c describes f relative to the integer, so it is flipped when the integer is the left
    // operand.
    if (!float_on_left) {
        c = -c;
    }
    switch (op) {
        case KEL_BINARY_OP_LESS:
            return KEL_OBJ_NEW_BOOL(c < 0);
        case KEL_BINARY_OP_MORE:
            return KEL_OBJ_NEW_BOOL(c > 0);
        case KEL_BINARY_OP_LESS_EQUAL:
            return KEL_OBJ_NEW_BOOL(c <= 0);
        case KEL_BINARY_OP_MORE_EQUAL:
            return KEL_OBJ_NEW_BOOL(c >= 0);
        default:
            return KEL_OBJ_NEW_BOOL(c == 0);
    }
}

// Relies on the enum placing the comparison operators first, ending with KEL_BINARY_OP_MORE_EQUAL;
// another operator inserted before that one would be taken for a comparison.
bool kel_binary_op_is_comparison(kel_binary_op_t op) {
    return op <= KEL_BINARY_OP_MORE_EQUAL;
}

kel_obj_t kel_obj_float_binary_op(kel_binary_op_t op, kel_obj_t rhs_in, float lhs_val) {
    // Integer comparisons must branch off before the right operand is converted to float, since
    // that could round it. Arithmetic with integers still uses the converted value.
    if (kel_binary_op_is_comparison(op) && (KEL_OBJ_IS_SMALL_INT(rhs_in) || kel_obj_is_int(rhs_in))) {
        return kel_obj_float_compare_int(op, lhs_val, rhs_in, true);
    }
    float rhs_val;
    if (!kel_obj_get_float_maybe(rhs_in, &rhs_val)) {
        return KEL_OBJ_NULL;
    }
    switch (op) {
        case KEL_BINARY_OP_LESS:
            return KEL_OBJ_NEW_BOOL(lhs_val < rhs_val);
        case KEL_BINARY_OP_MORE:
            return KEL_OBJ_NEW_BOOL(lhs_val > rhs_val);
        case KEL_BINARY_OP_EQUAL:
            return KEL_OBJ_NEW_BOOL(lhs_val == rhs_val);
        case KEL_BINARY_OP_LESS_EQUAL:
            return KEL_OBJ_NEW_BOOL(lhs_val <= rhs_val);
        case KEL_BINARY_OP_MORE_EQUAL:
            return KEL_OBJ_NEW_BOOL(lhs_val >= rhs_val);
        case KEL_BINARY_OP_ADD:
        case KEL_BINARY_OP_INPLACE_ADD:
            return kel_obj_new_float(lhs_val + rhs_val);
        case KEL_BINARY_OP_SUBTRACT:
        case KEL_BINARY_OP_INPLACE_SUBTRACT:
            return kel_obj_new_float(lhs_val - rhs_val);
        case KEL_BINARY_OP_MULTIPLY:
        case KEL_BINARY_OP_INPLACE_MULTIPLY:
            return kel_obj_new_float(lhs_val * rhs_val);
        case KEL_BINARY_OP_TRUE_DIVIDE:
        case KEL_BINARY_OP_INPLACE_TRUE_DIVIDE:
            if (rhs_val == 0.0f) {
                kel_raise_ZeroDivisionError();
            }
            return kel_obj_new_float(lhs_val / rhs_val);
        case KEL_BINARY_OP_MODULO:
        case KEL_BINARY_OP_INPLACE_MODULO: {
            if (rhs_val == 0.0f) {
                kel_raise_ZeroDivisionError();
            }
            float r = fmodf(lhs_val, rhs_val);
            // Same sign rule as float_divmod: -7 % 2 goes from -1 to 1, and 7 % -2 from 1 to -1.
            if (r == 0.0f) {
                r = copysignf(0.0f, rhs_val);
            } else if ((r < 0.0f) != (rhs_val < 0.0f)) {
                r += rhs_val;
            }
            return kel_obj_new_float(r);
        }
        case KEL_BINARY_OP_FLOOR_DIVIDE:
        case KEL_BINARY_OP_INPLACE_FLOOR_DIVIDE:
        case KEL_BINARY_OP_DIVMOD: {
            if (rhs_val == 0.0f) {
                kel_raise_ZeroDivisionError();
            }
            float x = lhs_val, y = rhs_val;
            // After the call x holds the quotient and y the remainder; floor division discards the
            // latter.
            float_divmod(&x, &y);
            if (op == KEL_BINARY_OP_DIVMOD) {
                kel_obj_t items[2] = {kel_obj_new_float(x), kel_obj_new_float(y)};
                return kel_obj_new_tuple(2, items);
            }
            return kel_obj_new_float(x);
        }
        case KEL_BINARY_OP_POWER:
        case KEL_BINARY_OP_INPLACE_POWER:
            // An exponent of minus infinity is let through to powf, which returns infinity for a
            // zero base.
            if (lhs_val == 0.0f && rhs_val < 0.0f && isfinite(rhs_val)) {
                kel_raise_ZeroDivisionError();
            }
            // The isfinite test keeps out a NaN exponent, which would pass the inequality because
            // NaN differs from itself. So (-8.0) ** 0.5 turns complex, while (-2.0) ** 3.0 stays
            // with powf.
            if (lhs_val < 0.0f && isfinite(rhs_val) && rhs_val != truncf(rhs_val)) {
                // A negative base with a non-integral exponent has a complex result.
                return kel_obj_complex_power(lhs_val, 0.0f, rhs_val, 0.0f);
            }
            return kel_obj_new_float(powf(lhs_val, rhs_val));
        default:
            return KEL_OBJ_NULL;
    }
}

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_float, KEL_QSTR_float,
    KEL_TYPE_FLAG_EQ_NOT_REFLEXIVE | KEL_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE | KEL_TYPE_FLAG_PRINT_JSON, make_new,
    float_make_new, print, float_print, unary_op, float_unary_op, binary_op, float_binary_op);
