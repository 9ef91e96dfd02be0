// Magnitude kernels on 32-bit limbs for the multi-precision integers: packing,
// schoolbook and Karatsuba products, Knuth's long division with an invariant
// reciprocal for the quotient estimate, and division by one limb.
#include "py/mpz_limb.h"

#include <string.h>

#include "py/port_hooks.h"

void mpl_pack(mpl_t *l, const mpz_dig_t *d, size_t ndig) {
    size_t i = 0;
    for (; i + 1 < ndig; i += 2) {
        l[i / 2] = (mpl_t)d[i] | ((mpl_t)d[i + 1] << MPZ_DIG_SIZE);
    }
    if (i < ndig) {
        l[i / 2] = d[i];
    }
}

size_t mpl_trim(const mpl_t *l, size_t n) {
    while (n > 0 && l[n - 1] == 0) {
        --n;
    }
    return n;
}

size_t mpl_dig_len(const mpl_t *l, size_t n) {
    n = mpl_trim(l, n);
    if (n == 0) {
        return 0;
    }
    return 2 * n - ((l[n - 1] >> MPZ_DIG_SIZE) == 0 ? 1 : 0);
}

void mpl_unpack(mpz_dig_t *d, const mpl_t *l, size_t n) {
    size_t ndig = mpl_dig_len(l, n);
    size_t i = 0;
    for (; i + 1 < ndig; i += 2) {
        d[i] = (mpz_dig_t)l[i / 2];
        d[i + 1] = (mpz_dig_t)(l[i / 2] >> MPZ_DIG_SIZE);
    }
    if (i < ndig) {
        d[i] = (mpz_dig_t)l[i / 2];
    }
}

