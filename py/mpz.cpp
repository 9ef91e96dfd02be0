// Multi-precision integer arithmetic on sign-magnitude numbers of 16-bit
// digits: the library behind the heap integers of the int type.
#include "py/mpz.h"

#include <string.h>

#include "py/fault.h"
#include "py/gc.h"
#include "py/mpz_limb.h"
#include "py/port_hooks.h"

namespace {

// The digit count z must grow to for room for n digits (never fewer than 2),
// or 0 when it has that room.
size_t mpz_dig_growth(const mpz_t *z, size_t n) {
    if (n < 2) {
        n = 2;
    }
    if (z->alloc >= n) {
        return 0;
    }
    KEL_ASSERT(!z->fixed_dig && "mpz: a caller's fixed digits never grow");
    if (n >= ((size_t)1 << 30)) {
        m_malloc_fail(SIZE_MAX); // beyond what the capacity field can hold
    }
    return n;
}

// Gives z room for n digits (never fewer than 2), growing exactly.
void mpz_need_dig(mpz_t *z, size_t n) {
    n = mpz_dig_growth(z, n);
    if (n == 0) {
        return;
    }
    z->dig = m_renew(mpz_dig_t, z->dig, z->alloc, n);
    z->alloc = n;
}

// Drops zero top digits; a zero result is never negative.
void mpz_trim(mpz_t *z) {
    z->len = mpn_remove_trailing_zeros(z->dig, z->len);
    if (z->len == 0) {
        z->neg = 0;
    }
}

void mpz_set_mag_ull(mpz_t *z, bool neg, unsigned long long mag) {
    mpz_need_dig(z, 4);
    z->len = 0;
    while (mag != 0) {
        z->dig[z->len++] = (mpz_dig_t)(mag & MPZ_DIGIT_MASK);
        mag >>= MPZ_DIG_SIZE;
    }
    z->neg = neg && z->len > 0;
}

// Adds 1 to the magnitude of z.
void mpz_inc_mag(mpz_t *z) {
    mpz_need_dig(z, z->len + 1);
    for (size_t i = 0; i < z->len; ++i) {
        if (++z->dig[i] != 0) {
            return;
        }
    }
    z->dig[z->len++] = 1;
}

// Subtracts 1 from a nonzero magnitude of z.
void mpz_dec_mag(mpz_t *z) {
    for (size_t i = 0; i < z->len; ++i) {
        if (z->dig[i]-- != 0) {
            break;
        }
    }
    mpz_trim(z);
}

enum class bitwise_op { AND, OR, XOR };

// Bitwise operation on infinite two's-complement values.
void mpz_bitwise(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, bitwise_op op) {
    bool rneg;
    switch (op) {
        case bitwise_op::AND:
            rneg = lhs->neg && rhs->neg;
            break;
        case bitwise_op::OR:
            rneg = lhs->neg || rhs->neg;
            break;
        default:
            rneg = lhs->neg != rhs->neg;
            break;
    }
    size_t alen = lhs->len, blen = rhs->len;
    bool aneg = lhs->neg, bneg = rhs->neg;
    size_t n = (alen > blen ? alen : blen) + 1;
    mpz_need_dig(dest, n); // may move lhs/rhs digits when dest is one of them
    const mpz_dig_t *adig = lhs->dig, *bdig = rhs->dig;
    mpz_dig_t *rdig = dest->dig;
    mpz_dbl_dig_t ca = aneg, cb = bneg, cr = rneg;
    for (size_t i = 0; i < n; ++i) {
        mpz_dbl_dig_t a = i < alen ? adig[i] : 0;
        mpz_dbl_dig_t b = i < blen ? bdig[i] : 0;
        if (aneg) {
            a = (~a & MPZ_DIGIT_MASK) + ca;
            ca = a >> MPZ_DIG_SIZE;
            a &= MPZ_DIGIT_MASK;
        }
        if (bneg) {
            b = (~b & MPZ_DIGIT_MASK) + cb;
            cb = b >> MPZ_DIG_SIZE;
            b &= MPZ_DIGIT_MASK;
        }
        mpz_dbl_dig_t r = op == bitwise_op::AND ? (a & b) : op == bitwise_op::OR ? (a | b) : (a ^ b);
        if (rneg) {
            r = (~r & MPZ_DIGIT_MASK) + cr;
            cr = r >> MPZ_DIG_SIZE;
            r &= MPZ_DIGIT_MASK;
        }
        rdig[i] = (mpz_dig_t)r;
    }
    dest->len = n;
    dest->neg = rneg;
    mpz_trim(dest);
}

// Limbs for an operation's operands, results and scratch: on the machine
// stack when few, else one block outside the collected heap (so that scratch
// which lives for one operation does not bring the next collection nearer),
// or from the collected heap when that has no room. Nothing may raise between
// taking the block and release(): results are given room before.
struct limb_buf {
    static constexpr size_t LOCAL = 96;
    mpl_t local[LOCAL];
    mpl_t *p;
    size_t n;
    bool outside;
    explicit limb_buf(size_t need) : limb_buf(need, need) {}
    // need limbs where they can be had, else least (at most need).
    limb_buf(size_t need, size_t least) : p(local), n(need), outside(false) {
        if (need <= LOCAL) {
            return;
        }
        p = static_cast<mpl_t *>(port_malloc(need * sizeof(mpl_t), false));
        if (p == nullptr && least < need) {
            p = m_new_maybe(mpl_t, need);
            if (p != nullptr) {
                return;
            }
            n = least;
            if (least <= LOCAL) {
                p = local;
                return;
            }
            p = static_cast<mpl_t *>(port_malloc(least * sizeof(mpl_t), false));
        }
        outside = p != nullptr;
        if (p == nullptr) {
            p = m_new(mpl_t, n);
        }
    }
    void release() {
        if (outside) {
            port_free(p);
        } else if (p != local) {
            m_del(mpl_t, p, n);
        }
    }
};

// Limb blocks an operation takes and gives back last first: from outside the
// collected heap, else from it. A block that cannot be had gives all the
// others back before MemoryError is raised, so none is lost.
struct limb_blocks {
    static constexpr size_t MAX = 48; // one or two per level of a split: far beyond any depth here
    void *held[MAX];
    bool outside[MAX];
    size_t n;
};

void blocks_give(limb_blocks &b) {
    --b.n;
    if (b.outside[b.n]) {
        port_free(b.held[b.n]);
    } else {
        m_free(b.held[b.n]);
    }
}

// A block of limbs, or null when none can be had.
mpl_t *blocks_take_maybe(limb_blocks &b, size_t limbs) {
    size_t bytes = limbs * sizeof(mpl_t);
    void *p = nullptr;
    bool outside = false;
    if (b.n < limb_blocks::MAX) {
        p = port_malloc(bytes, false);
        outside = p != nullptr;
        if (p == nullptr) {
            p = m_malloc_maybe(bytes);
        }
    }
    if (p != nullptr) {
        b.held[b.n] = p;
        b.outside[b.n] = outside;
        b.n++;
    }
    return static_cast<mpl_t *>(p);
}

mpl_t *blocks_take(limb_blocks &b, size_t limbs) {
    mpl_t *p = blocks_take_maybe(b, limbs);
    if (p == nullptr) {
        while (b.n > 0) {
            blocks_give(b);
        }
        m_malloc_fail(limbs * sizeof(mpl_t));
    }
    return p;
}

constexpr unsigned TEXT_SEPARATOR = 36;

// The value of a text digit in bases up to 36; TEXT_SEPARATOR for '_', above
// it for any other character.
unsigned text_digit_value(char ch) {
    unsigned c = (unsigned char)ch;
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
        return (c | 0x20) - 'a' + 10;
    }
    return c == '_' ? TEXT_SEPARATOR : TEXT_SEPARATOR + 1;
}

