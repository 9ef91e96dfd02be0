// The complex type: two single-precision parts, arithmetic, the constructor
// and printing as Python writes complex literals.
#include "py/objcomplex.h"

#include <math.h>

#include "py/formatfloat.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/runtime.h"

namespace {

kel_obj_complex_t *complex_of(kel_obj_t o) {
    return KEL_OBJ_TO_PTR<kel_obj_complex_t>(o);
}

// One part as repr prints it, without the ".0" that a float repr adds.
void print_part(const kel_print_t *print, float f, bool force_sign) {
    kel_print_float(print, f, 'g', force_sign ? PRINT_FLAG_PLUS : 0, ' ', 0, KEL_FLOAT_REPR_PREC);
}

// A real part of positive zero is left out, so 2j prints as 2j, while 1-2j prints as (1-2j).
// Negative zero compares equal to 0.0f, hence the signbit test: it takes the bracketed form and
// keeps its sign.
void complex_print(const kel_print_t *print, kel_obj_t o_in, kel_print_kind_t kind) {
    (void)kind;
    kel_obj_complex_t *c = complex_of(o_in);
    if (c->real == 0.0f && !signbit(c->real)) {
        print_part(print, c->imag, false);
        kel_print_str(print, "j");
        return;
    }
    kel_print_str(print, "(");
    print_part(print, c->real, false);
    // The forced sign is the only separator between the two parts: without it 1+2j would print as
    // (12j).
    print_part(print, c->imag, true);
    kel_print_str(print, "j)");
}

// A lone string goes to the number parser. A lone complex is returned as the same object, which
// works because nothing here changes a complex once it is built. Two arguments are combined
// arithmetically.
kel_obj_t complex_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    (void)type;
    kel_arg_check_num_sig(n_args, n_kw, kel_obj_fun_make_sig(0, 2, false));
    if (n_args == 0) {
        return kel_obj_new_complex(0.0f, 0.0f);
    }
    if (n_args == 1) {
        if (kel_obj_is_str(args[0])) {
            size_t len;
            const char *s = kel_obj_str_get_data(args[0], &len);
            return kel_parse_num_decimal(s, len, true, true, nullptr);
        }
        if (kel_obj_is_type(args[0], &kel_type_complex)) {
            return args[0];
        }
        float re, im;
        kel_obj_get_complex(args[0], &re, &im);
        return kel_obj_new_complex(re, im);
    }
    if (kel_obj_is_str(args[0]) || kel_obj_is_str(args[1])) {
        kel_raise_TypeError(KEL_ERROR_TEXT("complex() can't take a second argument with a string"));
    }
    // complex(a, b) is a + b * 1j for complex a and b too.
    float ar, ai, br, bi;
    // Expanding (ar + ai*j) + (br + bi*j)*j gives the parts ar - bi and ai + br: complex(1+2j,
    // 3+4j) is (1 - 4) + (2 + 3)j = (-3+5j).
    kel_obj_get_complex(args[0], &ar, &ai);
    kel_obj_get_complex(args[1], &br, &bi);
    // The types are tested because adding a zero can change a sign: 0.0 + -0.0 is 0.0, so
    // complex(0.0, -0.0) would lose its negative imaginary part.
    bool a_complex = kel_obj_is_type(args[0], &kel_type_complex);
    bool b_complex = kel_obj_is_type(args[1], &kel_type_complex);
    // Real parts are taken as they are, so that signed zeros survive.
    return kel_obj_new_complex(b_complex ? ar - bi : ar, a_complex ? ai + br : br);
}

kel_obj_t complex_unary_op(kel_unary_op_t op, kel_obj_t o_in) {
    kel_obj_complex_t *c = complex_of(o_in);
    switch (op) {
        case KEL_UNARY_OP_BOOL:
            return KEL_OBJ_NEW_BOOL(c->real != 0.0f || c->imag != 0.0f);
        case KEL_UNARY_OP_HASH: {
            // Like the float hash of each part, so that hash(2+0j) == hash(2).
            kel_uint_t h = kel_float_hash_word(c->real) ^ kel_float_hash_word(c->imag);
            // Shifting left and back replaces the top bit with a copy of the one below it, so the
            // value needs one bit less than a machine word.
            return KEL_OBJ_NEW_SMALL_INT((kel_int_t)(h << 1) >> 1);
        }
        case KEL_UNARY_OP_POSITIVE:
            return o_in;
        case KEL_UNARY_OP_NEGATIVE:
            return kel_obj_new_complex(-c->real, -c->imag);
        case KEL_UNARY_OP_ABS:
            return kel_obj_new_float(hypotf(c->real, c->imag));
        default:
            return KEL_OBJ_NULL;
    }
}

