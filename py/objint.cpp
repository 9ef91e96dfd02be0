// The int type: small integers carried in the object word and heap integers
// holding a sign-magnitude number of 16-bit digits. This file has
// construction, conversion, comparison, hashing, negation and text output;
// heap arithmetic beyond 64-bit values is not here yet.
#include <math.h>
#include <string.h>

#include "py/gc.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/runtime.h"

namespace {

// ---------------------------------------------------------------------------
// Digit helpers on mpz_t records.
// ---------------------------------------------------------------------------

// Gives z room for n digits (never fewer than 2); digits are exact-sized.
void dig_reserve(mpz_t *z, size_t n) {
    if (n < 2) {
        n = 2;
    }
    if (z->alloc >= n) {
        return;
    }
    if (z->fixed_dig) {
        __builtin_trap();  // a caller's fixed digits never grow
    }
    z->dig = m_renew(mpz_dig_t, z->dig, z->alloc, n);
    z->alloc = n;
}

void dig_trim(mpz_t *z) {
    while (z->len > 0 && z->dig[z->len - 1] == 0) {
        --z->len;
    }
    if (z->len == 0) {
        z->neg = 0;
    }
}

void mpz_set_from_ull_mag(mpz_t *z, bool neg, unsigned long long mag) {
    dig_reserve(z, 4);
    z->len = 0;
    while (mag != 0) {
        z->dig[z->len++] = (mpz_dig_t)(mag & MPZ_DIGIT_MASK);
        mag >>= MPZ_DIG_SIZE;
    }
    z->neg = neg && z->len > 0;
}

// A view of a 32-bit value over the caller's two digits.
void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, kel_int_t v) {
    z->fixed_dig = 1;
    z->alloc = 2;
    z->dig = dig;
    uint32_t mag = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
    z->len = 0;
    while (mag != 0) {
        dig[z->len++] = (mpz_dig_t)(mag & MPZ_DIGIT_MASK);
        mag >>= MPZ_DIG_SIZE;
    }
    z->neg = v < 0;
}