// Gives z room for n digits (never fewer than 2) without keeping its value.
void mpz_need_dig_discard(mpz_t *z, size_t n) {
    n = mpz_dig_growth(z, n);
    if (n == 0) {
        return;
    }
    mpz_dig_t *dig = m_new(mpz_dig_t, n); // before the old array goes: a failure changes nothing
    if (z->dig != nullptr) {
        m_del(mpz_dig_t, z->dig, z->alloc);
    }
    z->dig = dig;
    z->alloc = n;
}

// Gives back the room of z beyond a few spare digits, where its size was
// estimated generously.
void mpz_shrink(mpz_t *z) {
    if (!z->fixed_dig && z->alloc > z->len + 2) {
        size_t keep = z->len < 2 ? 2 : z->len;
        z->dig = m_renew(mpz_dig_t, z->dig, z->alloc, keep);
        z->alloc = keep;
    }
}

// z = the magnitude l[0..n) (z's sign cleared); z has room for 2 n digits.
void mpz_set_limbs(mpz_t *z, const mpl_t *l, size_t n) {
    mpl_unpack(z->dig, l, n);
    z->len = mpl_dig_len(l, n);
    z->neg = 0;
}

// Truncating division of magnitudes: quo = |num| / |den|, rem = |num| % |den|,
// with |num| > |den| > 0, on limbs; whether the remainder is nonzero. quo and
// rem are distinct from the operands; either may be null when not wanted.
bool mpn_divmod(mpz_t *quo, mpz_t *rem, const mpz_t *num, const mpz_t *den) {
    size_t un = mpl_limbs_of(num->len), vn = mpl_limbs_of(den->len);
    size_t qn = un - vn + 1;
    if (quo != nullptr) {
        mpz_need_dig_discard(quo, 2 * qn);
    }
    if (rem != nullptr) {
        mpz_need_dig_discard(rem, 2 * vn);
    }
    // The dividend and the normalised divisor, and for the recursive method
    // the quotient and its scratch where they can be had; else Knuth's
    // algorithm leaves the quotient above the remainder.
    size_t fixed = un + 1 + vn;
    size_t bz = mpl_div_scratch(un, vn);
    limb_buf buf(fixed + qn + bz, fixed);
    mpl_t *u = buf.p, *v = u + un + 1;
    mpl_pack(u, num->dig, num->len);
    mpl_pack(v, den->dig, den->len);
    unsigned s;
    mpl_normalise(v, vn, &s);
    mpl_t *q;
    if (buf.n == fixed + qn + bz && bz > vn) {
        q = v + vn;
        mpl_div_normalised(q, u, un, v, vn, s, q + qn, bz);
    } else {
        mpl_div_in_place(u, un, v, vn, s);
        q = u + vn;
    }
    if (quo != nullptr) {
        mpz_set_limbs(quo, q, qn);
    }
    if (rem != nullptr) {
        mpz_set_limbs(rem, u, vn);
    }
    bool rem_nonzero = mpl_trim(u, vn) != 0;
    buf.release();
    return rem_nonzero;
}

} // namespace

// ---------------------------------------------------------------------------
// Magnitude routines.
// ---------------------------------------------------------------------------

size_t mpn_remove_trailing_zeros(const mpz_dig_t *dig, size_t len) {
    while (len > 0 && dig[len - 1] == 0) {
        --len;
    }
    return len;
}

int mpn_cmp(const mpz_dig_t *adig, size_t alen, const mpz_dig_t *bdig, size_t blen) {
    if (alen != blen) {
        return alen < blen ? -1 : 1;
    }
    for (size_t i = alen; i-- > 0;) {
        if (adig[i] != bdig[i]) {
            return adig[i] < bdig[i] ? -1 : 1;
        }
    }
    return 0;
}

size_t mpn_add(mpz_dig_t *idig, const mpz_dig_t *adig, size_t alen, const mpz_dig_t *bdig, size_t blen) {
    mpz_dbl_dig_t carry = 0;
    size_t i = 0;
    for (; i < blen; ++i) {
        carry += (mpz_dbl_dig_t)adig[i] + bdig[i];
        idig[i] = (mpz_dig_t)(carry & MPZ_DIGIT_MASK);
        carry >>= MPZ_DIG_SIZE;
    }
    for (; i < alen; ++i) {
        carry += adig[i];
        idig[i] = (mpz_dig_t)(carry & MPZ_DIGIT_MASK);
        carry >>= MPZ_DIG_SIZE;
    }
    if (carry != 0) {
        idig[i++] = (mpz_dig_t)carry;
    }
    return i;
}

