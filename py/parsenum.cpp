// Number parsing for int(), float(), complex() and the literals of the parser.

#include "py/parsenum.h"

#include "py/objcomplex.h"

#include <math.h>
#include <string.h>

#include "py/exception.h"
#include "py/gc.h"
#include "py/mpz.h"
#include "py/objexcept.h"

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Digit value in bases up to 36, or 36 when c is no digit at all.
unsigned digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return (unsigned)(c - '0');
    }
    unsigned l = (unsigned)(c | 0x20);
    if (l >= 'a' && l <= 'z') {
        return l - 'a' + 10;
    }
    return 36;
}

// Raises the ValueError of a malformed number; with a lexer it becomes a
// SyntaxError at the current token.
[[noreturn]] void raise_number_error(kel_obj_t exc, kel_lexer_t *lex) {
    if (lex != nullptr) {
        kel_obj_exception_t *e = KEL_OBJ_TO_PTR<kel_obj_exception_t>(exc);
        e->base.type = &kel_type_SyntaxError;
        kel_obj_exception_add_traceback(exc, lex->source_name, lex->tok_line, KEL_QSTRnull);
    }
    nlr_jump(KEL_OBJ_TO_PTR(exc));
}

// A heap integer from the digits in [str, top) (base 2..36, '_' skipped, the
// caller has checked every other character is a digit), as a sign-magnitude
// number of 16-bit digits, least significant first.
kel_obj_t big_int_from_digits(const char *str, const char *top, unsigned base, bool neg) {
    kel_obj_int_t *o = kel_obj_malloc(kel_obj_int_t, &kel_type_int);
    mpz_init_zero(&o->mpz);
    mpz_set_from_str(&o->mpz, str, (size_t)(top - str), neg, base);
    return KEL_OBJ_FROM_PTR(o);
}

} // namespace

size_t kel_parse_num_base(const char *str, size_t len, int *base) {
    const char *p = str;
    if (len >= 2 && p[0] == '0') {
        char c = (char)(p[1] | 0x20);
        if ((*base == 0 || *base == 16) && c == 'x') {
            *base = 16;
            return 2;
        } else if ((*base == 0 || *base == 8) && c == 'o') {
            *base = 8;
            return 2;
        } else if ((*base == 0 || *base == 2) && c == 'b') {
            *base = 2;
            return 2;
        } else if (*base == 0) {
            *base = 1; // a leading zero in base 0: only zeros may follow
        }
    }
    if (*base == 0) {
        *base = 10;
    }
    return 0;
}

kel_obj_t kel_parse_num_integer(const char *str, size_t len, int base, kel_lexer_t *lex) {
    const char *top = str + len;
    if (base != 0 && (base < 2 || base > 36)) {
        kel_raise_ValueError(KEL_ERROR_TEXT("int() arg 2 must be >= 2 and <= 36"));
    }
    while (str < top && is_space(*str)) {
        str++;
    }
    bool neg = false;
    if (str < top && (*str == '+' || *str == '-')) {
        neg = *str == '-';
        str++;
    }
    size_t prefix = kel_parse_num_base(str, (size_t)(top - str), &base);
    str += prefix;
    // Base 1 is the internal base of "0..." texts in base 0: only 0 is a digit.
    unsigned digit_limit = base == 1 ? 1 : (unsigned)base;

    const char *digits = str;
    bool any_digit = false;
    bool big = false;
    // The value in 32 bits while one more digit fits (below 2^26: base <= 36),
    // then in 64 bits; beyond 2^63 the number is parsed as a big integer.
    kel_uint_t value = 0;
    uint64_t wide = 0;
    bool is_wide = false;
    for (; str < top; str++) {
        if (*str == '_') {
            // One underscore between digits, or between a base prefix and a
            // digit; any other is not part of the number.
            bool after = str > digits ? str[-1] != '_' : prefix > 0;
            if (!after || str + 1 == top || digit_value(str[1]) >= digit_limit) {
                break;
            }
            continue;
        }
        unsigned d = digit_value(*str);
        if (d >= digit_limit) {
            break;
        }
        any_digit = true;
        if (big) {
            continue;
        }
        if (!is_wide) {
            value = value * (kel_uint_t)base + d;
            if (value >= ((kel_uint_t)1 << 26)) {
                is_wide = true;
                wide = value;
            }
        } else if (__builtin_mul_overflow(wide, (uint64_t)base, &wide) ||
            __builtin_add_overflow(wide, (uint64_t)d, &wide) || wide > ((uint64_t)1 << 63)) {
            big = true;
        }
    }
    const char *digits_end = str;
    while (str < top && is_space(*str)) {
        str++;
    }
    if (!any_digit || str != top) {
        kel_obj_t exc = kel_obj_new_exception_msg_varg(&kel_type_ValueError,
            KEL_ERROR_TEXT("invalid syntax for integer with base %d"), base == 1 ? 0 : base);
        raise_number_error(exc, lex);
    }
    if (!big && !is_wide) { // below 2^26
        return KEL_OBJ_NEW_SMALL_INT(neg ? -(kel_int_t)value : (kel_int_t)value);
    }
    if (!big) {
        uint64_t mag = wide;
        if (mag <= (neg ? (uint64_t)KEL_SMALL_INT_MAX + 1 : (uint64_t)KEL_SMALL_INT_MAX)) {
            return KEL_OBJ_NEW_SMALL_INT(neg ? (kel_int_t)(0 - (kel_uint_t)mag) : (kel_int_t)mag);
        }
        if (mag <= (neg ? (uint64_t)1 << 63 : ((uint64_t)1 << 63) - 1)) {
            return kel_obj_new_int_from_ll(neg ? (long long)(0 - mag) : (long long)mag);
        }
    }
    return big_int_from_digits(digits, digits_end, (unsigned)base, neg);
}