// Magnitude comparison: longer is larger; equal lengths from the top digit.
int mpn_cmp(const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    if (alen != blen) {
        return alen < blen ? -1 : 1;
    }
    for (size_t i = alen; i-- > 0;) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

int mpz_cmp(const mpz_t *a, const mpz_t *b) {
    if (a->neg != b->neg) {
        return (int)b->neg - (int)a->neg;
    }
    int c = mpn_cmp(a->dig, a->len, b->dig, b->len);
    return a->neg ? -c : c;
}

// Folds the digits from the top; negated for a negative value.
kel_uint_t mpz_hash(const mpz_t *z) {
    kel_uint_t h = 0;
    for (size_t i = z->len; i-- > 0;) {
        h = (h << MPZ_DIG_SIZE) | z->dig[i];
    }
    return z->neg ? 0u - h : h;
}

// Machine-word value when the magnitude needs at most 31 bits.
bool mpz_as_int_checked(const mpz_t *z, kel_int_t *value) {
    kel_uint_t v = 0;
    for (size_t i = z->len; i-- > 0;) {
        if (v > 0x7fff) {
            return false;
        }
        v = (v << MPZ_DIG_SIZE) | z->dig[i];
    }
    if (v > 0x7fffffffu) {
        return false;
    }
    *value = z->neg ? -(kel_int_t)v : (kel_int_t)v;
    return true;
}

// Value as a signed 64-bit number, when it fits.
bool mpz_as_ll(const mpz_t *z, long long *value) {
    if (z->len > 4) {
        return false;
    }
    unsigned long long mag = 0;
    for (size_t i = z->len; i-- > 0;) {
        mag = (mag << MPZ_DIG_SIZE) | z->dig[i];
    }
    if (mag > (z->neg ? 0x8000000000000000ull : 0x7fffffffffffffffull)) {
        return false;
    }
    *value = z->neg ? (long long)(0ull - mag) : (long long)mag;
    return true;
}

float mpz_as_float(const mpz_t *z) {
    float v = 0.0f;
    for (size_t i = z->len; i-- > 0;) {
        v = v * 65536.0f + (float)z->dig[i];
    }
    return z->neg ? -v : v;
}

// z = z * mul + add on the magnitude (for text parsing).
void mpz_mul_add_small(mpz_t *z, unsigned mul, unsigned add) {
    mpz_dbl_dig_t carry = add;
    for (size_t i = 0; i < z->len; ++i) {
        carry += (mpz_dbl_dig_t)z->dig[i] * mul;
        z->dig[i] = (mpz_dig_t)(carry & MPZ_DIGIT_MASK);
        carry >>= MPZ_DIG_SIZE;
    }
    if (carry != 0) {
        dig_reserve(z, z->len + 1);
        z->dig[z->len++] = (mpz_dig_t)carry;
    }
}

// Divides the magnitude in place by d (2..36) from the top digit; returns the remainder.
unsigned mpn_div_small(mpz_dig_t *dig, size_t *len, unsigned d) {
    mpz_dbl_dig_t rem = 0;
    for (size_t i = *len; i-- > 0;) {
        rem = (rem << MPZ_DIG_SIZE) | dig[i];
        dig[i] = (mpz_dig_t)(rem / d);
        rem %= d;
    }
    while (*len > 0 && dig[*len - 1] == 0) {
        --*len;
    }
    return (unsigned)rem;
}

kel_obj_int_t *int_new(void) {
    kel_obj_int_t *o = kel_obj_malloc(kel_obj_int_t, &kel_type_int);
    o->mpz.neg = 0;
    o->mpz.fixed_dig = 0;
    o->mpz.alloc = 0;
    o->mpz.len = 0;
    o->mpz.dig = nullptr;
    return o;
}

kel_obj_t int_from_mag(bool neg, unsigned long long mag) {
    kel_obj_int_t *o = int_new();
    mpz_set_from_ull_mag(&o->mpz, neg, mag);
    return KEL_OBJ_FROM_PTR(o);
}

// The smallest form of a 64-bit result: a small integer when it fits.
kel_obj_t int_normal_from_ll(long long v) {
    if (v >= KEL_SMALL_INT_MIN && v <= KEL_SMALL_INT_MAX) {
        return KEL_OBJ_NEW_SMALL_INT((kel_int_t)v);
    }
    return kel_obj_new_int_from_ll(v);
}

// A view of any integer word (small or heap) as an mpz_t.
const mpz_t *int_view(kel_obj_t o, mpz_t *tmp, mpz_dig_t *dig) {
    if (KEL_OBJ_IS_SMALL_INT(o)) {
        mpz_init_fixed_from_int(tmp, dig, KEL_OBJ_SMALL_INT_VALUE(o));
        return tmp;
    }
    return &KEL_OBJ_TO_PTR<kel_obj_int_t>(o)->mpz;
}

// Digits of the magnitude as text, least significant first, with grouping.
size_t format_digits(char *out, mpz_dig_t *dig, size_t len, int base, char base_char, char comma) {
    size_t n = 0;
    unsigned group = base == 10 ? 3 : 4;
    unsigned in_group = 0;
    do {
        unsigned d = mpn_div_small(dig, &len, (unsigned)base);
        if (comma != 0 && in_group == group) {
            out[n++] = comma;
            in_group = 0;
        }
        out[n++] = (char)(d < 10 ? '0' + d : base_char + d - 10);
        ++in_group;
    } while (len > 0);
    return n;
}

[[noreturn]] void raise_big_arith(void) {
    kel_raise_NotImplementedError(KEL_ERROR_TEXT("integer result too large"));
}

} // namespace

// ---------------------------------------------------------------------------
// Construction and conversion.
// ---------------------------------------------------------------------------

kel_obj_t kel_obj_new_int(kel_int_t value) {
    if (KEL_SMALL_INT_FITS(value)) {
        return KEL_OBJ_NEW_SMALL_INT(value);
    }
    return kel_obj_new_int_from_ll(value);
}

kel_obj_t kel_obj_new_int_from_uint(kel_uint_t value) {
    if (value < 0x40000000u) {
        return KEL_OBJ_NEW_SMALL_INT((kel_int_t)value);
    }
    return kel_obj_new_int_from_ull(value);
}

kel_obj_t kel_obj_new_int_from_ll(long long value) {
    unsigned long long mag = value < 0 ? 0ull - (unsigned long long)value : (unsigned long long)value;
    return int_from_mag(value < 0, mag);
}

kel_obj_t kel_obj_new_int_from_ull(unsigned long long value) {
    return int_from_mag(false, value);
}

