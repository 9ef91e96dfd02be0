// The int type: small integers carried in the object word and heap integers
// holding a sign-magnitude number of 16-bit digits. This file has
// construction, conversion, the operator slots, text output and the
// bit_length/from_bytes/to_bytes methods; the
// arithmetic itself is the multi-precision library (py/mpz.h).
#include <math.h>
#include <string.h>

#include "py/argcheck.h"
#include "py/gc.h"
#include "py/mpz.h"
#include "py/objinstance.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/runtime.h"

namespace {

kel_obj_int_t *int_new(void) {
    kel_obj_int_t *o = kel_obj_malloc(kel_obj_int_t, &kel_type_int);
    mpz_init_zero(&o->mpz);
    return o;
}

// A view of any integer word (small or heap) as an mpz_t; a small value
// lives in the caller's two digits.
const mpz_t *int_view(kel_obj_t o, mpz_t *tmp, mpz_dig_t *dig) {
    if (KEL_OBJ_IS_SMALL_INT(o)) {
        mpz_init_fixed_from_int(tmp, dig, 2, KEL_OBJ_SMALL_INT_VALUE(o));
        return tmp;
    }
    return &KEL_OBJ_TO_PTR<kel_obj_int_t>(o)->mpz;
}

// A heap integer of magnitude mag (at most 64 bits), its digit array sized
// for 64 bits. Two one-block allocations: the allocator serves those from
// its one-block hint, where a two-block run needs a search of the heap.
constexpr size_t INT_I64_DIGS = 64 / MPZ_DIG_SIZE;

// A heap block straight from the collector (MemoryError when there is none):
// the allocation wrappers' flag choices are fixed here.
void *int_block(size_t n_bytes, unsigned int flags) {
    void *p = gc_alloc(n_bytes, flags);
    if (p == nullptr) {
        m_malloc_fail(n_bytes);
    }
    return p;
}

kel_obj_t int_new_from_mag(bool neg, uint64_t mag) {
    // The digits are plain data, never scanned.
    mpz_dig_t *dig =
        static_cast<mpz_dig_t *>(int_block(INT_I64_DIGS * sizeof(mpz_dig_t), GC_ALLOC_FLAG_DO_NOT_COLLECT));
    kel_obj_int_t *o = static_cast<kel_obj_int_t *>(int_block(sizeof(kel_obj_int_t), 0));
    o->base.type = &kel_type_int;
    // Two digits at a time as 32-bit words (the low digit first in memory).
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
    uint32_t lo = (uint32_t)mag, hi = (uint32_t)(mag >> 32);
    memcpy(dig, &lo, sizeof(lo));
    memcpy(dig + 2, &hi, sizeof(hi));
    size_t len =
        hi != 0 ? (hi >> MPZ_DIG_SIZE != 0 ? 4 : 3) : (lo >> MPZ_DIG_SIZE != 0 ? 2 : (lo != 0 ? 1 : 0));
    o->mpz.neg = neg && len != 0;
    o->mpz.fixed_dig = 0;
    o->mpz.alloc = INT_I64_DIGS;
    o->mpz.len = len;
    o->mpz.dig = dig;
    return KEL_OBJ_FROM_PTR(o);
}

// The integer v: small when it fits, else a heap integer.
kel_obj_t int_from_i64(int64_t v) {
    if (v >= KEL_SMALL_INT_MIN && v <= KEL_SMALL_INT_MAX) {
        return KEL_OBJ_NEW_SMALL_INT((kel_int_t)v);
    }
    return int_new_from_mag(v < 0, v < 0 ? 0 - (uint64_t)v : (uint64_t)v);
}

// The value of an integer word when it fits a signed 64-bit value.
inline bool int_get_i64(kel_obj_t o, int64_t *out) {
    if (KEL_OBJ_IS_SMALL_INT(o)) {
        *out = KEL_OBJ_SMALL_INT_VALUE(o);
        return true;
    }
    const mpz_t *z = &KEL_OBJ_TO_PTR<kel_obj_int_t>(o)->mpz;
    if (z->len > INT_I64_DIGS) {
        return false;
    }
    // Two digits at a time as 32-bit words (the low digit first in memory).
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
    uint32_t lo = 0, hi = 0;
    switch (z->len) {
        case 1:
            lo = z->dig[0];
            break;
        case 2:
            memcpy(&lo, z->dig, sizeof(lo));
            break;
        case 3:
            memcpy(&lo, z->dig, sizeof(lo));
            hi = z->dig[2];
            break;
        case 4:
            memcpy(&lo, z->dig, sizeof(lo));
            memcpy(&hi, z->dig + 2, sizeof(hi));
            break;
        default:
            break;
    }
    uint64_t mag = ((uint64_t)hi << 32) | lo;
    if (mag > (z->neg ? (uint64_t)1 << 63 : ((uint64_t)1 << 63) - 1)) {
        return false;
    }
    *out = z->neg ? (int64_t)(0 - mag) : (int64_t)mag;
    return true;
}

// The normal form of a result: a small integer when the value fits.
kel_obj_t int_normal(kel_obj_int_t *o) {
    kel_int_t v;
    if (mpz_as_int_checked(&o->mpz, &v) && KEL_SMALL_INT_FITS(v)) {
        return KEL_OBJ_NEW_SMALL_INT(v);
    }
    return KEL_OBJ_FROM_PTR(o);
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
    return int_new_from_mag(value < 0, value < 0 ? 0 - (unsigned long long)value : (unsigned long long)value);
}

kel_obj_t kel_obj_new_int_from_ull(unsigned long long value) {
    return int_new_from_mag(false, value);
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
    if (fabsf(val) < 9223372036854775808.0f) { // 2^63: the conversion is exact (val is a whole number)
        return kel_obj_new_int_from_ll((long long)val);
    }
    kel_obj_int_t *o = int_new();
    mpz_set_from_float(&o->mpz, val);
    return KEL_OBJ_FROM_PTR(o);
}

kel_obj_t kel_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned base) {
    kel_obj_int_t *o = int_new();
    *str += mpz_set_from_str(&o->mpz, *str, len, neg, base);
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
        kel_raise_msg(
            &kel_type_OverflowError, KEL_ERROR_TEXT("overflow converting long int to machine word"));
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

namespace {

// "00" to "99": decimal digits are written two at a time.
constexpr struct digit_pairs_t {
    char text[200];
    constexpr digit_pairs_t() : text() {
        for (int i = 0; i < 100; ++i) {
            text[2 * i] = (char)('0' + i / 10);
            text[2 * i + 1] = (char)('0' + i % 10);
        }
    }
} digit_pairs;

// Writes the digits of u in base 2..16 backwards from p; the first digit.
template <typename U>
char *digits_backwards(char *p, U u, unsigned base, char base_char) {
    if (base == 10) {
        while (u >= 100) {
            unsigned r = (unsigned)(u % 100);
            u /= 100;
            p -= 2;
            memcpy(p, &digit_pairs.text[2 * r], 2);
        }
        if (u >= 10) {
            p -= 2;
            memcpy(p, &digit_pairs.text[2 * (unsigned)u], 2);
        } else {
            *--p = (char)('0' + (unsigned)u);
        }
    } else if ((base & (base - 1)) == 0) {
        unsigned shift = (unsigned)__builtin_ctz(base);
        do {
            unsigned d = (unsigned)(u & (base - 1));
            *--p = (char)(d < 10 ? '0' + d : base_char + d - 10);
            u >>= shift;
        } while (u != 0);
    } else {
        do {
            unsigned d = (unsigned)(u % base);
            *--p = (char)(d < 10 ? '0' + d : base_char + d - 10);
            u /= base;
        } while (u != 0);
    }
    return p;
}

// The digits of a machine-word value in base 2..16 (as mpz_as_str_inpl
// writes them, without prefix or grouping): the common case of str() and %d,
// without a big-number view.
char *i64_formatted(char **buf, size_t *buf_size, size_t *fmt_size, int64_t v, int base, char base_char) {
    char tmp[66]; // 64 binary digits and a sign
    char *end = tmp + sizeof(tmp);
    char *p = end;
    uint64_t u = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
    if (base == 10) {
        // Nine digits at a time by one 64-bit division, the rest in 32 bits.
        while (u > 0xffffffffu) {
            uint64_t q = u / 1000000000u;
            uint32_t r = (uint32_t)(u - q * 1000000000u);
            char *stop = p - 9;
            p = digits_backwards(p, r, 10, base_char);
            while (p != stop) {
                *--p = '0';
            }
            u = q;
        }
    }
    if (u <= 0xffffffffu) {
        p = digits_backwards(p, (uint32_t)u, (unsigned)base, base_char);
    } else {
        p = digits_backwards(p, u, (unsigned)base, base_char);
    }
    if (v < 0) {
        *--p = '-';
    }
    size_t n = (size_t)(end - p);
    if (n + 1 > *buf_size) {
        *buf = m_new(char, n + 1);
        *buf_size = n + 1;
    }
    memcpy(*buf, p, n);
    (*buf)[n] = '\0';
    *fmt_size = n;
    return *buf;
}

} // namespace

char *kel_int_to_decimal(kel_int_t v, char *end) {
    uint32_t u = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
    char *p = digits_backwards(end, u, 10, 'a');
    if (v < 0) {
        *--p = '-';
    }
    return p;
}

char *kel_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, kel_obj_t self_in, int base,
    const char *prefix, char base_char, char comma) {
    if (base < 2 || base > 16) {
        kel_raise_ValueError(KEL_ERROR_TEXT("base must be 2..16"));
    }
    int64_t v;
    if (prefix == nullptr && comma == 0 && int_get_i64(self_in, &v)) {
        return i64_formatted(buf, buf_size, fmt_size, v, base, base_char);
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
    *fmt_size = mpz_as_str_inpl(z, (unsigned)base, prefix, base_char, comma, *buf);
    KEL_KEEP_ALIVE(self_in); // z points into it
    return *buf;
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
            return KEL_OBJ_NEW_SMALL_INT(mpz_hash(z)); // the low 31 bits
        case KEL_UNARY_OP_POSITIVE:
        case KEL_UNARY_OP_INT_MAYBE:
            return o_in;
        case KEL_UNARY_OP_FLOAT_MAYBE:
            return kel_obj_new_float(mpz_as_float(z));
        case KEL_UNARY_OP_ABS:
            if (!z->neg) {
                return o_in;
            }
            [[fallthrough]];
        case KEL_UNARY_OP_NEGATIVE:
        case KEL_UNARY_OP_INVERT: {
            int64_t v;
            if (int_get_i64(o_in, &v) && v != INT64_MIN) {
                return int_from_i64(op == KEL_UNARY_OP_INVERT ? ~v : -v);
            }
            kel_obj_int_t *r = int_new();
            if (op == KEL_UNARY_OP_ABS) {
                mpz_abs_inpl(&r->mpz, z);
            } else if (op == KEL_UNARY_OP_NEGATIVE) {
                mpz_neg_inpl(&r->mpz, z);
            } else {
                mpz_not_inpl(&r->mpz, z);
            }
            return KEL_OBJ_FROM_PTR(r);
        }
        default:
            return KEL_OBJ_NULL;
    }
}