namespace {

// The inner loops of products, long division and the one-limb operations
// (mpl_mul_1_add, mpl_div_1 below). On a 32-bit x86 host they are written out
// in assembly: there the compiler keeps the 64-bit sum in a register pair and
// adds the carry through both halves, six more instructions a limb than the
// nine the loop needs, and the hardware's 64-by-32 division is faster than the
// reciprocal's two products. Elsewhere (the board) in C.
#if defined(__i386__)
#define MPL_LIMB_ASM 1
#else
#define MPL_LIMB_ASM 0
#endif
// The board's processor (with the DSP extension) has the whole step of a
// product row, 32 x 32 + 32 + 32 bits, as one instruction.
#if defined(__arm__) && defined(__ARM_FEATURE_DSP)
#define MPL_UMAAL 1
#else
#define MPL_UMAAL 0
#endif

// r[0..n) += a[0..n) * m; the carry out.
mpl_t addmul_1(mpl_t *r, const mpl_t *a, size_t n, mpl_t m) {
    mpl_t carry = 0;
#if MPL_LIMB_ASM
    if (n == 0) {
        return 0;
    }
    // A negative index counting up to zero: one increment and one branch a limb.
    ptrdiff_t i = -(ptrdiff_t)n;
    __asm__ volatile(
        "1:\n\t"
        "movl (%[a],%[i],4), %%eax\n\t"
        "mull %[m]\n\t"
        "addl %[c], %%eax\n\t"
        "adcl $0, %%edx\n\t"
        "addl %%eax, (%[r],%[i],4)\n\t"
        "adcl $0, %%edx\n\t"
        "movl %%edx, %[c]\n\t"
        "incl %[i]\n\t"
        "jnz 1b"
        : [c] "+&r"(carry), [i] "+&r"(i)
        : [a] "r"(a + n), [r] "r"(r + n), [m] "rm"(m)
        : "eax", "edx", "cc", "memory");
#elif MPL_UMAAL
    // One instruction a limb: hi:lo = a[i] * m + lo + hi.
    for (size_t i = 0; i < n; ++i) {
        mpl_t lo = r[i];
        __asm__("umaal %0, %1, %2, %3" : "+r"(lo), "+r"(carry) : "r"(a[i]), "r"(m));
        r[i] = lo;
    }
#else
    for (size_t i = 0; i < n; ++i) {
        mpl_dbl_t t = (mpl_dbl_t)a[i] * m + r[i] + carry; // at most (2^32 - 1) * 2^32 + 2^32 - 1
        r[i] = (mpl_t)t;
        carry = (mpl_t)(t >> MPL_BITS);
    }
#endif
    return carry;
}

// r[0..n) -= a[0..n) * m; the borrow out (what remains to subtract above).
mpl_t submul_1(mpl_t *r, const mpl_t *a, size_t n, mpl_t m) {
    mpl_t carry = 0;
#if MPL_LIMB_ASM
    if (n == 0) {
        return 0;
    }
    ptrdiff_t i = -(ptrdiff_t)n;
    __asm__ volatile(
        "1:\n\t"
        "movl (%[a],%[i],4), %%eax\n\t"
        "mull %[m]\n\t"
        "addl %[c], %%eax\n\t"
        "adcl $0, %%edx\n\t"
        "subl %%eax, (%[r],%[i],4)\n\t"
        "adcl $0, %%edx\n\t"
        "movl %%edx, %[c]\n\t"
        "incl %[i]\n\t"
        "jnz 1b"
        : [c] "+&r"(carry), [i] "+&r"(i)
        : [a] "r"(a + n), [r] "r"(r + n), [m] "rm"(m)
        : "eax", "edx", "cc", "memory");
#else
    for (size_t i = 0; i < n; ++i) {
        mpl_dbl_t p = (mpl_dbl_t)a[i] * m + carry;
        mpl_t lo = (mpl_t)p;
        carry = (mpl_t)(p >> MPL_BITS);
        mpl_t ri = r[i];
        r[i] = ri - lo;
        carry += ri < lo;
    }
#endif
    return carry;
}

// r[0..n) = a[0..n) + b[0..n); the carry out. r may be a or b.
mpl_t add_n(mpl_t *r, const mpl_t *a, const mpl_t *b, size_t n) {
    mpl_t carry = 0;
#if MPL_LIMB_ASM
    if (n == 0) {
        return 0;
    }
    // The carry flag runs through the loop (incl and jnz leave it alone).
    ptrdiff_t i = -(ptrdiff_t)n;
    __asm__ volatile(
        "clc\n\t"
        "1:\n\t"
        "movl (%[a],%[i],4), %%eax\n\t"
        "adcl (%[b],%[i],4), %%eax\n\t"
        "movl %%eax, (%[r],%[i],4)\n\t"
        "incl %[i]\n\t"
        "jnz 1b\n\t"
        "adcl $0, %[c]"
        : [c] "+&r"(carry), [i] "+&r"(i)
        : [a] "r"(a + n), [b] "r"(b + n), [r] "r"(r + n)
        : "eax", "cc", "memory");
#else
    for (size_t i = 0; i < n; ++i) {
        mpl_dbl_t t = (mpl_dbl_t)a[i] + b[i] + carry;
        r[i] = (mpl_t)t;
        carry = (mpl_t)(t >> MPL_BITS);
    }
#endif
    return carry;
}

// r[0..n) = a[0..n) - b[0..n); the borrow out. r may be a.
mpl_t sub_n(mpl_t *r, const mpl_t *a, const mpl_t *b, size_t n) {
    mpl_t borrow = 0;
#if MPL_LIMB_ASM
    if (n == 0) {
        return 0;
    }
    ptrdiff_t i = -(ptrdiff_t)n;
    __asm__ volatile(
        "clc\n\t"
        "1:\n\t"
        "movl (%[a],%[i],4), %%eax\n\t"
        "sbbl (%[b],%[i],4), %%eax\n\t"
        "movl %%eax, (%[r],%[i],4)\n\t"
        "incl %[i]\n\t"
        "jnz 1b\n\t"
        "adcl $0, %[c]"
        : [c] "+&r"(borrow), [i] "+&r"(i)
        : [a] "r"(a + n), [b] "r"(b + n), [r] "r"(r + n)
        : "eax", "cc", "memory");
#else
    for (size_t i = 0; i < n; ++i) {
        mpl_dbl_t t = (mpl_dbl_t)a[i] - b[i] - borrow;
        r[i] = (mpl_t)t;
        borrow = (mpl_t)(t >> MPL_BITS) & 1;
    }
#endif
    return borrow;
}

// r[0..rn) += z[0..zn), the carry running to the end of r (the sum fits).
void add_into(mpl_t *r, size_t rn, const mpl_t *z, size_t zn) {
    size_t i = zn < rn ? zn : rn;
    mpl_t carry = add_n(r, r, z, i);
    for (; carry != 0 && i < rn; ++i) {
        carry = ++r[i] == 0;
    }
}

// z[0..zn) -= s[0..sn) (zn >= sn, the difference is not negative).
void sub_from(mpl_t *z, size_t zn, const mpl_t *s, size_t sn) {
    mpl_t borrow = sub_n(z, z, s, sn);
    for (size_t i = sn; borrow != 0 && i < zn; ++i) {
        borrow = z[i]-- == 0;
    }
}

// s[0..n+1) = a[0..an) + b[0..bn) with an, bn <= n.
void add_padded(mpl_t *s, size_t n, const mpl_t *a, size_t an, const mpl_t *b, size_t bn) {
    if (an < bn) {
        const mpl_t *t = a;
        a = b;
        b = t;
        size_t tn = an;
        an = bn;
        bn = tn;
    }
    mpl_t carry = add_n(s, a, b, bn);
    size_t i = bn;
    for (; i < an; ++i) {
        mpl_t v = a[i] + carry;
        carry = v < carry;
        s[i] = v;
    }
    for (; i < n; ++i) {
        s[i] = carry;
        carry = 0;
    }
    s[n] = carry;
}

void mul_school(mpl_t *r, const mpl_t *a, size_t an, const mpl_t *b, size_t bn) {
    memset(r, 0, (an + bn) * sizeof(mpl_t));
    for (size_t j = 0; j < bn; ++j) {
        r[j + an] = b[j] != 0 ? addmul_1(r + j, a, an, b[j]) : 0;
        background_callback_run_all(); // keep background work serviced in long products
    }
}

// r[0..2n) = a * a: the products a[i] a[j] with i < j once, doubled, plus the
// squares a[i] a[i]; about half the rows' work.
void sqr_school(mpl_t *r, const mpl_t *a, size_t n) {
    memset(r, 0, 2 * n * sizeof(mpl_t));
    for (size_t i = 0; i + 1 < n; ++i) {
        r[i + n] = a[i] != 0 ? addmul_1(r + 2 * i + 1, a + i + 1, n - i - 1, a[i]) : 0;
        background_callback_run_all(); // keep background work serviced in long products
    }
    mpl_t carry = 0; // of the doubling
    mpl_t sqc = 0; // of adding the squares
    for (size_t i = 0; i < n; ++i) {
        mpl_dbl_t sq = (mpl_dbl_t)a[i] * a[i];
        mpl_t lo = r[2 * i], hi = r[2 * i + 1];
        mpl_t dlo = (lo << 1) | carry;
        mpl_t dhi = (hi << 1) | (lo >> (MPL_BITS - 1));
        carry = hi >> (MPL_BITS - 1);
        mpl_dbl_t t = (mpl_dbl_t)dlo + (mpl_t)sq + sqc;
        r[2 * i] = (mpl_t)t;
        t = (mpl_dbl_t)dhi + (mpl_t)(sq >> MPL_BITS) + (mpl_t)(t >> MPL_BITS);
        r[2 * i + 1] = (mpl_t)t;
        sqc = (mpl_t)(t >> MPL_BITS);
    }
}

} // namespace