kel_obj_t kel_obj_new_int_from_float(float val) {
    uint32_t u = __builtin_bit_cast(uint32_t, val);
    int exp = (int)((u >> 23) & 0xff);
    if (exp == 0xff) {
        if (u & 0x007fffffu) {
            kel_raise_ValueError(KEL_ERROR_TEXT("can't convert NaN to int"));
        }
        kel_raise_msg(&kel_type_OverflowError, KEL_ERROR_TEXT("can't convert inf to int"));
    }
    if (fabsf(val) < 1073741824.0f || val == -1073741824.0f) {
        return KEL_OBJ_NEW_SMALL_INT((kel_int_t)val);
    }
    // Place the 24-bit significand at its bit position, truncating toward zero.
    uint32_t mant = (u & 0x007fffffu) | 0x00800000u;
    int shift = exp - 127 - 23;  // at least 7 here
    size_t ndig = (size_t)(24 + shift + MPZ_DIG_SIZE - 1) / MPZ_DIG_SIZE;
    kel_obj_int_t *o = int_new();
    dig_reserve(&o->mpz, ndig);
    memset(o->mpz.dig, 0, ndig * sizeof(mpz_dig_t));
    size_t d = (size_t)shift / MPZ_DIG_SIZE;
    unsigned long long chunk = (unsigned long long)mant << ((unsigned)shift % MPZ_DIG_SIZE);
    for (; chunk != 0; chunk >>= MPZ_DIG_SIZE) {
        o->mpz.dig[d++] = (mpz_dig_t)(chunk & MPZ_DIGIT_MASK);
    }
    o->mpz.len = ndig;
    o->mpz.neg = (u >> 31) != 0;
    dig_trim(&o->mpz);
    return KEL_OBJ_FROM_PTR(o);
}

kel_obj_t kel_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned base) {
    kel_obj_int_t *o = int_new();
    dig_reserve(&o->mpz, len * 8 / MPZ_DIG_SIZE + 1);
    const char *s = *str;
    const char *top = s + len;
    for (; s < top; ++s) {
        unsigned c = (unsigned char)*s;
        unsigned d;
        if (c == '_') {
            continue;
        } else if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
            d = (c | 0x20) - 'a' + 10;
        } else {
            break;
        }
        if (d >= base) {
            break;
        }
        mpz_mul_add_small(&o->mpz, base, d);
    }
    o->mpz.neg = neg;
    dig_trim(&o->mpz);
    *str = s;
    return KEL_OBJ_FROM_PTR(o);
}

bool kel_obj_is_int(kel_obj_t o) {
    return KEL_OBJ_IS_SMALL_INT(o) || kel_obj_is_type(o, &kel_type_int);
}

kel_int_t kel_obj_int_get_checked(kel_obj_t self_in) {
    if (KEL_OBJ_IS_SMALL_INT(self_in)) {
        return KEL_OBJ_SMALL_INT_VALUE(self_in);
    }
    kel_int_t value;
    if (!mpz_as_int_checked(&KEL_OBJ_TO_PTR<kel_obj_int_t>(self_in)->mpz, &value)) {
        kel_raise_msg(&kel_type_OverflowError,
            KEL_ERROR_TEXT("overflow converting long int to machine word"));
    }
    return value;
}

kel_int_t kel_obj_int_get_truncated(kel_obj_t self_in) {
    if (KEL_OBJ_IS_SMALL_INT(self_in)) {
        return KEL_OBJ_SMALL_INT_VALUE(self_in);
    }
    const mpz_t *z = &KEL_OBJ_TO_PTR<kel_obj_int_t>(self_in)->mpz;
    kel_uint_t v = 0;
    for (size_t i = z->len < 2 ? z->len : 2; i-- > 0;) {
        v = (v << MPZ_DIG_SIZE) | z->dig[i];
    }
    return (kel_int_t)(z->neg ? 0u - v : v);
}

int kel_obj_int_sign(kel_obj_t self_in) {
    if (KEL_OBJ_IS_SMALL_INT(self_in)) {
        kel_int_t v = KEL_OBJ_SMALL_INT_VALUE(self_in);
        return (v > 0) - (v < 0);
    }
    const mpz_t *z = &KEL_OBJ_TO_PTR<kel_obj_int_t>(self_in)->mpz;
    return z->len == 0 ? 0 : (z->neg ? -1 : 1);
}

float kel_obj_int_as_float_impl(kel_obj_t self_in) {
    if (KEL_OBJ_IS_SMALL_INT(self_in)) {
        return (float)KEL_OBJ_SMALL_INT_VALUE(self_in);
    }
    return mpz_as_float(&KEL_OBJ_TO_PTR<kel_obj_int_t>(self_in)->mpz);
}