namespace {

// The non-integer right operands an integer's binary operation accepts.
kel_obj_t int_binary_op_extra_cases(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in) {
    if (rhs_in == kel_const_false || rhs_in == kel_const_true) {
        return kel_binary_op(op, lhs_in, KEL_OBJ_NEW_SMALL_INT(rhs_in == kel_const_true));
    }
    // int * sequence is sequence * int.
    if (op == KEL_BINARY_OP_MULTIPLY &&
        (kel_obj_is_str_or_bytes(rhs_in) || kel_obj_is_type(rhs_in, &kel_type_tuple) ||
            kel_obj_is_type(rhs_in, &kel_type_list))) {
        return kel_binary_op(KEL_BINARY_OP_MULTIPLY, rhs_in, lhs_in);
    }
    return KEL_OBJ_NULL;
}

// A shift count: ValueError when negative, OverflowError beyond the machine word.
size_t int_shift_count(kel_obj_t rhs_in) {
    if (kel_obj_int_sign(rhs_in) < 0) {
        kel_raise_ValueError(KEL_ERROR_TEXT("negative shift count"));
    }
    return (size_t)kel_obj_int_get_checked(rhs_in);
}

} // namespace

namespace {

kel_obj_t int_binary_op_body(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in);

// Floor quotient and modulo of 64-bit values (b nonzero; not INT64_MIN / -1):
// the remainder takes the divisor's sign.
inline void i64_floor_divmod(int64_t a, int64_t b, int64_t *q, int64_t *r) {
    if (b > 0 && (b & (b - 1)) == 0) {
        // A power of two: an arithmetic shift floors, the mask is the modulo.
        *q = a >> ((uint32_t)b != 0 ? __builtin_ctz((uint32_t)b) : 32 + __builtin_ctz((uint32_t)(b >> 32)));
        *r = a & (b - 1);
        return;
    }
    int64_t qq, rr;
    if (a == (int32_t)a && b == (int32_t)b && a != INT32_MIN) {
        // 32-bit division where it suffices (no library call on a 32-bit CPU).
        qq = (int32_t)a / (int32_t)b;
        rr = (int32_t)a % (int32_t)b;
    } else {
        qq = a / b;
        rr = a % b;
    }
    if (rr != 0 && (rr < 0) != (b < 0)) {
        qq -= 1;
        rr += b;
    }
    *q = qq;
    *r = rr;
}

// The operation on operands that fit 64 bits, when its result does too and
// it needs no more than the operands' values; null to take the general path.
kel_obj_t int_binary_op_i64(kel_binary_op_t op, int64_t a, int64_t b, kel_obj_t rhs_in) {
    int64_t r;
    switch (op) {
        case KEL_BINARY_OP_LESS:
            return KEL_OBJ_NEW_BOOL(a < b);
        case KEL_BINARY_OP_MORE:
            return KEL_OBJ_NEW_BOOL(a > b);
        case KEL_BINARY_OP_EQUAL:
            return KEL_OBJ_NEW_BOOL(a == b);
        case KEL_BINARY_OP_LESS_EQUAL:
            return KEL_OBJ_NEW_BOOL(a <= b);
        case KEL_BINARY_OP_MORE_EQUAL:
            return KEL_OBJ_NEW_BOOL(a >= b);
        case KEL_BINARY_OP_ADD:
            return __builtin_add_overflow(a, b, &r) ? KEL_OBJ_NULL : int_from_i64(r);
        case KEL_BINARY_OP_SUBTRACT:
            return __builtin_sub_overflow(a, b, &r) ? KEL_OBJ_NULL : int_from_i64(r);
        case KEL_BINARY_OP_MULTIPLY:
            if (a == (int32_t)a && b == (int32_t)b) {
                return int_from_i64(a * b); // cannot overflow: |a * b| <= 2^62
            }
            return __builtin_mul_overflow(a, b, &r) ? KEL_OBJ_NULL : int_from_i64(r);
        case KEL_BINARY_OP_AND:
            return int_from_i64(a & b);
        case KEL_BINARY_OP_OR:
            return int_from_i64(a | b);
        case KEL_BINARY_OP_XOR:
            return int_from_i64(a ^ b);
        case KEL_BINARY_OP_FLOOR_DIVIDE:
        case KEL_BINARY_OP_MODULO:
        case KEL_BINARY_OP_DIVMOD: {
            if (b == 0) {
                kel_raise_ZeroDivisionError();
            }
            if (b == -1 && a == INT64_MIN) {
                return KEL_OBJ_NULL; // the quotient 2^63 does not fit
            }
            int64_t q;
            i64_floor_divmod(a, b, &q, &r);
            if (op == KEL_BINARY_OP_FLOOR_DIVIDE) {
                return int_from_i64(q);
            }
            if (op == KEL_BINARY_OP_MODULO) {
                return int_from_i64(r);
            }
            kel_obj_t items[2] = {int_from_i64(q), int_from_i64(r)};
            return kel_obj_new_tuple(2, items);
        }
        case KEL_BINARY_OP_POWER: {
            if (b < 0) {
                return KEL_OBJ_NULL; // a float
            }
            // Square and multiply over the exponent's bits, least significant first.
            int64_t result = 1, base = a;
            for (int64_t e = b;;) {
                if ((e & 1) && __builtin_mul_overflow(result, base, &result)) {
                    return KEL_OBJ_NULL;
                }
                e >>= 1;
                if (e == 0) {
                    return int_from_i64(result);
                }
                if (__builtin_mul_overflow(base, base, &base)) {
                    return KEL_OBJ_NULL;
                }
            }
        }
        case KEL_BINARY_OP_LSHIFT:
        case KEL_BINARY_OP_RSHIFT:
            // Counts beyond a small integer keep the general path's errors.
            if (!KEL_OBJ_IS_SMALL_INT(rhs_in)) {
                return KEL_OBJ_NULL;
            }
            if (b < 0) {
                kel_raise_ValueError(KEL_ERROR_TEXT("negative shift count"));
            }
            if (op == KEL_BINARY_OP_RSHIFT) {
                return int_from_i64(a >> (b > 63 ? 63 : b));
            }
            if (b < 63 && a >= (INT64_MIN >> b) && a <= (INT64_MAX >> b)) {
                return int_from_i64((int64_t)((uint64_t)a << b));
            }
            return KEL_OBJ_NULL;
        default:
            return KEL_OBJ_NULL;
    }
}

} // namespace