size_t mpl_mul_scratch(size_t an, size_t bn) {
    size_t need = 0;
    for (;;) {
        if (an < bn) {
            size_t t = an;
            an = bn;
            bn = t;
        }
        // (The lower of the two thresholds: never less than the recursion takes.)
        if (bn <
            (MPL_KARATSUBA_LIMBS < MPL_KARATSUBA_SQR_LIMBS ? MPL_KARATSUBA_LIMBS : MPL_KARATSUBA_SQR_LIMBS)) {
            return need;
        }
        size_t h = (an + 1) / 2;
        if (bn > h) {
            need += 4 * (h + 1); // both half sums and their product
            an = bn = h + 1; // the largest of the three sub-products
        } else {
            need += 2 * bn; // a slice's product; slices are at most bn limbs
            an = bn;
        }
    }
}

void mpl_mul_basecase(mpl_t *r, const mpl_t *a, size_t an, const mpl_t *b, size_t bn) {
    if (a == b && an == bn) {
        sqr_school(r, a, an);
    } else if (an >= bn) {
        mul_school(r, a, an, b, bn);
    } else {
        mul_school(r, b, bn, a, an);
    }
}

// Each level halves the longer operand, so the recursion is at most about
// log2(n / MPL_KARATSUBA_LIMBS) deep, with a small frame.
void mpl_mul(mpl_t *r, const mpl_t *a, size_t an, const mpl_t *b, size_t bn, mpl_t *scratch) {
    if (an < bn) {
        const mpl_t *t = a;
        a = b;
        b = t;
        size_t tn = an;
        an = bn;
        bn = tn;
    }
    bool square = a == b && an == bn;
    if (bn < (square ? MPL_KARATSUBA_SQR_LIMBS : MPL_KARATSUBA_LIMBS)) {
        if (square) {
            sqr_school(r, a, an);
        } else {
            mul_school(r, a, an, b, bn);
        }
        return;
    }
    size_t h = (an + 1) / 2;
    if (bn <= h) {
        // Unbalanced: the longer operand in slices as long as the shorter.
        memset(r, 0, (an + bn) * sizeof(mpl_t));
        for (size_t off = 0; off < an; off += bn) {
            size_t pn = an - off < bn ? an - off : bn;
            mpl_mul(scratch, a + off, pn, b, bn, scratch + pn + bn);
            add_into(r + off, an + bn - off, scratch, pn + bn);
        }
        return;
    }
    // a = a1 B^h + a0, b = b1 B^h + b0 (a1, b1 not empty):
    // a b = a1 b1 B^2h + ((a0 + a1)(b0 + b1) - a0 b0 - a1 b1) B^h + a0 b0.
    size_t a1n = an - h, b1n = bn - h;
    mpl_mul(r, a, h, b, h, scratch);
    mpl_mul(r + 2 * h, a + h, a1n, b + h, b1n, scratch);
    mpl_t *sa = scratch, *sb = scratch + h + 1, *z1 = scratch + 2 * (h + 1);
    add_padded(sa, h, a, h, a + h, a1n);
    if (square) {
        sb = sa; // so that the middle product is a square too
    } else {
        add_padded(sb, h, b, h, b + h, b1n);
    }
    mpl_mul(z1, sa, h + 1, sb, h + 1, scratch + 4 * (h + 1));
    size_t z1n = 2 * (h + 1);
    sub_from(z1, z1n, r, 2 * h);
    sub_from(z1, z1n, r + 2 * h, a1n + b1n);
    add_into(r + h, an + bn - h, z1, z1n);
}

