// Multi-precision integers: sign-magnitude numbers of 16-bit digits with
// arithmetic, floor division, powers, shifts, two's-complement bitwise
// operations, comparison, hashing and conversions. Knows nothing of objects.
//
// Operations write to their first argument, which may be the same record as
// an operand unless noted. Digit arrays come from the collected heap and grow
// exactly (never below 2 digits); a number with fixed_dig set is never grown.
#ifndef KEL_PY_MPZ_H
#define KEL_PY_MPZ_H

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"

// Lifecycle.
void mpz_init_zero(mpz_t *z);
void mpz_init_from_int(mpz_t *z, kel_int_t val);
// A view of val over the caller's digits (at least 2 of them).
void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t dig_alloc, kel_int_t val);
void mpz_deinit(mpz_t *z); // frees the digits unless fixed
void mpz_free(mpz_t *z); // a record from mpz_clone, and its digits
[[nodiscard]] mpz_t *mpz_clone(const mpz_t *src); // a new heap record

// Setting a value.
void mpz_set(mpz_t *dest, const mpz_t *src);
void mpz_set_from_int(mpz_t *z, kel_int_t val);
void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed); // unsigned: val's bits as uint64
void mpz_set_from_float(mpz_t *z, float val); // finite val, truncated toward zero
// Digits of base (2..36; '_' skipped) up to the first other character; the
// number of characters consumed.
size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned base);
void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf);

// Comparison: negative, zero or positive as lhs is below, equal to or above rhs.
int mpz_cmp(const mpz_t *lhs, const mpz_t *rhs);

// Arithmetic.
void mpz_abs_inpl(mpz_t *dest, const mpz_t *z);
void mpz_neg_inpl(mpz_t *dest, const mpz_t *z);
void mpz_not_inpl(mpz_t *dest, const mpz_t *z); // -z - 1
void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs);
void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs); // rounds toward minus infinity
void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// Floor quotient and modulo (the remainder takes the divisor's sign). quo and
// rem must be distinct records; either may be null when that half is not
// wanted. rhs must be nonzero.
void mpz_divmod_inpl(mpz_t *quo, mpz_t *rem, const mpz_t *lhs, const mpz_t *rhs);

// Conversions.
kel_int_t mpz_hash(const mpz_t *z);
bool mpz_as_int_checked(const mpz_t *z, kel_int_t *value); // magnitude within 31 bits
bool mpz_as_ll_checked(const mpz_t *z, long long *value); // fits a signed 64-bit value
float mpz_as_float(const mpz_t *z);
// Two's complement into len bytes; whether the value fit.
bool mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, uint8_t *buf);
// Text in base 2..36 into str (room as kel_int_format_size gives), NUL-terminated;
// its length. Digits above 9 are base_char + value - 10; comma, when nonzero,
// groups 3 digits in base 10 and 4 in others.
size_t mpz_as_str_inpl(
    const mpz_t *z, unsigned base, const char *prefix, char base_char, char comma, char *str);

// Magnitude routines on digit arrays, least significant digit first.
// idig = a + b (alen >= blen; idig has alen + 1 digits); the length.
size_t mpn_add(mpz_dig_t *idig, const mpz_dig_t *adig, size_t alen, const mpz_dig_t *bdig, size_t blen);
// idig = a - b (a >= b); the length without trailing zero digits.
size_t mpn_sub(mpz_dig_t *idig, const mpz_dig_t *adig, size_t alen, const mpz_dig_t *bdig, size_t blen);
int mpn_cmp(const mpz_dig_t *adig, size_t alen, const mpz_dig_t *bdig, size_t blen);
// Shifts the magnitude right by n bits in place; the new length.
size_t mpn_shr(mpz_dig_t *dig, size_t len, size_t n);
size_t mpn_remove_trailing_zeros(const mpz_dig_t *dig, size_t len);

#endif // KEL_PY_MPZ_H