kel_obj_t kel_obj_int_binary_op(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in) {
    // The operation reads the operands through pointers to their digit records
    // inside the objects; the objects themselves must stay visible to the
    // collector until it is done.
    kel_obj_t res = int_binary_op_body(op, lhs_in, rhs_in);
    KEL_KEEP_ALIVE(lhs_in);
    KEL_KEEP_ALIVE(rhs_in);
    return res;
}

namespace {

kel_obj_t int_binary_op_body(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in) {
    if (op >= KEL_BINARY_OP_INPLACE_OR && op <= KEL_BINARY_OP_INPLACE_POWER) {
        op = (kel_binary_op_t)(op + KEL_BINARY_OP_INPLACE_TO_PLAIN);
    }
    if (!kel_obj_is_int(rhs_in)) {
        if (kel_obj_is_float(rhs_in)) {
            if (kel_binary_op_is_comparison(op)) {
                return kel_obj_float_compare_int(op, kel_obj_float_get(rhs_in), lhs_in, false);
            }
            return kel_obj_float_binary_op(op, rhs_in, kel_obj_int_as_float_impl(lhs_in));
        }
        return int_binary_op_extra_cases(op, lhs_in, rhs_in);
    }
    int64_t a, b;
    if (int_get_i64(lhs_in, &a) && int_get_i64(rhs_in, &b)) {
        kel_obj_t res = int_binary_op_i64(op, a, b, rhs_in);
        if (res != KEL_OBJ_NULL) {
            return res;
        }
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
        case KEL_BINARY_OP_TRUE_DIVIDE:
            if (r->len == 0) {
                kel_raise_ZeroDivisionError();
            }
            return kel_obj_new_float(mpz_as_float(l) / mpz_as_float(r));
        case KEL_BINARY_OP_POWER:
            if (r->neg) {
                return kel_obj_float_binary_op(op, rhs_in, mpz_as_float(l));
            }
            break;
        case KEL_BINARY_OP_FLOOR_DIVIDE:
        case KEL_BINARY_OP_MODULO:
        case KEL_BINARY_OP_DIVMOD:
            if (r->len == 0) {
                kel_raise_ZeroDivisionError();
            }
            break;
        default:
            break;
    }
    kel_obj_int_t *res = int_new();
    switch (op) {
        case KEL_BINARY_OP_OR:
            mpz_or_inpl(&res->mpz, l, r);
            break;
        case KEL_BINARY_OP_XOR:
            mpz_xor_inpl(&res->mpz, l, r);
            break;
        case KEL_BINARY_OP_AND:
            mpz_and_inpl(&res->mpz, l, r);
            break;
        case KEL_BINARY_OP_ADD:
            mpz_add_inpl(&res->mpz, l, r);
            break;
        case KEL_BINARY_OP_SUBTRACT:
            mpz_sub_inpl(&res->mpz, l, r);
            break;
        case KEL_BINARY_OP_MULTIPLY:
            mpz_mul_inpl(&res->mpz, l, r);
            break;
        case KEL_BINARY_OP_LSHIFT:
            mpz_shl_inpl(&res->mpz, l, int_shift_count(rhs_in));
            break;
        case KEL_BINARY_OP_RSHIFT:
            mpz_shr_inpl(&res->mpz, l, int_shift_count(rhs_in));
            break;
        case KEL_BINARY_OP_POWER:
            mpz_pow_inpl(&res->mpz, l, r);
            break;
        case KEL_BINARY_OP_FLOOR_DIVIDE:
        case KEL_BINARY_OP_MODULO:
            if (op == KEL_BINARY_OP_FLOOR_DIVIDE) {
                mpz_divmod_inpl(&res->mpz, nullptr, l, r);
            } else {
                mpz_divmod_inpl(nullptr, &res->mpz, l, r);
            }
            break;
        case KEL_BINARY_OP_DIVMOD: {
            kel_obj_int_t *rem = int_new();
            mpz_divmod_inpl(&res->mpz, &rem->mpz, l, r);
            kel_obj_t items[2] = {KEL_OBJ_FROM_PTR(res), KEL_OBJ_FROM_PTR(rem)};
            return kel_obj_new_tuple(2, items);
        }
        default:
            return KEL_OBJ_NULL;
    }
    return int_normal(res);
}

} // namespace