size_t mpn_sub(mpz_dig_t *idig, const mpz_dig_t *adig, size_t alen, const mpz_dig_t *bdig, size_t blen) {
    mpz_dbl_dig_signed_t borrow = 0;
    size_t i = 0;
    for (; i < blen; ++i) {
        borrow += (mpz_dbl_dig_signed_t)adig[i] - (mpz_dbl_dig_signed_t)bdig[i];
        idig[i] = (mpz_dig_t)(borrow & MPZ_DIGIT_MASK);
        borrow >>= MPZ_DIG_SIZE; // arithmetic shift: 0 or -1
    }
    for (; i < alen; ++i) {
        borrow += adig[i];
        idig[i] = (mpz_dig_t)(borrow & MPZ_DIGIT_MASK);
        borrow >>= MPZ_DIG_SIZE;
    }
    return mpn_remove_trailing_zeros(idig, alen);
}

size_t mpn_shr(mpz_dig_t *dig, size_t len, size_t n) {
    size_t dshift = n / MPZ_DIG_SIZE;
    unsigned bshift = (unsigned)(n % MPZ_DIG_SIZE);
    if (dshift >= len) {
        return 0;
    }
    size_t newlen = len - dshift;
    for (size_t i = 0; i < newlen; ++i) {
        mpz_dbl_dig_t w = (mpz_dbl_dig_t)dig[i + dshift] >> bshift;
        if (i + dshift + 1 < len) {
            w |= ((mpz_dbl_dig_t)dig[i + dshift + 1] << (MPZ_DIG_SIZE - bshift));
        }
        dig[i] = (mpz_dig_t)(w & MPZ_DIGIT_MASK);
    }
    return mpn_remove_trailing_zeros(dig, newlen);
}

// ---------------------------------------------------------------------------
// Lifecycle and setting.
// ---------------------------------------------------------------------------

void mpz_init_zero(mpz_t *z) {
    z->neg = 0;
    z->fixed_dig = 0;
    z->alloc = 0;
    z->len = 0;
    z->dig = nullptr;
}

void mpz_init_from_int(mpz_t *z, kel_int_t val) {
    mpz_init_zero(z);
    mpz_set_from_int(z, val);
}

void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t dig_alloc, kel_int_t val) {
    z->neg = 0;
    z->fixed_dig = 1;
    z->alloc = dig_alloc;
    z->len = 0;
    z->dig = dig;
    mpz_set_from_int(z, val);
}

void mpz_deinit(mpz_t *z) {
    if (z != nullptr && !z->fixed_dig && z->dig != nullptr) {
        m_del(mpz_dig_t, z->dig, z->alloc);
        z->dig = nullptr;
        z->alloc = 0;
        z->len = 0;
        z->neg = 0;
    }
}

void mpz_free(mpz_t *z) {
    if (z != nullptr) {
        mpz_deinit(z);
        m_del(mpz_t, z, 1);
    }
}

mpz_t *mpz_clone(const mpz_t *src) {
    mpz_t *z = m_new(mpz_t, 1);
    mpz_init_zero(z);
    mpz_set(z, src);
    return z;
}

void mpz_set(mpz_t *dest, const mpz_t *src) {
    if (dest == src) {
        return;
    }
    mpz_need_dig(dest, src->len);
    if (src->len != 0) { // zero may have no digit array
        memmove(dest->dig, src->dig, src->len * sizeof(mpz_dig_t));
    }
    dest->len = src->len;
    dest->neg = src->neg;
}

void mpz_set_from_int(mpz_t *z, kel_int_t val) {
    uint32_t mag = val < 0 ? 0u - (uint32_t)val : (uint32_t)val;
    mpz_need_dig(z, 2);
    z->len = 0;
    while (mag != 0) {
        z->dig[z->len++] = (mpz_dig_t)(mag & MPZ_DIGIT_MASK);
        mag >>= MPZ_DIG_SIZE;
    }
    z->neg = val < 0;
}

void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed) {
    unsigned long long mag = (unsigned long long)val;
    bool neg = is_signed && val < 0;
    if (neg) {
        mag = 0ull - mag;
    }
    mpz_set_mag_ull(z, neg, mag);
}

void mpz_set_from_float(mpz_t *z, float val) {
    uint32_t u = __builtin_bit_cast(uint32_t, val);
    int exp = (int)((u >> 23) & 0xff) - 127;
    z->len = 0;
    z->neg = 0;
    if (exp < 0 || exp == 128) {
        return; // magnitude below 1 (or not finite): zero
    }
    uint32_t mant = (u & 0x007fffffu) | 0x00800000u;
    if (exp < 23) {
        mpz_set_mag_ull(z, (u >> 31) != 0, mant >> (23 - exp));
        return;
    }
    unsigned shift = (unsigned)(exp - 23);
    size_t ndig = (24 + shift + MPZ_DIG_SIZE - 1) / MPZ_DIG_SIZE;
    mpz_need_dig(z, ndig);
    memset(z->dig, 0, ndig * sizeof(mpz_dig_t));
    size_t d = shift / MPZ_DIG_SIZE;
    for (uint64_t chunk = (uint64_t)mant << (shift % MPZ_DIG_SIZE); chunk != 0; chunk >>= MPZ_DIG_SIZE) {
        z->dig[d++] = (mpz_dig_t)(chunk & MPZ_DIGIT_MASK);
    }
    z->len = ndig;
    z->neg = (u >> 31) != 0;
    mpz_trim(z);
}