namespace {

// The reciprocal floor((2^64 - 1) / d) - 2^32 of a normalised limb d (top bit
// set), for dividing by d with multiplications (Moller and Granlund,
// "Improved division by invariant integers", 2011).
mpl_t reciprocal(mpl_t d) {
    return (mpl_t)((((mpl_dbl_t)~d << MPL_BITS) | 0xffffffffu) / d);
}

// (u1 B + u0) / d for a normalised d with its reciprocal inv and u1 < d; the
// remainder in *r.
inline mpl_t div_2by1(mpl_t u1, mpl_t u0, mpl_t d, mpl_t inv, mpl_t *r) {
    mpl_dbl_t q = (mpl_dbl_t)inv * u1 + (((mpl_dbl_t)u1 << MPL_BITS) | u0); // below 2^64
    mpl_t q1 = (mpl_t)(q >> MPL_BITS) + 1;
    mpl_t q0 = (mpl_t)q;
    mpl_t rem = u0 - q1 * d;
    if (rem > q0) {
        --q1;
        rem += d;
    }
    if (rem >= d) {
        ++q1;
        rem -= d;
    }
    *r = rem;
    return q1;
}

// l[0..n) shifted left by s (0..31) bits into r[0..n); the bits shifted out.
// r may be l.
mpl_t lshift(mpl_t *r, const mpl_t *l, size_t n, unsigned s) {
    if (s == 0) {
        if (r != l) {
            memmove(r, l, n * sizeof(mpl_t));
        }
        return 0;
    }
    mpl_t out = l[n - 1] >> (MPL_BITS - s);
    for (size_t i = n - 1; i > 0; --i) {
        r[i] = (l[i] << s) | (l[i - 1] >> (MPL_BITS - s));
    }
    r[0] = l[0] << s;
    return out;
}

// l[0..n) shifted right by s (0..31) bits in place.
void rshift(mpl_t *l, size_t n, unsigned s) {
    if (s == 0) {
        return;
    }
    for (size_t i = 0; i + 1 < n; ++i) {
        l[i] = (l[i] >> s) | (l[i + 1] << (MPL_BITS - s));
    }
    l[n - 1] >>= s;
}

// Knuth's algorithm D: q[0..un-vn] = u / v, u[0..vn) = u % v, for a
// normalised v of vn >= 2 limbs and u[0..un] with u[un] < v[vn-1] (so every
// quotient limb fits). With q null the quotient goes to u[vn..un], each limb
// into the top limb its step cleared.
void div_knuth(mpl_t *q, mpl_t *u, size_t un, const mpl_t *v, size_t vn) {
    mpl_t v1 = v[vn - 1], v2 = v[vn - 2];
    mpl_t inv = reciprocal(v1);
    for (size_t j = un - vn + 1; j-- > 0;) {
        mpl_t *uj = u + j;
        mpl_t u2 = uj[vn], u1 = uj[vn - 1], u0 = uj[vn - 2];
        mpl_t qhat, rhat;
        bool rhat_big; // rhat at least B: the estimate needs no refinement
        if (u2 >= v1) { // u2 == v1: the estimate is B - 1
            qhat = ~(mpl_t)0;
            rhat = u1 + v1;
            rhat_big = rhat < v1;
        } else {
            qhat = div_2by1(u2, u1, v1, inv, &rhat);
            rhat_big = false;
        }
        // At most two decrements make qhat correct or one too large.
        if (!rhat_big) {
            mpl_dbl_t p = (mpl_dbl_t)qhat * v2;
            while (p > (((mpl_dbl_t)rhat << MPL_BITS) | u0)) {
                --qhat;
                p -= v2;
                mpl_t old = rhat;
                rhat += v1;
                if (rhat < old) {
                    break;
                }
            }
        }
        mpl_t borrow = submul_1(uj, v, vn, qhat);
        mpl_t top = uj[vn];
        uj[vn] = top - borrow;
        if (top < borrow) {
            // The estimate was one too large: add the divisor back.
            --qhat;
            uj[vn] += add_n(uj, uj, v, vn);
        }
        if (q != nullptr) {
            q[j] = qhat;
        } else {
            uj[vn] = qhat; // the limb this step cleared
        }
    }
}

// Burnikel and Ziegler's recursive division ("Fast recursive division",
// 1998): a 2n/n division is two 3n/2n ones, each a 2n/n division of the top
// halves and a product by Karatsuba's method, so long divisions cost a few
// long products instead of n^2 steps. Divisions whose divisor has fewer than
// 2 MPL_BZ_LIMBS limbs stay with Knuth's algorithm.

// Compares a[0..n) with b[0..n).
int cmp_n(const mpl_t *a, const mpl_t *b, size_t n) {
    for (size_t i = n; i-- > 0;) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

// Whether a 2n/n division recurses (else Knuth's algorithm takes it).
bool bz_recurses(size_t n) {
    return n % 2 == 0 && n >= 2 * MPL_BZ_LIMBS;
}

// Scratch of bz_2by1(n): the product of the 3n/2n steps (n limbs and its
// Karatsuba scratch); the inner divisions reuse the same room.
size_t bz_scratch(size_t n) {
    size_t need = 0;
    for (; bz_recurses(n); n /= 2) {
        size_t h = n / 2;
        size_t d = 2 * h + mpl_mul_scratch(h, h);
        need = d > need ? d : need;
    }
    return need;
}

void bz_3by2(mpl_t *q, mpl_t *a, const mpl_t *b, size_t h, mpl_t *scratch);

// q[0..n) = a[0..2n) / b and a[0..n) = the remainder, a[n..2n) left zero; b
// normalised, a's top half below b.
void bz_2by1(mpl_t *q, mpl_t *a, const mpl_t *b, size_t n, mpl_t *scratch) {
    if (!bz_recurses(n)) {
        div_knuth(q, a, 2 * n - 1, b, n);
        return;
    }
    size_t h = n / 2;
    bz_3by2(q + h, a + h, b, h, scratch);
    bz_3by2(q, a, b, h, scratch);
}

// q[0..h) = a[0..3h) / b for a normalised b of 2h limbs and a's top 2h limbs
// below b; the remainder in a[0..2h), a[2h..3h) left zero.
void bz_3by2(mpl_t *q, mpl_t *a, const mpl_t *b, size_t h, mpl_t *scratch) {
    const mpl_t *b0 = b, *b1 = b + h;
    mpl_t *top = a + 2 * h;
    if (cmp_n(top, b1, h) < 0) {
        bz_2by1(q, a + h, b1, h, scratch); // the top two thirds by b1
    } else {
        // The top third equals b1: the estimate B^h - 1, and
        // [a1 a2] - (B^h - 1) b1 = a2 + b1.
        for (size_t i = 0; i < h; ++i) {
            q[i] = ~(mpl_t)0;
        }
        memset(top, 0, h * sizeof(mpl_t));
        top[0] = add_n(a + h, a + h, b1, h);
    }
    // a -= q b0; while negative, q -= 1 and a += b (at most twice).
    mpl_t *d = scratch;
    mpl_mul(d, q, h, b0, h, scratch + 2 * h);
    mpl_t borrow = sub_n(a, a, d, 2 * h);
    for (size_t i = 0; borrow != 0 && i < h; ++i) {
        borrow = top[i]-- == 0;
    }
    while (borrow != 0) {
        for (size_t i = 0; q[i]-- == 0; ++i) {
        }
        mpl_t carry = add_n(a, a, b, 2 * h);
        for (size_t i = 0; carry != 0 && i < h; ++i) {
            carry = ++top[i] == 0;
        }
        borrow = carry == 0; // a carry out of the top cancels the borrow
    }
}

// The block length of a division by vn limbs: j 2^k >= vn with j below
// 2 MPL_BZ_LIMBS, so that every level but the last halves evenly.
size_t bz_block(size_t vn) {
    size_t j = vn;
    unsigned k = 0;
    while (j >= 2 * MPL_BZ_LIMBS) {
        j = (j + 1) / 2;
        ++k;
    }
    return j << k;
}

bool bz_applies(size_t un, size_t vn) {
    return vn >= 2 * MPL_BZ_LIMBS && 2 * (un - vn) >= vn;
}

// The blocks of n limbs the shifted dividend of bz_div takes.
size_t bz_blocks(size_t un, size_t vn, size_t n) {
    return (un + (n - vn) + 1 + n - 1) / n;
}

// As mpl_div_normalised, by blocks of n limbs: the divisor and the dividend
// shifted left by s bits and n - vn limbs, then one bz_2by1 per block from
// the top; a top block shorter than half a block is divided with the block
// below it by Knuth's algorithm instead.
void bz_div(mpl_t *q, mpl_t *u, size_t un, const mpl_t *vnorm, size_t vn, unsigned s, mpl_t *scratch) {
    size_t n = bz_block(vn);
    size_t pad = n - vn;
    size_t len = un + pad + 1; // the shifted dividend
    size_t t = bz_blocks(un, vn, n); // at least 2
    size_t top = len - (t - 1) * n; // limbs in the top block
    size_t room = t * n + 1;
    mpl_t *up = scratch; // room
    mpl_t *vp = up + room; // n
    mpl_t *qp = vp + n; // t n
    mpl_t *ws = qp + t * n;
    memset(up, 0, room * sizeof(mpl_t));
    up[pad + un] = lshift(up + pad, u, un, s);
    memset(vp, 0, pad * sizeof(mpl_t));
    memcpy(vp + pad, vnorm, vn * sizeof(mpl_t));
    memset(qp, 0, t * n * sizeof(mpl_t));
    // The top block is below the divisor: its top limb is at most the bits
    // shifted out of the dividend, below the divisor's top bit.
    size_t blocks; // blocks below the remainder so far
    if (2 * top >= n) {
        blocks = t - 1;
    } else {
        div_knuth(qp + (t - 2) * n, up + (t - 2) * n, n + top, vp, n); // up[len] is 0
        blocks = t - 2;
    }
    for (size_t i = blocks; i-- > 0;) {
        bz_2by1(qp + i * n, up + i * n, vp, n, ws);
        background_callback_run_all(); // keep background work serviced in long divisions
    }
    memcpy(q, qp, (un - vn + 1) * sizeof(mpl_t));
    memcpy(u, up + pad, vn * sizeof(mpl_t));
    rshift(u, vn, s);
}

} // namespace

size_t mpl_div_scratch(size_t un, size_t vn) {
    if (!bz_applies(un, vn)) {
        return vn; // the normalised divisor
    }
    size_t n = bz_block(vn);
    size_t t = bz_blocks(un, vn, n);
    return vn + (t * n + 1) + n + t * n + bz_scratch(n);
}

void mpl_div(mpl_t *q, mpl_t *u, size_t un, const mpl_t *v, size_t vn, mpl_t *scratch, size_t scratch_len) {
    if (vn == 1) {
        memcpy(q, u, un * sizeof(mpl_t));
        u[0] = mpl_div_1(q, un, v[0]);
        return;
    }
    unsigned s = (unsigned)__builtin_clz(v[vn - 1]);
    lshift(scratch, v, vn, s);
    mpl_div_normalised(q, u, un, scratch, vn, s, scratch + vn, scratch_len - vn);
}

void mpl_div_normalised(mpl_t *q, mpl_t *u, size_t un, const mpl_t *vnorm, size_t vn, unsigned s,
    mpl_t *scratch, size_t scratch_len) {
    if (vn == 1) {
        memcpy(q, u, un * sizeof(mpl_t));
        u[0] = mpl_div_1(q, un, vnorm[0] >> s);
        return;
    }
    if (bz_applies(un, vn) && scratch_len >= mpl_div_scratch(un, vn) - vn) {
        bz_div(q, u, un, vnorm, vn, s, scratch);
        return;
    }
    u[un] = lshift(u, u, un, s);
    div_knuth(q, u, un, vnorm, vn);
    rshift(u, vn, s);
}

void mpl_normalise(mpl_t *v, size_t vn, unsigned *s) {
    *s = (unsigned)__builtin_clz(v[vn - 1]);
    lshift(v, v, vn, *s);
}

mpl_t mpl_div_1(mpl_t *u, size_t n, mpl_t d) {
#if MPL_LIMB_ASM
    // The remainder stays below d, so every quotient fits the division.
    mpl_t rem = 0;
    for (size_t i = n; i-- > 0;) {
        mpl_t q;
        __asm__("divl %[d]" : "=a"(q), "+d"(rem) : "a"(u[i]), [d] "rm"(d) : "cc");
        u[i] = q;
    }
    return rem;
#else
    unsigned s = (unsigned)__builtin_clz(d);
    mpl_t dn = d << s;
    mpl_t inv = reciprocal(dn);
    mpl_t r = 0;
    for (size_t i = n; i-- > 0;) {
        mpl_t l = u[i];
        mpl_t n1 = s == 0 ? r : (r << s) | (l >> (MPL_BITS - s));
        mpl_t rn;
        u[i] = div_2by1(n1, l << s, dn, inv, &rn);
        r = rn >> s;
    }
    return r;
#endif
}

mpl_t mpl_mul_1_add(mpl_t *r, size_t n, mpl_t m, mpl_t add) {
    mpl_t carry = add;
#if MPL_LIMB_ASM
    if (n == 0) {
        return carry;
    }
    ptrdiff_t i = -(ptrdiff_t)n;
    __asm__ volatile(
        "1:\n\t"
        "movl (%[r],%[i],4), %%eax\n\t"
        "mull %[m]\n\t"
        "addl %[c], %%eax\n\t"
        "adcl $0, %%edx\n\t"
        "movl %%eax, (%[r],%[i],4)\n\t"
        "movl %%edx, %[c]\n\t"
        "incl %[i]\n\t"
        "jnz 1b"
        : [c] "+&r"(carry), [i] "+&r"(i)
        : [r] "r"(r + n), [m] "rm"(m)
        : "eax", "edx", "cc", "memory");
#elif MPL_UMAAL
    for (size_t i = 0; i < n; ++i) {
        mpl_t lo = 0;
        __asm__("umaal %0, %1, %2, %3" : "+r"(lo), "+r"(carry) : "r"(r[i]), "r"(m));
        r[i] = lo;
    }
#else
    for (size_t i = 0; i < n; ++i) {
        mpl_dbl_t t = (mpl_dbl_t)r[i] * m + carry;
        r[i] = (mpl_t)t;
        carry = (mpl_t)(t >> MPL_BITS);
    }
#endif
    return carry;
}

void add_into_limbs(mpl_t *r, size_t rn, const mpl_t *z, size_t zn) {
    add_into(r, rn, z, zn);
}

void mpl_div_in_place(mpl_t *u, size_t un, const mpl_t *vnorm, size_t vn, unsigned s) {
    if (vn == 1) {
        mpl_t r = mpl_div_1(u, un, vnorm[0] >> s);
        memmove(u + 1, u, un * sizeof(mpl_t));
        u[0] = r;
        return;
    }
    u[un] = lshift(u, u, un, s);
    div_knuth(nullptr, u, un, vnorm, vn);
    rshift(u, vn, s);
}