// ---------------------------------------------------------------------------
// Text.
// ---------------------------------------------------------------------------

size_t kel_int_format_size(size_t num_bits, int base, const char *prefix, char comma) {
    static const uint8_t log2_floor[17] = {0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4};
    if (base < 2 || base > 16) {
        return 0;
    }
    size_t digits = num_bits / log2_floor[base];
    size_t commas = comma == 0 ? 0 : (digits + 1) / (base == 10 ? 3 : 4);
    size_t prefix_len = prefix == nullptr ? 0 : strlen(prefix);
    return digits + commas + prefix_len + 3;
}

char *kel_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, kel_obj_t self_in,
    int base, const char *prefix, char base_char, char comma) {
    if (base < 2 || base > 16) {
        kel_raise_ValueError(KEL_ERROR_TEXT("base must be 2..16"));
    }
    mpz_t tmp;
    mpz_dig_t tmp_dig[2];
    const mpz_t *z = int_view(self_in, &tmp, tmp_dig);
    size_t num_bits = KEL_OBJ_IS_SMALL_INT(self_in) ? 32 : MPZ_DIG_SIZE * z->len;
    size_t needed = kel_int_format_size(num_bits, base, prefix, comma);
    if (needed > *buf_size) {
        *buf = m_new(char, needed);
        *buf_size = needed;
    }
    // Divide a copy of the digits; a small value's copy lives on the stack.
    mpz_dig_t small_copy[2];
    mpz_dig_t *work = z->len <= 2 ? small_copy : m_new(mpz_dig_t, z->len);
    memcpy(work, z->dig, z->len * sizeof(mpz_dig_t));
    char *out = *buf;
    size_t n = format_digits(out, work, z->len, base, base_char, comma);
    if (work != small_copy) {
        m_del(mpz_dig_t, work, z->len);
    }
    if (prefix != nullptr) {
        for (size_t i = strlen(prefix); i-- > 0;) {
            out[n++] = prefix[i];
        }
    }
    if (z->neg) {
        out[n++] = '-';
    }
    for (size_t i = 0, j = n - 1; i < j; ++i, --j) {
        char c = out[i];
        out[i] = out[j];
        out[j] = c;
    }
    out[n] = '\0';
    *fmt_size = n;
    return out;
}

void kel_obj_int_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size;
    char *str = kel_obj_int_formatted(&buf, &buf_size, &fmt_size, self_in, 10, nullptr, 'a', 0);
    print->print_strn(print->data, str, fmt_size);
    if (buf != stack_buf) {
        m_del(char, buf, buf_size);
    }
}

// ---------------------------------------------------------------------------
// Operators. The runtime handles two small operands itself; these slots see
// heap integers, or a small and a heap operand.
// ---------------------------------------------------------------------------

kel_obj_t kel_obj_int_unary_op(kel_unary_op_t op, kel_obj_t o_in) {
    if (KEL_OBJ_IS_SMALL_INT(o_in)) {
        return kel_unary_op(op, o_in);
    }
    const mpz_t *z = &KEL_OBJ_TO_PTR<kel_obj_int_t>(o_in)->mpz;
    switch (op) {
        case KEL_UNARY_OP_BOOL:
            return KEL_OBJ_NEW_BOOL(z->len != 0);
        case KEL_UNARY_OP_HASH:
            return KEL_OBJ_NEW_SMALL_INT((kel_int_t)mpz_hash(z));
        case KEL_UNARY_OP_POSITIVE:
        case KEL_UNARY_OP_INT_MAYBE:
            return o_in;
        case KEL_UNARY_OP_NEGATIVE:
        case KEL_UNARY_OP_ABS: {
            if (op == KEL_UNARY_OP_ABS && !z->neg) {
                return o_in;
            }
            kel_obj_int_t *r = int_new();
            dig_reserve(&r->mpz, z->len);
            memcpy(r->mpz.dig, z->dig, z->len * sizeof(mpz_dig_t));
            r->mpz.len = z->len;
            r->mpz.neg = op == KEL_UNARY_OP_NEGATIVE ? !z->neg : 0;
            dig_trim(&r->mpz);
            return KEL_OBJ_FROM_PTR(r);
        }
        case KEL_UNARY_OP_INVERT: {
            long long v;
            if (!mpz_as_ll(z, &v) || v == (long long)0x8000000000000000ull) {
                raise_big_arith();
            }
            return kel_obj_new_int_from_ll(-v - 1);
        }
        default:
            return KEL_OBJ_NULL;
    }
}