namespace {

kel_obj_t int_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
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
    kel_raise_TypeError_varg(KEL_ERROR_TEXT("can't convert %q to int"), kel_obj_get_type_qstr(args[0]));
}

// ---------------------------------------------------------------------------
// Methods: bit_length, from_bytes (a class method) and to_bytes.
// ---------------------------------------------------------------------------

// Bits of the magnitude held in the digits (0 for zero).
size_t mag_bit_length(const mpz_t *z) {
    if (z->len == 0) {
        return 0;
    }
    unsigned top = z->dig[z->len - 1];
    return MPZ_DIG_SIZE * (z->len - 1) + (size_t)(32 - __builtin_clz(top));
}

// The integer a method was called on: a bool counts as 0 or 1, and an
// instance of a class deriving from int gives its native integer.
kel_obj_t int_self(kel_obj_t self_in) {
    if (self_in == kel_const_false || self_in == kel_const_true) {
        return KEL_OBJ_NEW_SMALL_INT(self_in == kel_const_true);
    }
    if (kel_obj_is_int(self_in)) {
        return self_in;
    }
    kel_obj_t native = kel_obj_cast_to_native_base(self_in, KEL_OBJ_FROM_PTR(&kel_type_int));
    if (native == KEL_OBJ_NULL || !kel_obj_is_int(native)) {
        kel_raise_TypeError(KEL_ERROR_TEXT("descriptor requires an int"));
    }
    return native;
}

