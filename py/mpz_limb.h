// Magnitude kernels on 32-bit limbs (two 16-bit digits each, least significant
// first) with 64-bit products: the inner loops of long multiplication,
// division and text conversion. The numbers themselves keep their 16-bit
// digits; an operation packs its operands into limbs, computes, and unpacks
// the result, which halves the length every quadratic loop walks.
#ifndef KEL_PY_MPZ_LIMB_H
#define KEL_PY_MPZ_LIMB_H

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"

typedef uint32_t mpl_t;
typedef uint64_t mpl_dbl_t;
inline constexpr unsigned MPL_BITS = 32;

// Products whose shorter operand has at least this many limbs use
// Karatsuba's method (measured: schoolbook is faster below).
#ifndef MPL_KARATSUBA_LIMBS_DEFAULT
#define MPL_KARATSUBA_LIMBS_DEFAULT 32
#endif
inline constexpr size_t MPL_KARATSUBA_LIMBS = MPL_KARATSUBA_LIMBS_DEFAULT;
// The same for squares, whose schoolbook form does half the work.
#ifndef MPL_KARATSUBA_SQR_LIMBS_DEFAULT
#define MPL_KARATSUBA_SQR_LIMBS_DEFAULT 64
#endif
inline constexpr size_t MPL_KARATSUBA_SQR_LIMBS = MPL_KARATSUBA_SQR_LIMBS_DEFAULT;

// Limbs that ndig digits pack into.
inline constexpr size_t mpl_limbs_of(size_t ndig) {
    return (ndig + 1) / 2;
}

// l[0..mpl_limbs_of(ndig)) = the digits d[0..ndig).
void mpl_pack(mpl_t *l, const mpz_dig_t *d, size_t ndig);
// Digits l[0..n) takes without zero top digits.
size_t mpl_dig_len(const mpl_t *l, size_t n);
// d[0..mpl_dig_len(l, n)) = the digits of l[0..n).
void mpl_unpack(mpz_dig_t *d, const mpl_t *l, size_t n);
// n without zero top limbs.
size_t mpl_trim(const mpl_t *l, size_t n);

// r[0..an+bn) = a * b; r overlaps neither operand nor the scratch, which holds
// mpl_mul_scratch(an, bn) limbs. Background tasks run once per schoolbook row.
size_t mpl_mul_scratch(size_t an, size_t bn);
void mpl_mul(mpl_t *r, const mpl_t *a, size_t an, const mpl_t *b, size_t bn, mpl_t *scratch);
// The same by schoolbook alone, without scratch.
void mpl_mul_basecase(mpl_t *r, const mpl_t *a, size_t an, const mpl_t *b, size_t bn);

// Divisions by at least twice this many limbs, with a quotient at least as
// long, use Burnikel and Ziegler's recursive method (measured: Knuth's
// algorithm is faster below).
#ifndef MPL_BZ_LIMBS_DEFAULT
#define MPL_BZ_LIMBS_DEFAULT 24
#endif
inline constexpr size_t MPL_BZ_LIMBS = MPL_BZ_LIMBS_DEFAULT;

// Texts of more digits than this many limbs hold whole are parsed by
// splitting them in two around a power of the base (measured: passes that
// multiply by the largest power of the base in a limb are faster below).
#ifndef MPL_PARSE_SPLIT_LIMBS_DEFAULT
#define MPL_PARSE_SPLIT_LIMBS_DEFAULT 192
#endif
inline constexpr size_t MPL_PARSE_SPLIT_LIMBS = MPL_PARSE_SPLIT_LIMBS_DEFAULT;

// Truncating division: q[0..un-vn+1) = u / v and u[0..vn) = u % v, with
// un >= vn >= 1, v[vn-1] != 0. u has room for un + 1 limbs; v is left as it
// was. The scratch holds scratch_len limbs: at least vn (Knuth's algorithm),
// and the recursive method is used where it applies and the scratch holds
// mpl_div_scratch(un, vn).
size_t mpl_div_scratch(size_t un, size_t vn);
void mpl_div(mpl_t *q, mpl_t *u, size_t un, const mpl_t *v, size_t vn, mpl_t *scratch, size_t scratch_len);

// As mpl_div for a divisor shifted left by s bits so that its top bit is
// set (mpl_normalise), which is left as it was; the scratch may be empty
// (Knuth's algorithm), or hold mpl_div_scratch(un, vn) limbs for the
// recursive method.
void mpl_div_normalised(mpl_t *q, mpl_t *u, size_t un, const mpl_t *vnorm, size_t vn, unsigned s,
    mpl_t *scratch, size_t scratch_len);
// As mpl_div_normalised by Knuth's algorithm with the quotient in
// u[vn..un] instead: no other room.
void mpl_div_in_place(mpl_t *u, size_t un, const mpl_t *vnorm, size_t vn, unsigned s);

// Shifts v[0..vn) (v[vn-1] != 0) left in place until its top bit is set; the
// shift in *s.
void mpl_normalise(mpl_t *v, size_t vn, unsigned *s);

// u[0..n) /= d in place (d nonzero); the remainder.
mpl_t mpl_div_1(mpl_t *u, size_t n, mpl_t d);

// r[0..rn) += z[0..zn) (zn <= rn), the carry running to the end of r (the
// sum fits).
void add_into_limbs(mpl_t *r, size_t rn, const mpl_t *z, size_t zn);

// r[0..n) = r[0..n) * m + add; the carry out.
mpl_t mpl_mul_1_add(mpl_t *r, size_t n, mpl_t m, mpl_t add);

#endif // KEL_PY_MPZ_LIMB_H