kel_obj_t kel_obj_int_binary_op(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in) {
    if (kel_obj_is_float(rhs_in)) {
        return kel_obj_float_binary_op(op, rhs_in, kel_obj_int_as_float_impl(lhs_in));
    }
    if (rhs_in == kel_const_false || rhs_in == kel_const_true) {
        return kel_binary_op(op, lhs_in, KEL_OBJ_NEW_SMALL_INT(rhs_in == kel_const_true));
    }
    if (!kel_obj_is_int(rhs_in)) {
        // int * sequence is sequence * int.
        if ((op == KEL_BINARY_OP_MULTIPLY || op == KEL_BINARY_OP_INPLACE_MULTIPLY) &&
            (kel_obj_is_str_or_bytes(rhs_in) || kel_obj_is_type(rhs_in, &kel_type_tuple) ||
                kel_obj_is_type(rhs_in, &kel_type_list))) {
            return kel_binary_op(KEL_BINARY_OP_MULTIPLY, rhs_in, lhs_in);
        }
        return KEL_OBJ_NULL;
    }
    mpz_t lt, rt;
    mpz_dig_t ldig[2], rdig[2];
    const mpz_t *l = int_view(lhs_in, &lt, ldig);
    const mpz_t *r = int_view(rhs_in, &rt, rdig);
    switch (op) {
        case KEL_BINARY_OP_LESS:
            return KEL_OBJ_NEW_BOOL(mpz_cmp(l, r) < 0);
        case KEL_BINARY_OP_MORE:
            return KEL_OBJ_NEW_BOOL(mpz_cmp(l, r) > 0);
        case KEL_BINARY_OP_EQUAL:
            return KEL_OBJ_NEW_BOOL(mpz_cmp(l, r) == 0);
        case KEL_BINARY_OP_LESS_EQUAL:
            return KEL_OBJ_NEW_BOOL(mpz_cmp(l, r) <= 0);
        case KEL_BINARY_OP_MORE_EQUAL:
            return KEL_OBJ_NEW_BOOL(mpz_cmp(l, r) >= 0);
        default:
            break;
    }
    // Arithmetic on values that fit 64 bits; wider results are not supported yet.
    long long a, b, res;
    if (!mpz_as_ll(l, &a) || !mpz_as_ll(r, &b)) {
        raise_big_arith();
    }
    switch (op) {
        case KEL_BINARY_OP_ADD:
        case KEL_BINARY_OP_INPLACE_ADD:
            if (__builtin_add_overflow(a, b, &res)) {
                raise_big_arith();
            }
            return int_normal_from_ll(res);
        case KEL_BINARY_OP_SUBTRACT:
        case KEL_BINARY_OP_INPLACE_SUBTRACT:
            if (__builtin_sub_overflow(a, b, &res)) {
                raise_big_arith();
            }
            return int_normal_from_ll(res);
        case KEL_BINARY_OP_MULTIPLY:
        case KEL_BINARY_OP_INPLACE_MULTIPLY:
            if (__builtin_mul_overflow(a, b, &res)) {
                raise_big_arith();
            }
            return int_normal_from_ll(res);
        case KEL_BINARY_OP_LSHIFT:
        case KEL_BINARY_OP_INPLACE_LSHIFT:
            if (b < 0) {
                kel_raise_ValueError(KEL_ERROR_TEXT("negative shift count"));
            }
            if (a == 0) {
                return KEL_OBJ_NEW_SMALL_INT(0);
            }
            if (b >= 63 || (a < 0 ? -a : a) > (0x7fffffffffffffffll >> b)) {
                raise_big_arith();
            }
            return int_normal_from_ll(a * (1ll << b));
        case KEL_BINARY_OP_RSHIFT:
        case KEL_BINARY_OP_INPLACE_RSHIFT:
            if (b < 0) {
                kel_raise_ValueError(KEL_ERROR_TEXT("negative shift count"));
            }
            return int_normal_from_ll(a >> (b > 63 ? 63 : b));
        case KEL_BINARY_OP_OR:
        case KEL_BINARY_OP_INPLACE_OR:
            return int_normal_from_ll(a | b);
        case KEL_BINARY_OP_XOR:
        case KEL_BINARY_OP_INPLACE_XOR:
            return int_normal_from_ll(a ^ b);
        case KEL_BINARY_OP_AND:
        case KEL_BINARY_OP_INPLACE_AND:
            return int_normal_from_ll(a & b);
        case KEL_BINARY_OP_FLOOR_DIVIDE:
        case KEL_BINARY_OP_INPLACE_FLOOR_DIVIDE:
        case KEL_BINARY_OP_MODULO:
        case KEL_BINARY_OP_INPLACE_MODULO: {
            if (b == 0) {
                kel_raise_ZeroDivisionError();
            }
            if (a == (long long)0x8000000000000000ull && b == -1) {
                raise_big_arith();
            }
            long long q = a / b;
            long long m = a % b;
            if (m != 0 && ((m < 0) != (b < 0))) {
                q -= 1;
                m += b;
            }
            bool floor = op == KEL_BINARY_OP_FLOOR_DIVIDE || op == KEL_BINARY_OP_INPLACE_FLOOR_DIVIDE;
            return int_normal_from_ll(floor ? q : m);
        }
        case KEL_BINARY_OP_POWER:
        case KEL_BINARY_OP_INPLACE_POWER: {
            if (b < 0) {
                return kel_obj_float_binary_op(op, rhs_in, mpz_as_float(l));
            }
            long long result = 1;
            for (long long base = a; b > 0; b >>= 1) {
                if ((b & 1) && __builtin_mul_overflow(result, base, &result)) {
                    raise_big_arith();
                }
                if (b > 1 && __builtin_mul_overflow(base, base, &base)) {
                    raise_big_arith();
                }
            }
            return int_normal_from_ll(result);
        }
        case KEL_BINARY_OP_TRUE_DIVIDE:
        case KEL_BINARY_OP_INPLACE_TRUE_DIVIDE:
            if (b == 0) {
                kel_raise_ZeroDivisionError();
            }
            return kel_obj_new_float(mpz_as_float(l) / mpz_as_float(r));
        default:
            return KEL_OBJ_NULL;
    }
}