float kel_decimal_exp(int e, float x) {
    if (e == 0 || x == 0.0f) {
        return x;
    }
    // 2^e exactly (with correct overflow and underflow), then the power of five:
    // 5^k is exact in single precision for k <= 10, so small negative exponents divide.
    x = ldexpf(x, e);
    if (e >= -10 && e <= -1) {
        float p = 1.0f;
        for (int i = 0; i < -e; i++) {
            p *= 5.0f;
        }
        return x / p;
    }
    return x * powf(5.0f, (float)e);
}

namespace {

// Exact rounding of a decimal value to single precision. An unsigned number
// of up to 32 * BIG_LIMBS bits: enough for 40 digits times 2^151, or an odd
// 26-bit value times 10^86 (larger or smaller exponents are settled before).
constexpr int BIG_LIMBS = 10;
constexpr int KEPT_DIGITS = 40; // significant digits kept exactly

struct big_t {
    uint32_t limb[BIG_LIMBS];
};

void big_set(big_t &a, uint64_t v) {
    memset(a.limb, 0, sizeof(a.limb));
    a.limb[0] = (uint32_t)v;
    a.limb[1] = (uint32_t)(v >> 32);
}

void big_mul_small(big_t &a, uint32_t v) {
    uint64_t carry = 0;
    for (int i = 0; i < BIG_LIMBS; ++i) {
        uint64_t p = (uint64_t)a.limb[i] * v + carry;
        a.limb[i] = (uint32_t)p;
        carry = p >> 32;
    }
}

void big_add_small(big_t &a, uint32_t v) {
    uint64_t carry = v;
    for (int i = 0; i < BIG_LIMBS && carry != 0; ++i) {
        uint64_t t = (uint64_t)a.limb[i] + carry;
        a.limb[i] = (uint32_t)t;
        carry = t >> 32;
    }
}

void big_mul_pow10(big_t &a, int k) {
    for (; k >= 9; k -= 9) {
        big_mul_small(a, 1000000000u);
    }
    for (; k > 0; --k) {
        big_mul_small(a, 10);
    }
}

void big_shl(big_t &a, int bits) {
    int words = bits / 32, rem = bits % 32;
    for (int i = BIG_LIMBS - 1; i >= 0; --i) {
        uint32_t hi = i - words >= 0 ? a.limb[i - words] : 0;
        uint32_t lo = i - words - 1 >= 0 ? a.limb[i - words - 1] : 0;
        a.limb[i] = rem == 0 ? hi : (hi << rem) | (lo >> (32 - rem));
    }
}

int big_cmp(const big_t &a, const big_t &b) {
    for (int i = BIG_LIMBS - 1; i >= 0; --i) {
        if (a.limb[i] != b.limb[i]) {
            return a.limb[i] < b.limb[i] ? -1 : 1;
        }
    }
    return 0;
}

// Sign of (mant * 10^e + sticky) - k * 2^p, where sticky stands for
// nonzero digits dropped after mant.
int compare_decimal(const big_t &mant, int e, bool sticky, uint64_t k, int p) {
    big_t l = mant, r;
    big_set(r, k);
    if (e >= 0) {
        big_mul_pow10(l, e);
    } else {
        big_mul_pow10(r, -e);
    }
    if (p >= 0) {
        big_shl(r, p);
    } else {
        big_shl(l, -p);
    }
    int c = big_cmp(l, r);
    return c == 0 && sticky ? 1 : c;
}

// The float nearest to mant * 10^e (ties to even), mant having n_digits
// significant digits of which head holds the first head_digits: an
// estimate from head, then moved one step at a time while the value lies
// beyond the midpoint to a neighbour.
float round_decimal(const big_t &mant, int e, int n_digits, uint64_t head, int head_digits, bool sticky) {
    if (n_digits == 0) {
        return 0.0f;
    }
    if (e + n_digits <= -46) {
        return 0.0f; // below 10^-46, less than half the smallest subnormal
    }
    if (e + n_digits - 1 >= 39) {
        return INFINITY;
    }
    // All digits in at most 24 bits and a power of ten that is exact in single
    // precision (10^10 = 5^10 * 2^10, 5^10 < 2^24): one correctly rounded
    // multiplication or division gives the nearest float.
    if (n_digits == head_digits && !sticky && head < (1u << 24) && e >= -10 && e <= 10) {
        constexpr float pow10[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
        float x = (float)(uint32_t)head;
        return e >= 0 ? x * pow10[e] : x / pow10[-e];
    }
    float est = kel_decimal_exp(e + (n_digits - head_digits), (float)head);
    uint32_t u = __builtin_bit_cast(uint32_t, est);
    if (u == 0) {
        u = 1;
    } else if (u >= 0x7f800000u) {
        u = 0x7f7fffffu;
    }
    for (int step = 0; step < 64; ++step) {
        uint32_t ef = u >> 23;
        uint64_t m = ef != 0 ? ((u & 0x7fffffu) | 0x800000u) : (u & 0x7fffffu);
        int q = ef != 0 ? (int)ef - 150 : -149;
        // Up: the midpoint to the next float (the overflow threshold past the largest).
        int c = compare_decimal(mant, e, sticky, 2 * m + 1, q - 1);
        if (c > 0 || (c == 0 && (m & 1))) {
            if (u == 0x7f7fffffu) {
                return INFINITY;
            }
            ++u;
            continue;
        }
        // Down: the midpoint to the previous float, whose spacing is half as
        // wide below a power of two.
        if (u == 1) {
            c = compare_decimal(mant, e, sticky, 1, -150);
        } else if (m == 0x800000u && ef > 1) {
            c = compare_decimal(mant, e, sticky, 4 * m - 1, q - 2);
        } else {
            c = compare_decimal(mant, e, sticky, 2 * m - 1, q - 1);
        }
        if (c < 0 || (c == 0 && (m & 1))) {
            --u;
            if (u == 0) {
                return 0.0f;
            }
            continue;
        }
        break;
    }
    return __builtin_bit_cast(float, u);
}

} // namespace

namespace {

// Whether the underscore at s in [str, top) stands between two decimal
// digits, the only place one may stand in a number.
bool between_digits(const char *str, const char *s, const char *top) {
    return s > str && s[-1] >= '0' && s[-1] <= '9' && s + 1 < top && s[1] >= '0' && s[1] <= '9';
}

} // namespace

const char *kel_parse_float_internal(const char *str, size_t len, float *result) {
    const char *top = str + len;
    const char *s = str;
    // Up to KEPT_DIGITS significant digits are kept exactly: the first 19 in a
    // machine word (also the estimate), the whole run in mant once it is longer;
    // later ones only count for the exponent (before the point) and for
    // rounding (nonzero ones).
    big_t mant;
    uint64_t head = 0;
    int n_kept = 0, head_digits = 0;
    bool sticky = false;
    int exp_adj = 0;
    size_t int_zeros = 0, frac_zeros = 0; // zeros not yet multiplied in
    bool in_frac = false, any_digit = false;

    // Multiplies one digit into the mantissa, or accounts for it in the exponent.
    auto take = [&](unsigned d, bool frac) {
        if (n_kept < KEPT_DIGITS) {
            if (n_kept == 0 && d == 0) {
                exp_adj -= frac ? 1 : 0; // a leading zero adds nothing
                return;
            }
            if (head_digits < 19) {
                head = head * 10 + d;
                head_digits += 1;
            } else {
                if (n_kept == 19) {
                    big_set(mant, head);
                }
                big_mul_small(mant, 10);
                big_add_small(mant, d);
            }
            n_kept += 1;
            exp_adj -= frac ? 1 : 0;
        } else {
            sticky |= d != 0;
            exp_adj += frac ? 0 : 1;
        }
    };

    for (; s < top; s++) {
        char c = *s;
        if (c >= '0' && c <= '9') {
            any_digit = true;
            if (c == '0') {
                (in_frac ? frac_zeros : int_zeros) += 1;
                continue;
            }
            for (; int_zeros > 0; int_zeros--) {
                take(0, false);
            }
            if (n_kept == 0 && in_frac) {
                exp_adj -= (int)frac_zeros; // leading zeros after the point
                frac_zeros = 0;
            }
            for (; frac_zeros > 0; frac_zeros--) {
                take(0, true);
            }
            take((unsigned)(c - '0'), in_frac);
        } else if (c == '.' && !in_frac) {
            in_frac = true;
        } else if (c == '_' && between_digits(str, s, top)) {
            continue;
        } else {
            break;
        }
    }
    exp_adj += (int)int_zeros; // trailing integer zeros scale the value

    if (!any_digit) {
        return str; // no number here
    }

    if (s < top && (*s | 0x20) == 'e') {
        s++;
        bool exp_neg = false;
        if (s < top && (*s == '+' || *s == '-')) {
            exp_neg = *s == '-';
            s++;
        }
        int exp_val = 0;
        bool exp_digit = false;
        for (; s < top; s++) {
            if (*s >= '0' && *s <= '9') {
                exp_digit = true;
                if (exp_val <= 107374180) {
                    exp_val = exp_val * 10 + (*s - '0');
                }
            } else if (*s != '_' || !between_digits(str, s, top)) {
                break;
            }
        }
        if (!exp_digit) {
            return nullptr;
        }
        exp_adj += exp_neg ? -exp_val : exp_val;
    }

    if (n_kept <= 19) {
        big_set(mant, head);
    }
    *result = round_decimal(mant, exp_adj, n_kept, head, head_digits, sticky);
    return s;
}

kel_obj_t kel_parse_num_decimal(
    const char *str, size_t len, bool allow_imag, bool force_complex, kel_lexer_t *lex) {
    const char *s = str, *top = str + len;
    float real = 0.0f, value = 0.0f;
    bool imag = false, have_real = false;

    for (;;) {
        while (s < top && is_space(*s)) {
            s++;
        }
        bool neg = false;
        if (s < top && (*s == '+' || *s == '-')) {
            neg = *s == '-';
            s++;
        }
        bool ok = true;
        auto word = [&](const char *w, size_t n) {
            if ((size_t)(top - s) < n) {
                return false;
            }
            for (size_t i = 0; i < n; i++) {
                if ((s[i] | 0x20) != w[i]) {
                    return false;
                }
            }
            return true;
        };
        if (top - s >= 3 && word("inf", 3)) {
            s += 3;
            if (word("inity", 5)) {
                s += 5;
            }
            value = INFINITY;
        } else if (top - s >= 3 && word("nan", 3)) {
            s += 3;
            value = NAN;
        } else {
            const char *e = kel_parse_float_internal(s, (size_t)(top - s), &value);
            if (e == nullptr) {
                ok = false;
            } else if (e == s) {
                // No digits: only a bare imaginary unit may stand here.
                if (allow_imag && s < top && (*s | 0x20) == 'j') {
                    value = 1.0f;
                } else {
                    ok = false;
                }
            }
            s = e;
        }
        if (ok && allow_imag && s < top && (*s | 0x20) == 'j') {
            s++;
            imag = true;
        }
        if (ok && neg) {
            value = -value;
        }
        if (!ok) {
            break;
        }
        // With a forced complex result a real part may be followed by a signed
        // imaginary part (1+2j).
        if (force_complex && !imag && !have_real && s < top && (*s == '+' || *s == '-')) {
            real = value;
            have_real = true;
            continue;
        }
        while (s < top && is_space(*s)) {
            s++;
        }
        if (s == top && (!have_real || imag)) {
            if (imag || force_complex) {
                return imag ? kel_obj_new_complex(real, value) : kel_obj_new_complex(value, 0.0f);
            }
            return kel_obj_new_float(value);
        }
        break;
    }
    kel_obj_t exc =
        kel_obj_new_exception_msg(&kel_type_ValueError, KEL_ERROR_TEXT("invalid syntax for number"));
    raise_number_error(exc, lex);
}