// lhs_in is the complex object even for a reflected operator, where rhs_in is the operand written
// on the left. For 5 - (1+2j), rhs_in gives re = 5 and im = 0, and the complex is passed on as the
// right operand, giving 4-2j.
kel_obj_t complex_binary_op(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in) {
    kel_obj_complex_t *c = complex_of(lhs_in);
    if (op >= KEL_BINARY_OP_REVERSE_OR && op <= KEL_BINARY_OP_REVERSE_POWER) {
        // Reflected: the other operand is on the left.
        float re, im;
        if (!kel_obj_get_complex_maybe(rhs_in, &re, &im)) {
            return KEL_OBJ_NULL;
        }
        kel_binary_op_t plain = (kel_binary_op_t)(op - KEL_BINARY_OP_PLAIN_TO_REVERSE);
        return kel_obj_complex_binary_op(plain, re, im, lhs_in);
    }
    return kel_obj_complex_binary_op(op, c->real, c->imag, rhs_in);
}

void complex_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    // A filled dest[0] means the request is not a load; returning with dest untouched keeps the
    // parts read-only.
    if (dest[0] != KEL_OBJ_NULL) {
        return;
    }
    kel_obj_complex_t *c = complex_of(self_in);
    if (attr == KEL_QSTR_real) {
        dest[0] = kel_obj_new_float(c->real);
    } else if (attr == KEL_QSTR_imag) {
        dest[0] = kel_obj_new_float(c->imag);
    } else {
        dest[1] = KEL_OBJ_SENTINEL; // the methods
    }
}

kel_obj_t complex_conjugate(kel_obj_t self_in) {
    kel_obj_complex_t *c = complex_of(self_in);
    return kel_obj_new_complex(c->real, -c->imag);
}

KEL_DEFINE_CONST_FUN_OBJ_1(complex_conjugate_obj, complex_conjugate);

constexpr kel_rom_map_elem_t complex_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_conjugate), KEL_ROM_PTR(&complex_conjugate_obj)},
};
KEL_DEFINE_CONST_DICT(complex_locals_dict, complex_locals_table);

} // namespace

// Equality is not reflexive because a NaN part makes a complex unequal to itself. Other types are
// let through so that 2+0j == 2 reaches the numeric test in kel_obj_complex_binary_op.
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_complex, KEL_QSTR_complex,
    KEL_TYPE_FLAG_EQ_NOT_REFLEXIVE | KEL_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE, make_new, complex_make_new, print,
    complex_print, unary_op, complex_unary_op, binary_op, complex_binary_op, attr, complex_attr, locals_dict,
    &complex_locals_dict);

kel_obj_t kel_obj_new_complex(float real, float imag) {
    kel_obj_complex_t *o = kel_obj_malloc(kel_obj_complex_t, &kel_type_complex);
    o->real = real;
    o->imag = imag;
    return KEL_OBJ_FROM_PTR(o);
}

void kel_obj_complex_get(kel_obj_t self_in, float *real, float *imag) {
    kel_obj_complex_t *c = complex_of(self_in);
    *real = c->real;
    *imag = c->imag;
}