namespace {

kel_obj_t int_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
    const kel_obj_t *args) {
    if (n_kw != 0 || n_args > 2) {
        kel_raise_TypeError(KEL_ERROR_TEXT("int() takes at most 2 positional arguments"));
    }
    if (n_args == 0) {
        return KEL_OBJ_NEW_SMALL_INT(0);
    }
    if (n_args == 2) {
        if (!kel_obj_is_str_or_bytes(args[0])) {
            kel_raise_TypeError(KEL_ERROR_TEXT("int() can't convert non-string with explicit base"));
        }
        size_t len;
        const char *s = kel_obj_str_get_data_no_check(args[0], &len);
        return kel_parse_num_integer(s, len, (int)kel_obj_get_int(args[1]), nullptr);
    }
    kel_obj_t o = kel_unary_op(KEL_UNARY_OP_INT_MAYBE, args[0]);
    if (o != KEL_OBJ_NULL) {
        return o;
    }
    kel_buffer_info_t info;
    if (kel_get_buffer(args[0], &info, KEL_BUFFER_READ)) {
        return kel_parse_num_integer((const char *)info.buf, info.len, 10, nullptr);
    }
    if (kel_obj_is_float(args[0])) {
        return kel_obj_new_int_from_float(kel_obj_float_get(args[0]));
    }
    kel_raise_TypeError_varg(KEL_ERROR_TEXT("can't convert %q to int"),
        kel_obj_get_type_qstr(args[0]));
}

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_int, KEL_QSTR_int, KEL_TYPE_FLAG_PRINT_JSON,
    make_new, int_make_new,
    print, kel_obj_int_print,
    unary_op, kel_obj_int_unary_op,
    binary_op, kel_obj_int_binary_op);

// ---------------------------------------------------------------------------
// Small-integer division with Python's rounding.
// ---------------------------------------------------------------------------

kel_int_t kel_small_int_floor_divide(kel_int_t num, kel_int_t denom) {
    if (num >= 0) {
        if (denom < 0) {
            num += -denom - 1;
        }
    } else {
        if (denom >= 0) {
            num += -denom + 1;
        }
    }
    return num / denom;
}

kel_int_t kel_small_int_modulo(kel_int_t dividend, kel_int_t divisor) {
    kel_int_t r = dividend % divisor;
    if (r != 0 && ((r < 0) != (divisor < 0))) {
        r += divisor;
    }
    return r;
}