kel_obj_t int_bit_length(kel_obj_t self_in) {
    self_in = int_self(self_in);
    if (KEL_OBJ_IS_SMALL_INT(self_in)) {
        kel_int_t v = KEL_OBJ_SMALL_INT_VALUE(self_in);
        uint32_t mag = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
        return KEL_OBJ_NEW_SMALL_INT(mag == 0 ? 0 : 32 - __builtin_clz(mag));
    }
    return KEL_OBJ_NEW_SMALL_INT((kel_int_t)mag_bit_length(&KEL_OBJ_TO_PTR<kel_obj_int_t>(self_in)->mpz));
}

// True for "big", false for "little"; ValueError naming byteorder otherwise.
bool byteorder_is_big(kel_obj_t order) {
    if (kel_obj_equal(order, KEL_OBJ_NEW_QSTR(KEL_QSTR_big))) {
        return true;
    }
    if (kel_obj_equal(order, KEL_OBJ_NEW_QSTR(KEL_QSTR_little))) {
        return false;
    }
    kel_raise_ValueError(KEL_ERROR_TEXT("byteorder must be either 'little' or 'big'"));
}

// The unsigned value of len bytes as a heap integer.
kel_obj_t int_from_bytes_impl(bool big_endian, size_t len, const byte *buf) {
    kel_obj_int_t *o = int_new();
    mpz_set_from_bytes(&o->mpz, big_endian, len, buf);
    return KEL_OBJ_FROM_PTR(o);
}