// Zero bases are settled first, since the logarithm further down has no finite value for them:
// 0**0 is 1, a positive real exponent gives 0, the rest raise. Small integral exponents are
// multiplied out, and other powers go through polar form.
kel_obj_t kel_obj_complex_power(float lr, float li, float rr, float ri) {
    if (lr == 0.0f && li == 0.0f) {
        if (rr == 0.0f && ri == 0.0f) {
            return kel_obj_new_complex(1.0f, 0.0f);
        }
        if (ri == 0.0f && rr > 0.0f) {
            return kel_obj_new_complex(0.0f, 0.0f);
        }
        kel_raise_msg(&kel_type_ZeroDivisionError, KEL_ERROR_TEXT("0.0 to a negative or complex power"));
    }
    if (ri == 0.0f && rr == truncf(rr) && fabsf(rr) <= 100.0f) {
        // A small integral exponent: square and multiply, as exact as the
        // parts allow ((1+1j)**2 is 2j, not a rounded polar form).
        int n = (int)fabsf(rr);
        // x gathers the result and b holds the base, squared once per round. For (1+1j)**2, n = 2
        // has its low bit clear, so only b changes, to 0+2j; n = 1 then multiplies it into x,
        // giving 2j. An exponent of 0 skips the loop and yields 1.
        float xr = 1.0f, xi = 0.0f, br = lr, bi = li;
        for (; n > 0; n >>= 1) {
            if (n & 1) {
                // t holds the new real part because xi still needs the old xr; the squaring step
                // delays br for the same reason.
                float t = xr * br - xi * bi;
                xi = xr * bi + xi * br;
                xr = t;
            }
            float t = br * br - bi * bi;
            bi = 2.0f * br * bi;
            br = t;
        }
        if (rr < 0.0f) {
            // A negative exponent inverts the positive power: 1 / (x + yj) is (x - yj) / (x*x +
            // y*y).
            float den = xr * xr + xi * xi;
            return kel_obj_new_complex(xr / den, -xi / den);
        }
        return kel_obj_new_complex(xr, xi);
    }
    // With the base written as e**(r + theta*j), multiplying that exponent by rr + ri*j gives a
    // real part, which sets the magnitude, and an imaginary part, which is the angle.
    float r = logf(hypotf(lr, li));
    float theta = atan2f(li, lr);
    float mag = expf(rr * r - ri * theta);
    float angle = ri * r + rr * theta;
    return kel_obj_new_complex(mag * cosf(angle), mag * sinf(angle));
}

// The left operand comes as bare parts, so a reflected call can pass a number that was never a
// complex object. KEL_OBJ_NULL is returned when the right operand does not convert or the operator
// has no case, as with ordering comparisons.
kel_obj_t kel_obj_complex_binary_op(kel_binary_op_t op, float lr, float li, kel_obj_t rhs_in) {
    float rr, ri;
    if (!kel_obj_get_complex_maybe(rhs_in, &rr, &ri)) {
        return KEL_OBJ_NULL;
    }
    if (op >= KEL_BINARY_OP_INPLACE_OR && op <= KEL_BINARY_OP_INPLACE_POWER) {
        op = (kel_binary_op_t)(op + KEL_BINARY_OP_INPLACE_TO_PLAIN);
    }
    switch (op) {
        case KEL_BINARY_OP_EQUAL:
            return KEL_OBJ_NEW_BOOL(lr == rr && li == ri);
        case KEL_BINARY_OP_ADD:
            return kel_obj_new_complex(lr + rr, li + ri);
        case KEL_BINARY_OP_SUBTRACT:
            return kel_obj_new_complex(lr - rr, li - ri);
        case KEL_BINARY_OP_MULTIPLY:
            return kel_obj_new_complex(lr * rr - li * ri, lr * ri + li * rr);
        case KEL_BINARY_OP_TRUE_DIVIDE:
            if (ri == 0.0f) {
                if (rr == 0.0f) {
                    kel_raise_msg(&kel_type_ZeroDivisionError, KEL_ERROR_TEXT("complex division by zero"));
                }
                return kel_obj_new_complex(lr / rr, li / rr);
            }
            // A purely imaginary divisor needs no squared denominator: (4+2j) / 2j is 2/2 - (4/2)j
            // = 1-2j.
            if (rr == 0.0f) {
                return kel_obj_new_complex(li / ri, -lr / ri);
            } else {
                // Both sides are multiplied by the divisor's conjugate: for (1+2j) / (1+1j), den
                // is 2 and the parts are 3/2 and 1/2, giving 1.5+0.5j.
                float den = rr * rr + ri * ri;
                return kel_obj_new_complex((lr * rr + li * ri) / den, (li * rr - lr * ri) / den);
            }
        case KEL_BINARY_OP_FLOOR_DIVIDE:
        case KEL_BINARY_OP_MODULO:
        case KEL_BINARY_OP_DIVMOD:
            kel_raise_TypeError(KEL_ERROR_TEXT("can't take floor or mod of complex number"));
        case KEL_BINARY_OP_POWER:
            return kel_obj_complex_power(lr, li, rr, ri);
        default:
            return KEL_OBJ_NULL;
    }
}