namespace {

constexpr size_t PARSE_MAX_POWERS = 24;
constexpr size_t PARSE_FAILED = SIZE_MAX;

struct parse_conv {
    unsigned base;
    unsigned group; // digits per limb: chunk = base ** group fits a limb
    mpl_t chunk;
    const mpl_t *pw[PARSE_MAX_POWERS]; // chunk ** (2 ** k)
    size_t pwn[PARSE_MAX_POWERS];
    size_t npw;
    limb_blocks blocks;
};

// Limbs that a number of nd digits can need: every group of digits is below
// a limb's range.
size_t parse_room(const parse_conv &pc, size_t nd) {
    return (nd + pc.group - 1) / pc.group + 1;
}

// The value of the digits text[0..nd) (no separators) into out
// (parse_room(nd) limbs) by passes that multiply by base ** group; the limbs.
size_t parse_short(const parse_conv &pc, const char *text, size_t nd, mpl_t *out) {
    size_t n = 0;
    size_t i = 0;
    size_t take = nd % pc.group != 0 ? nd % pc.group : pc.group; // then whole groups
    while (i < nd) {
        mpl_t mul = 1, acc = 0;
        for (size_t k = 0; k < take; ++k) {
            acc = acc * pc.base + text_digit_value(text[i++]);
            mul *= pc.base;
        }
        mpl_t carry = mpl_mul_1_add(out, n, mul, acc);
        if (carry != 0) {
            out[n++] = carry;
        }
        take = pc.group;
    }
    return n;
}

// The value of text[0..nd) into out (parse_room(nd) limbs), for any length:
// the high digits times chunk ** (2 ** k) plus the low group * 2 ** k
// digits, both parsed the same way. The limbs, or PARSE_FAILED when the
// blocks for it could not be had (all it took given back).
size_t parse_split(parse_conv &pc, const char *text, size_t nd, mpl_t *out) {
    if (nd <= (size_t)pc.group * MPL_PARSE_SPLIT_LIMBS) {
        return parse_short(pc, text, nd, out);
    }
    size_t k = 0;
    while (k + 1 < pc.npw && ((size_t)pc.group << (k + 2)) <= nd) {
        ++k;
    }
    size_t low = (size_t)pc.group << k;
    size_t high = nd - low;
    mpl_t *hi = blocks_take_maybe(pc.blocks, parse_room(pc, high));
    if (hi == nullptr) {
        return PARSE_FAILED;
    }
    size_t hn = parse_split(pc, text, high, hi);
    size_t ln = hn == PARSE_FAILED ? PARSE_FAILED : parse_split(pc, text + high, low, out);
    size_t pn = pc.pwn[k];
    size_t rn = hn + pn;
    mpl_t *prod = ln == PARSE_FAILED ? nullptr : blocks_take_maybe(pc.blocks, rn + mpl_mul_scratch(hn, pn));
    if (prod == nullptr) {
        blocks_give(pc.blocks); // hi
        return PARSE_FAILED;
    }
    if (hn != 0) {
        mpl_mul(prod, hi, hn, pc.pw[k], pn, prod + rn);
    } else {
        memset(prod, 0, rn * sizeof(mpl_t));
    }
    add_into_limbs(prod, rn, out, ln);
    memcpy(out, prod, rn * sizeof(mpl_t));
    blocks_give(pc.blocks);
    blocks_give(pc.blocks);
    return mpl_trim(out, rn);
}

} // namespace

size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned base) {
    if (base < 2 || base > 36) {
        mpz_set_from_int(z, 0);
        return 0;
    }
    const char *s = str;
    const char *top = str + len;
    size_t ndigits = 0;
    for (; s < top; ++s) {
        unsigned d = text_digit_value(*s);
        if (d == TEXT_SEPARATOR) {
            continue;
        }
        if (d >= base) {
            break;
        }
        ++ndigits;
    }
    parse_conv pc;
    pc.base = base;
    pc.group = 1;
    pc.chunk = base;
    while ((mpl_dbl_t)pc.chunk * base <= 0xffffffffu) {
        pc.chunk *= base;
        pc.group++;
    }
    pc.npw = 0;
    pc.blocks.n = 0;
    size_t nl = parse_room(pc, ndigits);
    mpz_need_dig_discard(z, 2 * nl);
    // The result's limbs, and the digits again without separators if there
    // are any.
    bool separated = (size_t)(s - str) != ndigits;
    size_t copy_limbs = separated ? (ndigits + sizeof(mpl_t) - 1) / sizeof(mpl_t) : 0;
    mpl_t *l = blocks_take(pc.blocks, nl + copy_limbs);
    const char *text = str;
    if (separated) {
        char *t = reinterpret_cast<char *>(l + nl);
        size_t nd = 0;
        for (const char *p = str; p < s; ++p) {
            if (*p != '_') {
                t[nd++] = *p;
            }
        }
        text = t;
    }
    size_t n = PARSE_FAILED;
    if (ndigits > (size_t)pc.group * MPL_PARSE_SPLIT_LIMBS) {
        // Powers chunk ** (2 ** k) while a split would use them, the room
        // for each twice the one before; then the split, which falls back
        // to the passes below when its blocks cannot be had.
        size_t room = 1, pw_room = 1;
        pc.npw = 1;
        while (pc.npw < PARSE_MAX_POWERS && ((size_t)pc.group << (pc.npw + 1)) <= ndigits) {
            room *= 2;
            pw_room += room;
            pc.npw++;
        }
        size_t ks = pc.npw > 1 ? mpl_mul_scratch(room / 2, room / 2) : 0;
        mpl_t *pw = blocks_take_maybe(pc.blocks, pw_room + ks);
        if (pw != nullptr) {
            mpl_t *scratch = pw + pw_room;
            pw[0] = pc.chunk;
            pc.pw[0] = pw;
            pc.pwn[0] = 1;
            room = 1;
            for (size_t k = 1; k < pc.npw; ++k) {
                mpl_t *next = pw + room;
                mpl_mul(next, pw, pc.pwn[k - 1], pw, pc.pwn[k - 1], scratch);
                pc.pwn[k] = mpl_trim(next, 2 * pc.pwn[k - 1]);
                pc.pw[k] = next;
                pw = next;
                room *= 2;
            }
            n = parse_split(pc, text, ndigits, l);
            blocks_give(pc.blocks); // the powers
        }
    }
    if (n == PARSE_FAILED) {
        n = parse_short(pc, text, ndigits, l);
    }
    mpz_set_limbs(z, l, n);
    z->neg = neg && z->len != 0;
    blocks_give(pc.blocks);
    mpz_shrink(z);
    return (size_t)(s - str);
}

