// Float-to-text formatting for single-precision values.
//
// Digits are found with exact integer arithmetic: the float is m * 2^E, and the
// candidate with d significant digits is round(m * 2^E * 10^(d-1-e)). Starting
// with min(t, 6) digits (t being what the layout shows), the first candidate
// that the number parser reads back as the same stored float (the two bits the
// object word drops are ignored) wins; the layout pads it with zeros to t
// digits. If none up to t (at most 9) digits reads back exactly, the nearest
// t-digit candidate is used.
#include "py/formatfloat.h"

#include <stdint.h>
#include <string.h>

#include "py/fault.h"
#include "py/parsenum.h"

namespace {

constexpr int MAX_DIGITS = 9; // the most significant digits ever computed

// An unsigned integer of up to 32 * LIMBS bits, least significant limb first.
// Big enough for m * 2^104 and for 2^24 * 10^54 with room for the division shifts.
constexpr int LIMBS = 9;
// Quotients computed here stay below 10^11 (ten leading digits, or one more
// while the exponent estimate is corrected).
constexpr int QUOT_BITS = 38;

struct bignum_t {
    uint32_t limb[LIMBS];
};

void big_set(bignum_t &a, uint32_t v) {
    memset(a.limb, 0, sizeof(a.limb));
    a.limb[0] = v;
}

void big_mul_small(bignum_t &a, uint32_t v) {
    uint64_t carry = 0;
    for (int i = 0; i < LIMBS; ++i) {
        uint64_t p = (uint64_t)a.limb[i] * v + carry;
        a.limb[i] = (uint32_t)p;
        carry = p >> 32;
    }
    KEL_ASSERT(carry == 0);
}

void big_mul_pow10(bignum_t &a, int k) {
    for (; k >= 9; k -= 9) {
        big_mul_small(a, 1000000000u);
    }
    static const uint32_t pow10[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
    if (k > 0) {
        big_mul_small(a, pow10[k]);
    }
}

void big_shl(bignum_t &out, const bignum_t &a, int bits) {
    int words = bits / 32, rem = bits % 32;
    for (int i = LIMBS - 1; i >= 0; --i) {
        uint32_t hi = i - words >= 0 ? a.limb[i - words] : 0;
        uint32_t lo = i - words - 1 >= 0 ? a.limb[i - words - 1] : 0;
        out.limb[i] = rem == 0 ? hi : (hi << rem) | (lo >> (32 - rem));
    }
}

// The operations below work on the low n limbs; the others must be zero.
void big_shr1(bignum_t &a, int n) {
    for (int i = 0; i < n - 1; ++i) {
        a.limb[i] = (a.limb[i] >> 1) | (a.limb[i + 1] << 31);
    }
    a.limb[n - 1] >>= 1;
}

int big_cmp(const bignum_t &a, const bignum_t &b, int n = LIMBS) {
    for (int i = n - 1; i >= 0; --i) {
        if (a.limb[i] != b.limb[i]) {
            return a.limb[i] < b.limb[i] ? -1 : 1;
        }
    }
    return 0;
}

// Limbs in use (at least 1).
int big_used(const bignum_t &a) {
    int n = LIMBS;
    while (n > 1 && a.limb[n - 1] == 0) {
        --n;
    }
    return n;
}

void big_sub(bignum_t &a, const bignum_t &b, int n) {
    uint64_t borrow = 0;
    for (int i = 0; i < n; ++i) {
        uint64_t d = (uint64_t)a.limb[i] - b.limb[i] - borrow;
        a.limb[i] = (uint32_t)d;
        borrow = (d >> 32) & 1;
    }
}

// The float split as m * 2^exp2 (m < 2^24; zero is m = 0).
struct float_parts_t {
    uint32_t m;
    int exp2;
};

float_parts_t float_split(float x) {
    uint32_t u = __builtin_bit_cast(uint32_t, x);
    int biased = (int)((u >> 23) & 0xff);
    uint32_t frac = u & 0x7fffff;
    if (biased == 0) {
        return {frac, -149};
    }
    return {frac | 0x800000, biased - 150};
}

// floor(x * 10^k) with what the remainder r says about rounding: the sign of
// 2r - divisor and whether r is non-zero.
struct scaled_t {
    uint64_t q;
    int half_cmp;
    bool inexact;
};

scaled_t scaled_divide(float_parts_t f, int k) {
    bignum_t num, den;
    big_set(num, f.m);
    big_set(den, 1);
    if (f.exp2 > 0) {
        bignum_t t = num;
        big_shl(num, t, f.exp2);
    } else if (f.exp2 < 0) {
        bignum_t t = den;
        big_shl(den, t, -f.exp2);
    }
    if (k > 0) {
        big_mul_pow10(num, k);
    } else if (k < 0) {
        big_mul_pow10(den, -k);
    }
    // Shift-and-subtract division. Callers keep the quotient below 2^QUOT_BITS.
    uint64_t q = 0;
    bignum_t shifted;
    big_shl(shifted, den, QUOT_BITS - 1);
    int n = big_used(num) > big_used(shifted) ? big_used(num) : big_used(shifted);
    for (int bit = QUOT_BITS - 1; bit >= 0; --bit) {
        if (big_cmp(shifted, num, n) <= 0) {
            big_sub(num, shifted, n);
            q |= (uint64_t)1 << bit;
        }
        big_shr1(shifted, n);
    }
    bignum_t zero, twice;
    big_set(zero, 0);
    big_shl(twice, num, 1);
    return {q, big_cmp(twice, den), big_cmp(num, zero) != 0};
}

// round(x * 10^k), ties to even.
uint64_t scaled_round(float_parts_t f, int k) {
    scaled_t s = scaled_divide(f, k);
    return (s.half_cmp > 0 || (s.half_cmp == 0 && (s.q & 1))) ? s.q + 1 : s.q;
}

uint64_t pow10_u64(int n) {
    uint64_t p = 1;
    while (n-- > 0) {
        p *= 10;
    }
    return p;
}

// The leading ten digits of a finite non-zero x, exactly: x = 0.q10... * 10^(e+1)
// with 10^e <= x < 10^(e+1), and whether any non-zero digit follows them.
struct exact_t {
    int e;
    uint64_t q10;
    bool inexact;
};

exact_t exact_leading_digits(float_parts_t f) {
    int bits = 32 - __builtin_clz(f.m);
    // Estimate log10(x) from the binary exponent of the leading bit plus the
    // mantissa as a linear fraction of an octave, then correct exactly.
    float log2x = (float)(f.exp2 + bits - 1) + ((float)f.m / (float)(1u << (bits - 1)) - 1.0f);
    float log10x = log2x * 0.30103f;
    int e = (int)log10x;
    if ((float)e > log10x) {
        --e; // floor for negative values
    }
    for (;;) {
        scaled_t s = scaled_divide(f, 9 - e);
        if (s.q < 1000000000ull) {
            --e;
        } else if (s.q >= 10000000000ull) {
            ++e;
        } else {
            return {e, s.q, s.inexact};
        }
    }
}

// round(x * 10^(n-1-e)) for 1 <= n <= 9, ties to even, from the exact digits.
uint64_t round_to_digits(const exact_t &x, int n) {
    uint64_t unit = pow10_u64(10 - n);
    uint64_t q = x.q10 / unit, r = x.q10 % unit, half = unit / 2;
    if (r > half || (r == half && (x.inexact || (q & 1)))) {
        ++q;
    }
    return q;
}

// A candidate: n digits (most significant first) standing for d.ddd * 10^e.
struct candidate_t {
    char dig[MAX_DIGITS + 2];
    int n;
    int e;
};

void candidate_from(candidate_t &c, uint64_t mant, int n, int e) {
    if (mant >= pow10_u64(n)) { // rounded up to 10^n: one digit fewer, exponent up
        mant /= 10;
        ++e;
    }
    c.n = n;
    c.e = e;
    for (int i = n - 1; i >= 0; --i) {
        c.dig[i] = (char)('0' + mant % 10);
        mant /= 10;
    }
    c.dig[n] = '\0';
}

// Whether the candidate reads back as x, ignoring the two bits the object word drops.
bool candidate_reads_back(const candidate_t &c, float x) {
    char text[24];
    memcpy(text, c.dig, (size_t)c.n);
    int len = c.n;
    int exp10 = c.e - (c.n - 1);
    text[len++] = 'e';
    if (exp10 < 0) {
        text[len++] = '-';
        exp10 = -exp10;
    }
    char rev[4];
    int r = 0;
    do {
        rev[r++] = (char)('0' + exp10 % 10);
        exp10 /= 10;
    } while (exp10 != 0);
    while (r > 0) {
        text[len++] = rev[--r];
    }
    float back = 0.0f;
    if (kel_parse_float_internal(text, (size_t)len, &back) == nullptr) {
        return false;
    }
    uint32_t a = __builtin_bit_cast(uint32_t, back), b = __builtin_bit_cast(uint32_t, x);
    return (a & ~3u) == (b & ~3u);
}

// Finds the digits of x (finite, positive) for a layout showing t digits.
void find_digits(candidate_t &best, float x, int t, const exact_t &ex) {
    int e = ex.e;
    int max_n = t < MAX_DIGITS ? t : MAX_DIGITS;
    if (max_n < 1) {
        max_n = 1;
    }
    int n = max_n < 6 ? max_n : 6;
    for (;; ++n) {
        uint64_t mant = round_to_digits(ex, n);
        candidate_from(best, mant, n, e);
        if (candidate_reads_back(best, x)) {
            return;
        }
        // A reader that is not correctly rounded may accept a neighbour.
        for (int step = -1; step <= 1; step += 2) {
            uint64_t alt = mant + (uint64_t)(int64_t)step;
            if (alt < pow10_u64(n - 1) || alt >= pow10_u64(n)) {
                continue;
            }
            candidate_t c;
            candidate_from(c, alt, n, e);
            if (candidate_reads_back(c, x)) {
                best = c;
                return;
            }
        }
        if (n >= max_n) {
            return; // the nearest candidate with the most digits
        }
    }
}

// The digits of a finite positive x that is exactly m / 10^d with m < 10^6 (a
// short decimal such as 12.5 or 0.375), without the exact scaling: the first
// candidate find_digits tries has six digits, is then exact and reads back, so
// it is what find_digits would give whenever it starts at six digits.
bool short_exact_digits(candidate_t &c, float x) {
    float_parts_t f = float_split(x);
    int z = __builtin_ctz(f.m);
    uint64_t m = f.m >> z;
    int k = -(f.exp2 + z); // x = m / 2^k with m odd
    int d = 0;
    if (k <= 0) {
        if (k <= -20) {
            return false;
        }
        m <<= -k;
    } else {
        if (k > 8) {
            return false;
        }
        for (d = 0; d < k; ++d) {
            m *= 5; // m / 2^k = m * 5^k / 10^k
        }
    }
    if (m >= 1000000) {
        return false;
    }
    int nd = 1;
    while (nd < 6 && m >= pow10_u64(nd)) {
        ++nd;
    }
    candidate_from(c, m * pow10_u64(6 - nd), 6, nd - 1 - d);
    return true;
}

// Output with a bounds check; the caller sizes the layouts to fit.
struct out_t {
    char *buf;
    size_t size;
    size_t len;

    void put(char ch) {
        if (len + 1 < size) {
            buf[len++] = ch;
        }
    }
};

// The digit at decimal place p (10^p) of a candidate, zeros beyond its digits.
char digit_at(const candidate_t &c, int p) {
    int i = c.e - p;
    return i >= 0 && i < c.n ? c.dig[i] : '0';
}

void put_exponent(out_t &o, int e, bool upper) {
    o.put(upper ? 'E' : 'e');
    o.put(e < 0 ? '-' : '+');
    int a = e < 0 ? -e : e;
    if (a >= 100) {
        o.put((char)('0' + a / 100));
    }
    o.put((char)('0' + a / 10 % 10));
    o.put((char)('0' + a % 10));
}

// d.ddd (decimals digits after the point) and an exponent.
void layout_exp(out_t &o, const candidate_t &c, int decimals, bool upper) {
    o.put(c.dig[0]);
    if (decimals > 0) {
        o.put('.');
        for (int i = 1; i <= decimals; ++i) {
            o.put(digit_at(c, c.e - i));
        }
    }
    put_exponent(o, c.e, upper);
}

// Fixed form with the given number of decimals.
void layout_fixed(out_t &o, const candidate_t &c, int decimals) {
    for (int p = c.e > 0 ? c.e : 0; p >= 0; --p) {
        o.put(digit_at(c, p));
    }
    if (decimals > 0) {
        o.put('.');
        for (int p = -1; p >= -decimals; --p) {
            o.put(digit_at(c, p));
        }
    }
}

// Removes trailing zeros after a point (and the point itself) from text[start, len).
void strip_zeros(out_t &o, size_t start) {
    bool has_point = memchr(o.buf + start, '.', o.len - start) != nullptr;
    if (!has_point) {
        return;
    }
    while (o.len > start && o.buf[o.len - 1] == '0') {
        --o.len;
    }
    if (o.len > start && o.buf[o.len - 1] == '.') {
        --o.len;
    }
}

// Characters of the fixed form of a value with decimal exponent e.
int fixed_width(int e, int decimals) {
    return (e > 0 ? e + 1 : 1) + (decimals > 0 ? decimals + 1 : 0);
}

} // namespace

int kel_format_float(char *buf, size_t buf_size, char fmt, int prec, float x, char sign) {
    KEL_ASSERT(buf_size >= KEL_FORMAT_FLOAT_MIN_BUF);
    out_t o = {buf, buf_size, 0};
    bool upper = fmt == 'E' || fmt == 'F' || fmt == 'G';
    char layout = (char)(fmt | 0x20);
    uint32_t bits = __builtin_bit_cast(uint32_t, x);
    bool is_nan = (bits & 0x7f800000u) == 0x7f800000u && (bits & 0x7fffffu) != 0;
    if ((bits >> 31) && !is_nan) {
        o.put('-');
        x = -x;
    } else if (sign != 0) {
        o.put(sign);
    }
    if ((bits & 0x7f800000u) == 0x7f800000u) {
        const char *word = is_nan ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        for (const char *w = word; *w; ++w) {
            o.put(*w);
        }
        buf[o.len] = '\0';
        return (int)o.len;
    }

    bool repr = prec == KEL_FLOAT_REPR_PREC || layout == 'r';
    if (prec < 0) {
        prec = 6;
    }
    int switch_point = repr ? 16 : prec;
    size_t head = o.len; // sign already written
    int room = (int)buf_size - 1 - (int)head;

    candidate_t c;
    if (x == 0.0f) {
        c.dig[0] = '0';
        c.dig[1] = '\0';
        c.n = 1;
        c.e = 0;
    }

    if (layout == 'f' && !repr) {
        exact_t ex = {0, 0, false};
        if (x != 0.0f) {
            ex = exact_leading_digits(float_split(x));
        }
        int e = ex.e;
        if (fixed_width(e, prec) <= room) {
            if (x != 0.0f) {
                int t = e + prec + 1;
                if (t >= 1) {
                    find_digits(c, x, t, ex);
                } else {
                    // Below half a unit of the last decimal, or just above: 0 or 1 there.
                    uint64_t unit = scaled_round(float_split(x), prec);
                    c.dig[0] = unit ? '1' : '0';
                    c.dig[1] = '\0';
                    c.n = 1;
                    c.e = unit ? -prec : 0;
                }
            }
            // Rounding may have carried into one more integer digit.
            if (fixed_width(c.e, prec) <= room) {
                layout_fixed(o, c, prec);
                buf[o.len] = '\0';
                return (int)o.len;
            }
        }
        layout = 'g'; // the fixed form would not fit
    }

    if (layout == 'e' && !repr) {
        if (prec > room - 7) {
            prec = room - 7 > 0 ? room - 7 : 0;
        }
        if (x != 0.0f) {
            find_digits(c, x, prec + 1, exact_leading_digits(float_split(x)));
        }
        layout_exp(o, c, prec, upper);
        buf[o.len] = '\0';
        return (int)o.len;
    }

    // General layout (also repr mode).
    int t = repr ? MAX_DIGITS : (prec < 1 ? 1 : prec);
    if (!repr && t > room - 3) {
        t = room - 3;
    }
    if (!repr && switch_point > room - 3) {
        switch_point = room - 3;
    }
    if (!repr && switch_point < 1) {
        switch_point = 1;
    }
    if (x != 0.0f && !(t >= 6 && short_exact_digits(c, x))) {
        find_digits(c, x, t, exact_leading_digits(float_split(x)));
    }
    size_t body = o.len;
    if (c.e >= -4 && c.e < switch_point) {
        // Enough decimals for every computed digit; the zeros are stripped below.
        int decimals = c.n - 1 - c.e;
        layout_fixed(o, c, decimals > 0 ? decimals : 0);
        strip_zeros(o, body);
    } else {
        layout_exp(o, c, c.n - 1, upper);
        // Strip zeros of the mantissa part, keeping the exponent.
        char exp_part[8];
        char *mark = (char *)memchr(o.buf + body, upper ? 'E' : 'e', o.len - body);
        size_t exp_len = (size_t)(o.buf + o.len - mark);
        memcpy(exp_part, mark, exp_len);
        o.len = (size_t)(mark - o.buf);
        strip_zeros(o, body);
        for (size_t i = 0; i < exp_len; ++i) {
            o.put(exp_part[i]);
        }
    }
    buf[o.len] = '\0';
    return (int)o.len;
}