// int.from_bytes(bytes, byteorder="big", *, signed=False); args[0] is the class.
kel_obj_t int_from_bytes(size_t n_args, const kel_obj_t *pos_args, kel_map_t *kw_args) {
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_bytes, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_byteorder, KEL_ARG_OBJ, {.u_obj = KEL_OBJ_NEW_QSTR(KEL_QSTR_big)}},
        {KEL_QSTR_signed, KEL_ARG_BOOL | KEL_ARG_KW_ONLY, {.u_bool = false}},
    };
    kel_arg_val_t vals[3];
    kel_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 3, allowed, vals);
    if (vals[2].u_bool) {
        kel_raise_NotImplementedError(KEL_ERROR_TEXT("signed=True not implemented"));
    }
    bool big_endian = byteorder_is_big(vals[1].u_obj);
    kel_buffer_info_t info;
    kel_get_buffer_raise(vals[0].u_obj, &info, KEL_BUFFER_READ);
    const byte *buf = (const byte *)info.buf;
    // Most significant byte first while the value stays small.
    kel_uint_t value = 0;
    for (size_t k = 0; k < info.len; ++k) {
        if (value > 0x3fffff) {
            return int_from_bytes_impl(big_endian, info.len, buf);
        }
        value = (value << 8) | (big_endian ? buf[k] : buf[info.len - 1 - k]);
    }
    return kel_obj_new_int_from_uint(value);
}