void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf) {
    mpz_need_dig(z, (len + 1) / 2);
    size_t ndig = 0;
    for (size_t i = 0; i < len; ++i) {
        uint8_t b = big_endian ? buf[len - 1 - i] : buf[i];
        if ((i & 1) == 0) {
            z->dig[ndig++] = b;
        } else {
            z->dig[ndig - 1] |= (mpz_dig_t)(b << 8);
        }
    }
    z->len = ndig;
    z->neg = 0;
    mpz_trim(z);
}

// ---------------------------------------------------------------------------
// Comparison and arithmetic.
// ---------------------------------------------------------------------------

int mpz_cmp(const mpz_t *lhs, const mpz_t *rhs) {
    if (lhs->neg != rhs->neg) {
        return (int)rhs->neg - (int)lhs->neg;
    }
    int c = mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len);
    return lhs->neg ? -c : c;
}

void mpz_abs_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = 0;
}

void mpz_neg_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = dest->len != 0 && !dest->neg;
}

void mpz_not_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    if (dest->neg) {
        dest->neg = 0;
        mpz_dec_mag(dest);
    } else {
        mpz_inc_mag(dest);
        dest->neg = 1;
    }
}

void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs) {
    if (lhs->len == 0 || rhs == 0) {
        mpz_set(dest, lhs);
        return;
    }
    size_t len = lhs->len;
    size_t dshift = rhs / MPZ_DIG_SIZE;
    unsigned bshift = (unsigned)(rhs % MPZ_DIG_SIZE);
    if (dshift > SIZE_MAX / 4 - len) {
        m_malloc_fail(SIZE_MAX);
    }
    mpz_need_dig(dest, len + dshift + 1);
    const mpz_dig_t *s = lhs->dig; // read after growing: dest may be lhs
    mpz_dig_t *d = dest->dig;
    // From the top down, so that dest may be lhs.
    d[len + dshift] = (mpz_dig_t)(((mpz_dbl_dig_t)s[len - 1] << bshift) >> MPZ_DIG_SIZE);
    for (size_t i = len; i-- > 0;) {
        mpz_dbl_dig_t w = (mpz_dbl_dig_t)s[i] << bshift;
        if (i > 0) {
            w |= ((mpz_dbl_dig_t)s[i - 1] << bshift) >> MPZ_DIG_SIZE;
        }
        d[i + dshift] = (mpz_dig_t)(w & MPZ_DIGIT_MASK);
    }
    memset(d, 0, dshift * sizeof(mpz_dig_t));
    dest->len = len + dshift + 1;
    dest->neg = lhs->neg;
    mpz_trim(dest);
}

void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs) {
    if (lhs->len == 0 || rhs == 0) {
        mpz_set(dest, lhs);
        return;
    }
    size_t len = lhs->len;
    bool neg = lhs->neg;
    size_t dshift = rhs / MPZ_DIG_SIZE;
    unsigned bshift = (unsigned)(rhs % MPZ_DIG_SIZE);
    if (dshift >= len) {
        mpz_need_dig(dest, 1);
        dest->len = 0;
        dest->neg = 0;
        if (neg) {
            dest->dig[0] = 1;
            dest->len = 1;
            dest->neg = 1;
        }
        return;
    }
    // Any 1 bit shifted out of a negative value rounds it down.
    bool inexact = false;
    if (neg) {
        for (size_t i = 0; i < dshift && !inexact; ++i) {
            inexact = lhs->dig[i] != 0;
        }
        inexact = inexact || (lhs->dig[dshift] & ((1u << bshift) - 1)) != 0;
    }
    mpz_need_dig(dest, len);
    if (dest != lhs && len != 0) {
        memcpy(dest->dig, lhs->dig, len * sizeof(mpz_dig_t));
    }
    dest->len = mpn_shr(dest->dig, len, rhs);
    dest->neg = neg;
    if (inexact) {
        mpz_inc_mag(dest);
    }
    mpz_trim(dest);
}

namespace {

// dest = lhs + rhs when add, else lhs - rhs.
void mpz_add_or_sub(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, bool add) {
    bool lneg = lhs->neg, rneg = rhs->neg;
    if (!add) {
        rneg = !rneg;
    }
    bool swapped = mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len) < 0;
    const mpz_t *a = swapped ? rhs : lhs;
    const mpz_t *b = swapped ? lhs : rhs;
    bool aneg = swapped ? rneg : lneg;
    bool same = lneg == rneg;
    mpz_need_dig(dest, a->len + 1); // may move operand digits when dest is one of them
    if (same) {
        dest->len = mpn_add(dest->dig, a->dig, a->len, b->dig, b->len);
    } else {
        dest->len = mpn_sub(dest->dig, a->dig, a->len, b->dig, b->len);
    }
    dest->neg = aneg;
    mpz_trim(dest);
}

} // namespace

void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_add_or_sub(dest, lhs, rhs, true);
}

void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_add_or_sub(dest, lhs, rhs, false);
}

void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitwise(dest, lhs, rhs, bitwise_op::AND);
}

void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitwise(dest, lhs, rhs, bitwise_op::OR);
}

void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitwise(dest, lhs, rhs, bitwise_op::XOR);
}

void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    if (lhs->len == 0 || rhs->len == 0) {
        mpz_need_dig(dest, 1);
        dest->len = 0;
        dest->neg = 0;
        return;
    }
    bool neg = lhs->neg != rhs->neg;
    if (lhs->len <= 2 || rhs->len <= 2) {
        // One operand fits a limb: one pass over the other's digits.
        const mpz_t *a = lhs->len >= rhs->len ? lhs : rhs;
        const mpz_t *m = a == lhs ? rhs : lhs;
        mpl_t mul = m->dig[0] | (m->len > 1 ? (mpl_t)m->dig[1] << MPZ_DIG_SIZE : 0);
        size_t n = a->len;
        mpz_need_dig(dest, n + 2); // may move a's digits when dest is a
        mpz_dig_t *d = dest->dig;
        const mpz_dig_t *s = a->dig;
        mpl_t carry = 0;
        size_t i = 0;
        for (; i + 1 < n; i += 2) {
            mpl_dbl_t t = (mpl_dbl_t)((mpl_t)s[i] | ((mpl_t)s[i + 1] << MPZ_DIG_SIZE)) * mul + carry;
            d[i] = (mpz_dig_t)t;
            d[i + 1] = (mpz_dig_t)(t >> MPZ_DIG_SIZE);
            carry = (mpl_t)(t >> MPL_BITS);
        }
        if (i < n) {
            mpl_dbl_t t = (mpl_dbl_t)s[i] * mul + carry;
            d[i++] = (mpz_dig_t)t;
            carry = (mpl_t)(t >> MPZ_DIG_SIZE);
        }
        d[i] = (mpz_dig_t)carry;
        d[i + 1] = (mpz_dig_t)(carry >> MPZ_DIG_SIZE);
        dest->len = i + 2;
        dest->neg = neg;
        mpz_trim(dest);
        return;
    }
    size_t an = mpl_limbs_of(lhs->len), bn = mpl_limbs_of(rhs->len);
    bool square = lhs->dig == rhs->dig && lhs->len == rhs->len;
    // Room for the product first: a new array when dest is too short (dest
    // may be an operand, read below). Then operands, product and Karatsuba's
    // scratch in limbs.
    size_t need = 2 * (an + bn);
    mpz_dig_t *fresh = nullptr;
    if (dest->alloc < need) {
        KEL_ASSERT(!dest->fixed_dig && "mpz: a caller's fixed digits never grow");
        fresh = m_new(mpz_dig_t, need);
    }
    // (Without room for the scratch, by schoolbook alone.)
    size_t fixed = (square ? an : an + bn) + an + bn;
    size_t ks = mpl_mul_scratch(an, bn);
    limb_buf buf(fixed + ks, fixed);
    mpl_t *a = buf.p;
    mpl_t *b = square ? a : a + an;
    mpl_t *r = b + bn;
    mpl_pack(a, lhs->dig, lhs->len);
    if (!square) {
        mpl_pack(b, rhs->dig, rhs->len);
    }
    if (buf.n == fixed + ks) {
        mpl_mul(r, a, an, b, bn, r + an + bn);
    } else {
        mpl_mul_basecase(r, a, an, b, bn);
    }
    if (fresh != nullptr) {
        if (dest->dig != nullptr) {
            m_del(mpz_dig_t, dest->dig, dest->alloc);
        }
        dest->dig = fresh;
        dest->alloc = need;
    }
    mpz_set_limbs(dest, r, an + bn);
    dest->neg = neg;
    buf.release();
}

void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    // The exponent is looked at first, so that 0 ** 0 is 1.
    if (rhs->neg) {
        mpz_set_from_int(dest, 0);
        return;
    }
    if (rhs->len == 0) {
        mpz_set_from_int(dest, 1);
        return;
    }
    if (lhs->len == 0) {
        mpz_set_from_int(dest, 0);
        return;
    }
    bool neg = lhs->neg && (rhs->dig[0] & 1) != 0;
    if (lhs->len == 1 && lhs->dig[0] == 1) {
        mpz_set_from_int(dest, neg ? -1 : 1);
        return;
    }
    // |lhs| >= 2: the result has at most bits(lhs) * e bits, so an exponent
    // beyond 32 bits asks for more memory than there is.
    long long e_ll;
    if (!mpz_as_ll_checked(rhs, &e_ll) || e_ll > 0xffffffffll) {
        m_malloc_fail(SIZE_MAX);
    }
    uint32_t e = (uint32_t)e_ll;
    size_t bn = mpl_limbs_of(lhs->len);
    uint64_t base_bits =
        (uint64_t)MPZ_DIG_SIZE * (lhs->len - 1) + (32 - __builtin_clz(lhs->dig[lhs->len - 1]));
    uint64_t max_bits = base_bits * e;
    if (max_bits >= ((uint64_t)1 << 33)) {
        m_malloc_fail(SIZE_MAX);
    }
    size_t rn = (size_t)(max_bits / MPL_BITS) + 3; // room for the result and any partial power
    // Left to right over the exponent's bits: square, and multiply by the
    // base where the bit is set. Two result buffers take turns; a one-limb
    // base multiplies in place.
    size_t need = 2 * rn;
    mpz_dig_t *fresh = nullptr;
    if (dest->alloc < need) {
        KEL_ASSERT(!dest->fixed_dig && "mpz: a caller's fixed digits never grow");
        fresh = m_new(mpz_dig_t, need);
    }
    size_t half = rn / 2 + 1;
    size_t scratch = mpl_mul_scratch(half, half);
    size_t mscratch = mpl_mul_scratch(rn, bn);
    // (Without room for the scratch, by schoolbook alone.)
    size_t fixed = bn + 2 * rn;
    size_t ks_len = scratch > mscratch ? scratch : mscratch;
    limb_buf buf(fixed + ks_len, fixed);
    bool karatsuba = buf.n == fixed + ks_len;
    mpl_t *b = buf.p, *x = b + bn, *y = x + rn, *ks = y + rn;
    mpl_pack(b, lhs->dig, lhs->len);
    memcpy(x, b, bn * sizeof(mpl_t));
    size_t xn = bn;
    for (int bit = 30 - __builtin_clz(e); bit >= 0; --bit) {
        if (karatsuba) {
            mpl_mul(y, x, xn, x, xn, ks);
        } else {
            mpl_mul_basecase(y, x, xn, x, xn);
        }
        xn = mpl_trim(y, 2 * xn);
        mpl_t *t = x;
        x = y;
        y = t;
        if ((e >> bit) & 1) {
            if (bn == 1) {
                mpl_t carry = mpl_mul_1_add(x, xn, b[0], 0);
                if (carry != 0) {
                    x[xn++] = carry;
                }
            } else {
                if (karatsuba) {
                    mpl_mul(y, x, xn, b, bn, ks);
                } else {
                    mpl_mul_basecase(y, x, xn, b, bn);
                }
                xn = mpl_trim(y, xn + bn);
                t = x;
                x = y;
                y = t;
            }
        }
    }
    if (fresh != nullptr) {
        if (dest->dig != nullptr) {
            m_del(mpz_dig_t, dest->dig, dest->alloc);
        }
        dest->dig = fresh;
        dest->alloc = need;
    }
    mpz_set_limbs(dest, x, xn);
    dest->neg = neg;
    buf.release();
    mpz_shrink(dest);
}