// Whether the value viewed by z fits length bytes (two's complement when signed).
bool fits_bytes(const mpz_t *z, size_t length, bool is_signed) {
    if (z->len == 0) {
        return true;
    }
    if (z->neg && !is_signed) {
        return false;
    }
    size_t bits = mag_bit_length(z);
    if (length > (SIZE_MAX - 8) / 8) {
        return true; // longer than any value that fits the heap
    }
    size_t room = 8 * length;
    if (!is_signed) {
        return bits <= room;
    }
    if (room == 0) {
        return false;
    }
    if (bits < room) {
        return true;
    }
    if (!z->neg || bits > room) {
        return false;
    }
    // -2^(room - 1) fits: the magnitude is a single top bit.
    for (size_t i = 0; i + 1 < z->len; ++i) {
        if (z->dig[i] != 0) {
            return false;
        }
    }
    return (z->dig[z->len - 1] & (z->dig[z->len - 1] - 1)) == 0;
}

// int.to_bytes(length=1, byteorder="big", *, signed=False)
kel_obj_t int_to_bytes(size_t n_args, const kel_obj_t *pos_args, kel_map_t *kw_args) {
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_length, KEL_ARG_INT, {.u_int = 1}},
        {KEL_QSTR_byteorder, KEL_ARG_OBJ, {.u_obj = KEL_OBJ_NEW_QSTR(KEL_QSTR_big)}},
        {KEL_QSTR_signed, KEL_ARG_BOOL | KEL_ARG_KW_ONLY, {.u_bool = false}},
    };
    kel_arg_val_t vals[3];
    kel_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 3, allowed, vals);
    kel_int_t length = vals[0].u_int;
    if (length < 0) {
        kel_raise_msg(&kel_type_ValueError, nullptr);
    }
    bool big_endian = byteorder_is_big(vals[1].u_obj);
    mpz_t tmp;
    mpz_dig_t tmp_dig[2];
    const mpz_t *z = int_view(int_self(pos_args[0]), &tmp, tmp_dig);
    if (!fits_bytes(z, (size_t)length, vals[2].u_bool)) {
        kel_raise_OverflowError_varg(KEL_ERROR_TEXT("int doesn't fit in length %d"), (int)length);
    }
    kel_obj_t res = kel_obj_new_str_copy(&kel_type_bytes, nullptr, (size_t)length);
    kel_obj_str_t *res_str = KEL_OBJ_TO_PTR<kel_obj_str_t>(res);
    byte *out = const_cast<byte *>(res_str->data);
    // Two's complement of the magnitude, least significant byte first.
    unsigned carry = 1;
    for (size_t i = 0; i < (size_t)length; ++i) {
        size_t d = i / 2;
        unsigned b = d < z->len ? (z->dig[d] >> (8 * (i % 2))) & 0xff : 0;
        if (z->neg) {
            b = (~b & 0xff) + carry;
            carry = b >> 8;
            b &= 0xff;
        }
        out[big_endian ? (size_t)length - 1 - i : i] = (byte)b;
    }
    return res;
}

KEL_DEFINE_CONST_FUN_OBJ_1(int_bit_length_obj, int_bit_length);
KEL_DEFINE_CONST_FUN_OBJ_KW(int_from_bytes_fun_obj, 2, int_from_bytes);
const kel_obj_static_class_method_t int_from_bytes_obj = {
    {&kel_type_classmethod}, KEL_ROM_PTR(&int_from_bytes_fun_obj)};
KEL_DEFINE_CONST_FUN_OBJ_KW(int_to_bytes_obj, 1, int_to_bytes);

constexpr kel_rom_map_elem_t int_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_bit_length), KEL_ROM_PTR(&int_bit_length_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_from_bytes), KEL_ROM_PTR(&int_from_bytes_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_to_bytes), KEL_ROM_PTR(&int_to_bytes_obj)},
};
KEL_DEFINE_CONST_DICT(int_locals_dict, int_locals_table);

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_int, KEL_QSTR_int, KEL_TYPE_FLAG_PRINT_JSON, make_new, int_make_new, print,
    kel_obj_int_print, unary_op, kel_obj_int_unary_op, binary_op, kel_obj_int_binary_op, locals_dict,
    &int_locals_dict);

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