void mpz_divmod_inpl(mpz_t *quo, mpz_t *rem, const mpz_t *lhs, const mpz_t *rhs) {
    KEL_ASSERT(rhs->len != 0 && "mpz: callers check for a zero divisor");
    // Work on copies when a destination is also an operand.
    mpz_t *lcopy = nullptr, *rcopy = nullptr;
    if (lhs == quo || lhs == rem) {
        lhs = lcopy = mpz_clone(lhs);
    }
    if (rhs == quo || rhs == rem) {
        rhs = rcopy = mpz_clone(rhs);
    }
    bool rem_nonzero;
    int c = mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len);
    if (c == 0) {
        if (quo != nullptr) {
            mpz_set_from_int(quo, 1);
        }
        if (rem != nullptr) {
            mpz_set_from_int(rem, 0);
        }
        rem_nonzero = false;
    } else if (c < 0) {
        if (quo != nullptr) {
            mpz_set_from_int(quo, 0);
        }
        if (rem != nullptr) {
            mpz_abs_inpl(rem, lhs);
        }
        rem_nonzero = lhs->len != 0;
    } else {
        rem_nonzero = mpn_divmod(quo, rem, lhs, rhs);
    }
    // Truncated magnitudes to floor semantics.
    if (rem != nullptr) {
        rem->neg = lhs->neg && rem->len != 0;
    }
    if (lhs->neg != rhs->neg) {
        if (quo != nullptr) {
            quo->neg = quo->len != 0;
        }
        if (rem_nonzero) {
            if (quo != nullptr) {
                mpz_inc_mag(quo);
                quo->neg = 1;
            }
            if (rem != nullptr) {
                mpz_add_inpl(rem, rem, rhs);
            }
        }
    } else if (quo != nullptr) {
        quo->neg = 0;
    }
    mpz_free(lcopy);
    mpz_free(rcopy);
}

// ---------------------------------------------------------------------------
// Conversions.
// ---------------------------------------------------------------------------

kel_int_t mpz_hash(const mpz_t *z) {
    // The low word of the magnitude (the digits above it would shift out).
    static_assert(sizeof(kel_uint_t) * 8 == 2 * MPZ_DIG_SIZE);
    kel_uint_t h = z->len == 0 ? 0 : z->dig[0];
    if (z->len >= 2) {
        h |= (kel_uint_t)z->dig[1] << MPZ_DIG_SIZE;
    }
    return (kel_int_t)(z->neg ? 0u - h : h);
}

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

bool mpz_as_ll_checked(const mpz_t *z, long long *value) {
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

bool mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, uint8_t *buf) {
    uint8_t fill = z->neg ? 0xff : 0x00;
    bool fits = as_signed || !z->neg; // an unsigned request holds no negative value
    mpz_dbl_dig_t carry = 1;
    size_t written = 0;
    for (size_t i = 0; i < z->len; ++i) {
        mpz_dbl_dig_t d = z->dig[i];
        if (z->neg) {
            d = (~d & MPZ_DIGIT_MASK) + carry; // two's complement on the fly
            carry = d >> MPZ_DIG_SIZE;
        }
        for (unsigned k = 0; k < 2; ++k, d >>= 8) {
            uint8_t b = (uint8_t)(d & 0xff);
            if (written == len) {
                fits = fits && b == fill; // beyond the buffer only sign extension may remain
                continue;
            }
            buf[big_endian ? len - 1 - written : written] = b;
            ++written;
        }
    }
    for (size_t i = written; i < len; ++i) {
        buf[big_endian ? len - 1 - i : i] = fill;
    }
    if (as_signed) {
        bool top_set = len > 0 && (buf[big_endian ? 0 : len - 1] & 0x80) != 0;
        fits = fits && top_set == (bool)z->neg;
    }
    return fits;
}

namespace {

// Numbers of more limbs than this are converted to text by splitting them
// around powers of the base; shorter ones by repeated short division.
constexpr size_t TEXT_SPLIT_LIMBS = 24;
constexpr size_t TEXT_MAX_POWERS = 24; // chunk ** (2 ** 23) is beyond any memory here

// A conversion's state.
struct text_conv {
    unsigned base;
    char base_char;
    mpl_t chunk; // the largest power of the base that fits a limb
    unsigned per_chunk; // base digits per chunk
    const mpl_t *pw[TEXT_MAX_POWERS]; // chunk ** (2 ** k), normalised (shifted left by pws[k])
    size_t pwn[TEXT_MAX_POWERS];
    unsigned pws[TEXT_MAX_POWERS];
    size_t npw;
    limb_blocks blocks;
};

void text_give(text_conv &tc) {
    blocks_give(tc.blocks);
}

mpl_t *text_take(text_conv &tc, size_t n) {
    return blocks_take(tc.blocks, n);
}

char digit_char(const text_conv &tc, unsigned d) {
    return (char)(d < 10 ? '0' + d : tc.base_char + d - 10);
}

// The magnitude x[0..xn) (destroyed) as text into out, most significant
// first; left-padded with zeros to width when width is nonzero, else without
// leading zeros (zero is "0"). The length.
size_t text_short(const text_conv &tc, mpl_t *x, size_t xn, char *out, size_t width) {
    size_t n = mpl_trim(x, xn);
    size_t nc = 0;
    do {
        mpl_t r = mpl_div_1(x, n, tc.chunk);
        n = mpl_trim(x, n);
        if (tc.base == 10) {
            for (unsigned k = 0; k < 9 && (n > 0 || r != 0 || k == 0); ++k) {
                out[nc++] = (char)('0' + r % 10);
                r /= 10;
            }
        } else {
            for (unsigned k = 0; k < tc.per_chunk && (n > 0 || r != 0 || k == 0); ++k) {
                out[nc++] = digit_char(tc, r % tc.base);
                r /= tc.base;
            }
        }
    } while (n > 0);
    while (nc < width) {
        out[nc++] = '0';
    }
    for (size_t i = 0, j = nc - 1; i < j; ++i, --j) {
        char c = out[i];
        out[i] = out[j];
        out[j] = c;
    }
    return nc;
}

// The magnitude x[0..xn) (destroyed; room for xn + 1 limbs) as text into
// out, as text_short does, for any length: x = q * pw[k] + r with pw[k] about
// the square root of x, then q's text and r's text padded to the digits of
// pw[k]. The quotient takes a block of its own while it is converted; the
// depth is about log2(xn / TEXT_SPLIT_LIMBS).
size_t text_split(text_conv &tc, mpl_t *x, size_t xn, char *out, size_t width) {
    xn = mpl_trim(x, xn);
    if (xn <= TEXT_SPLIT_LIMBS) {
        return text_short(tc, x, xn, out, width);
    }
    size_t k = 0;
    while (k + 1 < tc.npw && 2 * tc.pwn[k + 1] <= xn + 1) {
        ++k;
    }
    size_t pn = tc.pwn[k];
    size_t qn = xn - pn + 1;
    size_t low_width = (size_t)tc.per_chunk << k;
    mpl_t *q = text_take(tc, qn + 1);
    // The recursive method's scratch where it can be had, else none.
    size_t scratch_len = mpl_div_scratch(xn, pn);
    mpl_t *scratch = blocks_take_maybe(tc.blocks, scratch_len);
    mpl_div_normalised(q, x, xn, tc.pw[k], pn, tc.pws[k], scratch, scratch != nullptr ? scratch_len : 0);
    if (scratch != nullptr) {
        text_give(tc);
    }
    size_t n = text_split(tc, q, qn, out, width != 0 ? width - low_width : 0);
    text_give(tc);
    n += text_split(tc, x, pn, out + n, low_width);
    return n;
}

// The magnitude of z as text into out (without leading zeros); the length.
size_t text_of(text_conv &tc, const mpz_t *z, char *out) {
    size_t xn = mpl_limbs_of(z->len);
    if (xn <= TEXT_SPLIT_LIMBS) {
        mpl_t work[TEXT_SPLIT_LIMBS];
        mpl_pack(work, z->dig, z->len);
        return text_short(tc, work, xn, out, 0);
    }
    // Powers chunk ** (2 ** k) while one of twice the length would still be
    // used; the room for each is twice the one before.
    size_t room = 1, pw_room = 1;
    tc.npw = 1;
    while (tc.npw < TEXT_MAX_POWERS && 4 * room <= xn + 2) {
        room *= 2;
        pw_room += room;
        tc.npw++;
    }
    size_t ks = tc.npw > 1 ? mpl_mul_scratch(room / 2, room / 2) : 0;
    mpl_t *x = text_take(tc, xn + 1 + pw_room + ks);
    mpl_pack(x, z->dig, z->len);
    mpl_t *p = x + xn + 1;
    mpl_t *scratch = p + pw_room;
    p[0] = tc.chunk;
    tc.pwn[0] = 1;
    tc.pw[0] = p;
    room = 1;
    for (size_t k = 1; k < tc.npw; ++k) {
        mpl_t *next = p + room;
        mpl_mul(next, p, tc.pwn[k - 1], p, tc.pwn[k - 1], scratch);
        tc.pwn[k] = mpl_trim(next, 2 * tc.pwn[k - 1]);
        tc.pw[k] = next;
        mpl_normalise(p, tc.pwn[k - 1], &tc.pws[k - 1]); // no longer squared
        p = next;
        room *= 2;
    }
    mpl_normalise(p, tc.pwn[tc.npw - 1], &tc.pws[tc.npw - 1]);
    size_t n = text_split(tc, x, xn, out, 0);
    text_give(tc);
    return n;
}

} // namespace

size_t mpz_as_str_inpl(
    const mpz_t *z, unsigned base, const char *prefix, char base_char, char comma, char *str) {
    if (base < 2 || base > 36) {
        str[0] = '\0';
        return 0;
    }
    text_conv tc;
    tc.base = base;
    tc.base_char = base_char;
    tc.chunk = base;
    tc.per_chunk = 1;
    tc.npw = 0;
    tc.blocks.n = 0;
    while ((mpl_dbl_t)tc.chunk * base <= 0xffffffffu) {
        tc.chunk *= base;
        tc.per_chunk++;
    }
    size_t n = 0;
    if (z->neg) {
        str[n++] = '-';
    }
    if (prefix != nullptr) {
        size_t plen = strlen(prefix);
        memcpy(str + n, prefix, plen);
        n += plen;
    }
    // The digits first into a buffer of their own when commas are to be
    // inserted, else straight into str.
    unsigned log2_base = 31 - (unsigned)__builtin_clz(base);
    size_t max_digits = (z->len * MPZ_DIG_SIZE + log2_base - 1) / log2_base + 1;
    char small_text[4 * MPZ_DIG_SIZE + 2];
    char *text = str + n;
    if (comma != 0) {
        text = max_digits <= sizeof(small_text) ? small_text : m_new(char, max_digits);
    }
    size_t ndig = text_of(tc, z, text);
    if (comma != 0) {
        unsigned group = base == 10 ? 3 : 4;
        for (size_t i = 0; i < ndig; ++i) {
            if (i != 0 && (ndig - i) % group == 0) {
                str[n++] = comma;
            }
            str[n++] = text[i];
        }
        if (text != small_text) {
            m_del(char, text, max_digits);
        }
    } else {
        n += ndig;
    }
    str[n] = '\0';
    return n;
}
