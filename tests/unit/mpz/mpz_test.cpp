// The multi-precision library on its own: tables of cases written as decimal
// or hexadecimal text (values from python3), and identities checked over
// pseudo-random operands of many lengths, which reach the corner cases of
// long division.
#include <cstdint>
#include <cstring>
#include <string>

#include "py/mpz.h"
#include "tests/support/kel_test_fixture.h"

namespace mpztest {
namespace {

using MpzTest = kel_test::VmTestOf<{.heap_bytes = 256 * 1024, .stack_limit = 0, .start_runtime = false}>;

// A number from text such as "-0x1f" or "123" (the record lives on the heap).
mpz_t *num(const char *text) {
    // The record is never released by hand, so num() can be nested straight into an operation's
    // arguments.
    mpz_t *z = m_new(mpz_t, 1);
    mpz_init_zero(z);
    // The sign and the 0x prefix are taken off here because mpz_set_from_str gets them as
    // arguments: "-0x1f" is passed on as "1f" with neg true and base 16.
    bool neg = *text == '-';
    if (neg) {
        ++text;
    }
    unsigned base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    size_t len = strlen(text);
    // The return value is the number of characters consumed, so a stray character in a table entry
    // is reported here instead of quietly giving a shorter number.
    EXPECT_EQ(mpz_set_from_str(z, text, len, neg, base), len) << text;
    return z;
}

std::string text(const mpz_t *z, unsigned base = 10, const char *prefix = nullptr, char comma = 0) {
    // The size of buf is not passed on, so the caller must keep the text, with sign, prefix,
    // separators and terminator, within 1024 bytes.
    char buf[1024];
    size_t n = mpz_as_str_inpl(z, base, prefix, 'a', comma, buf);
    EXPECT_EQ(strlen(buf), n);
    return std::string(buf, n);
}

// The invariants of a number: the top digit is nonzero and zero is not negative.
void expect_normal(const mpz_t *z) {
    // Zero has no digits at all, so there is no top digit to index; a zero stored as a single 0
    // digit fails the other branch.
    if (z->len == 0) {
        EXPECT_EQ(z->neg, 0u) << "negative zero";
    } else {
        EXPECT_NE(z->dig[z->len - 1], 0) << "top digit zero";
    }
}

using binop = void (*)(mpz_t *, const mpz_t *, const mpz_t *);

// The operands go through num() and may be hexadecimal, but expect is compared as a string with
// text(), so it must be plain decimal without leading zeros.
struct bin_case {
    const char *op;
    const char *a;
    const char *b;
    const char *expect;
};

// The first character selects the function, and the second matters only to tell "**" from "*".
// Whatever is not listed ends up as xor, so a new operator needs its own case.
binop op_fun(const char *op) {
    switch (op[0]) {
        case '+':
            return mpz_add_inpl;
        case '-':
            return mpz_sub_inpl;
        case '*':
            return op[1] == '*' ? mpz_pow_inpl : mpz_mul_inpl;
        case '&':
            return mpz_and_inpl;
        case '|':
            return mpz_or_inpl;
        default:
            return mpz_xor_inpl;
    }
}

TEST_F(MpzTest, BinaryOperationsMatchPython) {
    // The bitwise rows treat a negative number as two's complement with endless sign bits. -32768
    // has all bits from 15 up set and -32769 has bit 15 clear, so their "&" keeps bits 16 and up,
    // which is -65536. That magnitude needs two 16-bit digits although each operand fits in one.
    const bin_case cases[] = {
        {"+", "-5", "5", "0"},
        {"-", "123456789012345678901234567890", "123456789012345678901234567890", "0"},
        {"+", "18446744073709551615", "1", "18446744073709551616"},
        {"-", "18446744073709551616", "1", "18446744073709551615"},
        {"-", "1", "18446744073709551616", "-18446744073709551615"},
        {"+", "-18446744073709551616", "1", "-18446744073709551615"},
        {"-", "-3", "-18446744073709551616", "18446744073709551613"},
        {"*", "18446744073709551615", "18446744073709551615", "340282366920938463426481119284349108225"},
        {"*", "-4294967296", "4294967296", "-18446744073709551616"},
        {"*", "-4294967296", "-4294967296", "18446744073709551616"},
        {"*", "0", "-4294967296", "0"},
        {"**", "2", "100", "1267650600228229401496703205376"},
        {"**", "-3", "41", "-36472996377170786403"},
        {"**", "0", "0", "1"},
        {"**", "0", "5", "0"},
        {"**", "12345678901234567890", "0", "1"},
        {"**", "-1", "1000001", "-1"},
        {"&", "-1", "255", "255"},
        {"|", "-1099511627776", "1", "-1099511627775"},
        {"^", "-1", "-1", "0"},
        {"&", "-32768", "-32769", "-65536"},
        {"&", "-18446744073709551616", "18446744073709551617", "18446744073709551616"},
        {"|", "-18446744073709551616", "-4294967297", "-4294967297"},
        {"^", "-1267650600228229401496703205376", "1267650600228229401496703205375", "-1"},
        {"^", "-1267650600228229401496703205376", "-1", "1267650600228229401496703205375"},
        {"&", "1267650600228229401496703205375", "-65536", "1267650600228229401496703139840"},
    };
    for (const auto &c : cases) {
        mpz_t r;
        mpz_init_zero(&r);
        op_fun(c.op)(&r, num(c.a), num(c.b));
        EXPECT_EQ(text(&r), c.expect) << c.a << " " << c.op << " " << c.b;
        expect_normal(&r);
        mpz_deinit(&r);
    }
}

TEST_F(MpzTest, DestinationMayBeAnOperand) {
    const bin_case cases[] = {
        {"+", "65535", "65535", "131070"},
        {"-", "65536", "65536", "0"},
        {"*", "-18446744073709551617", "-18446744073709551617", "340282366920938463500268095579187314689"},
        {"**", "7", "7", "823543"},
        {"&", "-65537", "-65537", "-65537"},
        {"^", "18446744073709551617", "18446744073709551617", "0"},
    };
    for (const auto &c : cases) {
        mpz_t *a = num(c.a);
        // One record is both operands and the destination, so an operation that overwrote digits
        // it had yet to read would give a wrong result. 65535 + 65535 also grows from one digit to
        // two while the number is still being read.
        op_fun(c.op)(a, a, a);
        EXPECT_EQ(text(a), c.expect) << c.a << " " << c.op << " itself";
        expect_normal(a);
    }
    // The three steps work in place on the result before: -2**80 >> 17 is -2**63, << 33 makes it
    // -2**96, and ~x = -x - 1 gives 2**96 - 1, which is one digit shorter.
    mpz_t *a = num("-1208925819614629174706176"); // -2**80
    mpz_shr_inpl(a, a, 17);
    EXPECT_EQ(text(a), "-9223372036854775808");
    mpz_shl_inpl(a, a, 33);
    EXPECT_EQ(text(a), "-79228162514264337593543950336");
    mpz_not_inpl(a, a);
    EXPECT_EQ(text(a), "79228162514264337593543950335");
}

// All four fields are read by num() and the results compared as numbers, so quo and rem may be
// hexadecimal too, unlike the expect field of bin_case.
struct div_case {
    const char *a;
    const char *b;
    const char *quo;
    const char *rem;
};

TEST_F(MpzTest, DivisionFloorsWithTheDivisorsSign) {
    // The quotient rounds down, not toward zero: -7 / 2 is -3.5, so the quotient is -4 and the
    // remainder -7 - (-4 * 2) = 1. The correction is needed even when the dividend is the shorter
    // number: -3 // 2**64 is -1 with remainder 2**64 - 3. An exact division such as -8 // 2 must
    // not be corrected.
    const div_case cases[] = {
        {"-7", "2", "-4", "1"},
        {"7", "-2", "-4", "-1"},
        {"-8", "2", "-4", "0"},
        {"-7", "-2", "3", "-1"},
        {"5", "5", "1", "0"},
        {"-5", "5", "-1", "0"},
        {"3", "18446744073709551616", "0", "3"},
        {"-3", "18446744073709551616", "-1", "18446744073709551613"},
        {"3", "-18446744073709551616", "-1", "-18446744073709551613"},
        {"1099511627776", "7", "157073089682", "2"},
        {"-1180591620717411303424", "3486784401", "-338590370079", "2863034255"},
        {"1361129467683753853853498429727072857425", "36893488147419103235", "36893488147419103229", "11610"},
        // The top remainder digits equal the divisor's: the estimate starts at 0xffff+.
        {"340282366920938463463374607431768211455", "18446744073709551615", "18446744073709551617", "0"},
        {"0x7fffffff800000000000", "0x800000000001", "0xfffffffe", "0x7fff00000002"},
        {"0x1000000000000000000000000", "0x10001", "0xffff0000ffff0000ffff", "0x1"},
    };
    for (const auto &c : cases) {
        mpz_t q, r;
        mpz_init_zero(&q);
        mpz_init_zero(&r);
        mpz_divmod_inpl(&q, &r, num(c.a), num(c.b));
        mpz_t *eq = num(c.quo), *er = num(c.rem);
        EXPECT_EQ(mpz_cmp(&q, eq), 0) << c.a << " // " << c.b << " gave " << text(&q);
        EXPECT_EQ(mpz_cmp(&r, er), 0) << c.a << " % " << c.b << " gave " << text(&r);
        expect_normal(&q);
        expect_normal(&r);
    }
}

struct shift_case {
    const char *a;
    size_t n;
    bool left;
    const char *expect;
};

TEST_F(MpzTest, ShiftsRoundTowardMinusInfinity) {
    // When a set bit is shifted out of a negative number, the magnitude must go up by one: for -5
    // >> 1, 5 >> 1 is 2 and the result is -3. That step can carry into a new digit: -(2**64 - 1)
    // >> 16 leaves 2**48 - 1, which becomes 2**48. A shift beyond the number's length ends at 0
    // or, for a negative value, at -1.
    const shift_case cases[] = {
        {"-5", 1, false, "-3"},
        {"-4", 2, false, "-1"},
        {"-1", 100, false, "-1"},
        {"-4", 1, false, "-2"},
        {"-18446744073709551616", 64, false, "-1"},
        {"-18446744073709551617", 64, false, "-2"},
        {"-18446744073709551616", 16, false, "-281474976710656"},
        {"-18446744073709551615", 16, false, "-281474976710656"},
        {"18446744073709551615", 65, false, "0"},
        {"18446744073709551615", 63, false, "1"},
        {"1", 100, true, "1267650600228229401496703205376"},
        {"-65535", 17, true, "-8589803520"},
        {"0", 1000, true, "0"},
        {"12345", 0, true, "12345"},
        {"12345", 0, false, "12345"},
    };
    for (const auto &c : cases) {
        mpz_t r;
        mpz_init_zero(&r);
        (c.left ? mpz_shl_inpl : mpz_shr_inpl)(&r, num(c.a), c.n);
        EXPECT_EQ(text(&r), c.expect) << c.a << (c.left ? " << " : " >> ") << c.n;
        expect_normal(&r);
    }
}

TEST_F(MpzTest, NotNegAbsAndCompare) {
    // The rows change sign and length together: ~65535 grows to the two digits of 65536, ~-65536
    // shrinks back to one, and ~-1 must be a zero without digits or sign.
    struct {
        const char *a;
        const char *inv;
    } nots[] = {{"0", "-1"}, {"-1", "0"}, {"-1099511627776", "1099511627775"}, {"65535", "-65536"},
        {"-65536", "65535"}};
    for (const auto &c : nots) {
        mpz_t r;
        mpz_init_zero(&r);
        mpz_not_inpl(&r, num(c.a));
        EXPECT_EQ(text(&r), c.inv) << "~" << c.a;
        expect_normal(&r);
        // r still holds the previous result, so each operation has to replace digits, length and
        // sign. Negating "0" must not leave a negative zero.
        mpz_neg_inpl(&r, num(c.a));
        expect_normal(&r);
        mpz_abs_inpl(&r, num(c.a));
        EXPECT_EQ(r.neg, 0u);
    }
    // The list must stay in ascending order, because the expected result of a comparison is worked
    // out from the two indices alone.
    const char *ordered[] = {"-18446744073709551617", "-18446744073709551616", "-65536", "-1", "0", "1",
        "65535", "65536", "18446744073709551616"};
    size_t n = sizeof(ordered) / sizeof(ordered[0]);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            int c = mpz_cmp(num(ordered[i]), num(ordered[j]));
            // Both sides are reduced to -1, 0 or 1, so mpz_cmp may return any value of the right
            // sign. For i == j the operands are two separate records, which makes equality depend
            // on their contents.
            EXPECT_EQ((c > 0) - (c < 0), (i > j) - (i < j)) << ordered[i] << " vs " << ordered[j];
        }
    }
}

TEST_F(MpzTest, TextInAndOut) {
    EXPECT_EQ(text(num("18446744073709551616"), 16, "0x"), "0x10000000000000000");
    // Separators fall every three digits for ',' in base 10 and every four for '_' in base 16.
    // 123456 and 0xffffffff fill their leading group exactly, so no separator may appear right
    // after the sign or prefix.
    EXPECT_EQ(text(num("1234567"), 10, nullptr, ','), "1,234,567");
    EXPECT_EQ(text(num("123456"), 10, nullptr, ','), "123,456");
    EXPECT_EQ(text(num("-0xffffffff"), 16, "0x", '_'), "-0xffff_ffff");
    EXPECT_EQ(text(num("0"), 2, "0b"), "0b0");
    EXPECT_EQ(
        text(num("-1267650600228229401496703205376"), 8, "0o"), "-0o2000000000000000000000000000000000");
    // 1295 is 35 * 36 + 35, the largest two-digit value in base 36.
    EXPECT_EQ(text(num("1295"), 36), "zz");
    mpz_t z;
    mpz_init_zero(&z);
    const char *s = "1_000_000_000_000_000_000_000x";
    // Underscores are skipped but counted as consumed, and parsing stops at the x, so the count is
    // one less than the length. The sign comes from the flag alone.
    EXPECT_EQ(mpz_set_from_str(&z, s, strlen(s), true, 10), strlen(s) - 1);
    EXPECT_EQ(text(&z), "-1000000000000000000000");
    // Upper and lower case letters have the same value: the result is 36**5 - 36 + 9 = 60466149.
    EXPECT_EQ(mpz_set_from_str(&z, "ZZzz9", 5, false, 36), 5u);
    EXPECT_EQ(text(&z), "60466149");
    EXPECT_EQ(mpz_set_from_str(&z, "12a", 3, false, 10), 2u);
    // A '-' is not a digit to the parser, so nothing is consumed. The 12 left by the call before
    // must be cleared, and the true sign flag must not produce a negative zero.
    EXPECT_EQ(mpz_set_from_str(&z, "-0", 2, true, 10), 0u);
    EXPECT_EQ(z.len, 0u);
    EXPECT_EQ(z.neg, 0u);
}

TEST_F(MpzTest, MachineWordsAndFloats) {
    kel_int_t v = 0;
    EXPECT_TRUE(mpz_as_int_checked(num("2147483647"), &v));
    EXPECT_EQ(v, 2147483647);
    EXPECT_TRUE(mpz_as_int_checked(num("-2147483647"), &v));
    EXPECT_EQ(v, -2147483647);
    EXPECT_FALSE(mpz_as_int_checked(num("2147483648"), &v));
    EXPECT_FALSE(mpz_as_int_checked(num("-18446744073709551616"), &v));
    // The hash is the low word of the magnitude, negated for a negative value.
    struct {
        const char *text;
        kel_int_t hash;
    } hashes[] = {{"0", 0}, {"-5", -5}, {"65535", 65535}, {"1073741824", 1073741824}, {"4294967297", 1},
        {"-340282366920938463463374607431768211457", -1}, {"123456789012345678901234567890", 1312754386},
        {"-98765432109876543210987654321", 507048783}};
    for (const auto &c : hashes) {
        EXPECT_EQ(mpz_hash(num(c.text)), c.hash) << c.text;
    }
    EXPECT_EQ(mpz_as_float(num("1267650600228229401496703205376")), 1267650600228229401496703205376.0f);
    // 2**24 + 1 does not fit the 24-bit significand of a float and lies halfway between two
    // neighbours; the expected one is 2**24.
    EXPECT_EQ(mpz_as_float(num("-16777217")), -16777216.0f);
    // The fraction is dropped toward zero, so -2.5 gives -2, unlike the downward rounding of
    // shifts and division. -1e20f expects the exact value of the nearest float, not a round power
    // of ten.
    struct {
        float f;
        const char *expect;
    } floats[] = {{1e10f, "10000000000"}, {-2.5f, "-2"}, {0.75f, "0"}, {1.5f, "1"},
        {-1e20f, "-100000002004087734272"}, {16777216.0f, "16777216"}};
    for (const auto &c : floats) {
        mpz_t z;
        mpz_init_zero(&z);
        mpz_set_from_float(&z, c.f);
        EXPECT_EQ(text(&z), c.expect) << c.f;
        expect_normal(&z);
    }
    mpz_t z;
    mpz_init_zero(&z);
    // The minimum is written as a subtraction because 9223372036854775808 does not fit a signed
    // long long. Its magnitude does not fit one either, so it has to be formed as an unsigned
    // value.
    mpz_set_from_ll(&z, -9223372036854775807ll - 1, true);
    EXPECT_EQ(text(&z), "-9223372036854775808");
    // With the last argument false the same bits are read as unsigned, so -1 becomes 2**64 - 1 and
    // the earlier negative sign must go.
    mpz_set_from_ll(&z, -1, false);
    EXPECT_EQ(text(&z), "18446744073709551615");
}

TEST_F(MpzTest, Bytes) {
    uint8_t buf[8];
    // The two flags select big-endian order and two's complement, and the result tells whether the
    // value fits the given length. -1 is extended with 0xff over all three bytes.
    EXPECT_TRUE(mpz_as_bytes(num("-1"), true, true, 3, buf));
    EXPECT_EQ(memcmp(buf, "\xff\xff\xff", 3), 0);
    EXPECT_FALSE(mpz_as_bytes(num("65536"), true, false, 2, buf));
    EXPECT_TRUE(mpz_as_bytes(num("65535"), true, false, 2, buf));
    // Two signed bytes hold -32768 to 32767, so 32768 is refused here though the unsigned call
    // above accepts 65535.
    EXPECT_FALSE(mpz_as_bytes(num("32768"), true, true, 2, buf));
    EXPECT_TRUE(mpz_as_bytes(num("-32768"), false, true, 2, buf));
    EXPECT_EQ(memcmp(buf, "\x00\x80", 2), 0);
    EXPECT_FALSE(mpz_as_bytes(num("-32769"), false, true, 2, buf));
    // Five significant bytes go into seven, and in little-endian order the zero padding comes
    // last.
    EXPECT_TRUE(mpz_as_bytes(num("0x0102030405"), false, false, 7, buf));
    EXPECT_EQ(memcmp(buf, "\x05\x04\x03\x02\x01\x00\x00", 7), 0);
    mpz_t z;
    mpz_init_zero(&z);
    // Input bytes are read as unsigned, so eight 0xff bytes are 2**64 - 1 and not -1.
    mpz_set_from_bytes(&z, true, 8, (const uint8_t *)"\xff\xff\xff\xff\xff\xff\xff\xff");
    EXPECT_EQ(text(&z), "18446744073709551615");
    mpz_set_from_bytes(&z, false, 2, (const uint8_t *)"\x01\x00");
    EXPECT_EQ(text(&z), "1");
    // The two leading zero bytes must not count toward the length, and five bytes do not fill a
    // whole number of 16-bit digits.
    mpz_set_from_bytes(&z, true, 5, (const uint8_t *)"\x00\x00\x01\x00\x00");
    EXPECT_EQ(text(&z), "65536");
    expect_normal(&z);
}

TEST_F(MpzTest, FixedViewsOfSmallValues) {
    // Two 16-bit digits hold the magnitudes used here. The view keeps its digits in this array, so
    // dig must outlive v.
    mpz_dig_t dig[2];
    mpz_t v;
    for (kel_int_t x : {0, 1, -1, 65535, 65536, -1073741824, 2147483647}) {
        mpz_init_fixed_from_int(&v, dig, 2, x);
        kel_int_t back = 0;
        EXPECT_TRUE(mpz_as_int_checked(&v, &back));
        EXPECT_EQ(back, x);
        expect_normal(&v);
    }
    // A fixed operand is only read: the result lands in a heap number.
    mpz_init_fixed_from_int(&v, dig, 2, -3);
    mpz_t r;
    mpz_init_zero(&r);
    mpz_mul_inpl(&r, num("18446744073709551616"), &v);
    EXPECT_EQ(text(&r), "-55340232221128654848");
    // -3 is stored as the magnitude 3 with a separate sign, so an unchanged 3 shows that the
    // multiplication left its operand alone.
    EXPECT_EQ(dig[0], 3);
}

// A deterministic generator of operands of many lengths and digit patterns.
struct rng_t {
    // The fixed seed gives the same operands on each run, so a failing iteration can be repeated.
    uint32_t s = 12345;
    uint32_t next() {
        s = s * 1103515245u + 12345u;
        // The low bits of a generator with a power-of-two modulus repeat after short periods, and
        // callers use % and & 1, so the lowest eight are dropped.
        return s >> 8;
    }
    mpz_t *operand() {
        mpz_t *z = m_new(mpz_t, 1);
        mpz_init_zero(z);
        size_t len = next() % 9;
        mpz_set_from_int(z, 0);
        mpz_dig_t digs[9];
        for (size_t i = 0; i < len; ++i) {
            uint32_t kind = next() % 4;
            // About a quarter of the digits are 0xffff and a quarter 0, which makes long carries
            // and borrows far more common than with evenly spread digits.
            digs[i] = kind == 0 ? 0xffff : kind == 1 ? 0 : (mpz_dig_t)next();
        }
        // The array is passed as little-endian bytes, which matches its layout in memory on a
        // little-endian host. Top digits may be 0, so the number can come out shorter than len.
        mpz_set_from_bytes(z, false, 2 * len, (const uint8_t *)digs);
        // The sign is set last, once it is known whether any nonzero digit remains, since a zero
        // must not be negative.
        z->neg = z->len != 0 && (next() & 1);
        return z;
    }
};

TEST_F(MpzTest, IdentitiesHoldOverManyOperands) {
    rng_t rng;
    for (int iter = 0; iter < 600; ++iter) {
        mpz_t *a = rng.operand(), *b = rng.operand();
        mpz_t q, r, t, u;
        mpz_init_zero(&q);
        mpz_init_zero(&r);
        mpz_init_zero(&t);
        mpz_init_zero(&u);
        std::string at = text(a), bt = text(b);
        if (b->len != 0) {
            // a == (a // b) * b + a % b, with 0 <= |a % b| < |b| and a % b of b's sign.
            mpz_divmod_inpl(&q, &r, a, b);
            expect_normal(&q);
            expect_normal(&r);
            mpz_mul_inpl(&t, &q, b);
            mpz_add_inpl(&t, &t, &r);
            EXPECT_EQ(mpz_cmp(&t, a), 0) << at << " divmod " << bt;
            // mpn_cmp compares digits without signs, as the bound is on magnitudes: for 7 % -2 the
            // remainder -1 is not below -2 as a signed number.
            EXPECT_LT(mpn_cmp(r.dig, r.len, b->dig, b->len), 0) << at << " % " << bt;
            EXPECT_TRUE(r.len == 0 || r.neg == b->neg) << at << " % " << bt;
            // (a * b) // b == a exactly.
            mpz_mul_inpl(&t, a, b);
            mpz_divmod_inpl(&q, &r, &t, b);
            EXPECT_EQ(mpz_cmp(&q, a), 0) << at << " * " << bt << " // " << bt;
            EXPECT_EQ(r.len, 0u);
        }
        // (a & b) + (a | b) == a + b and (a ^ b) == (a | b) - (a & b).
        mpz_and_inpl(&t, a, b);
        mpz_or_inpl(&u, a, b);
        expect_normal(&t);
        expect_normal(&u);
        // A bit set in both operands counts twice in the sum and once in each of & and |: for 6
        // and 3, 2 + 7 = 9, and 7 - 2 = 5 is their xor.
        mpz_add_inpl(&q, &t, &u);
        mpz_add_inpl(&r, a, b);
        EXPECT_EQ(mpz_cmp(&q, &r), 0) << at << " &| " << bt;
        mpz_sub_inpl(&q, &u, &t);
        mpz_xor_inpl(&r, a, b);
        EXPECT_EQ(mpz_cmp(&q, &r), 0) << at << " ^ " << bt;
        // (a << n) >> n == a, and a >> n == a // 2**n.
        size_t n = rng.next() % 70;
        // n runs from 0 to 69, so shifts cover no move, whole digits, part of a digit and both
        // together, such as 69 = 4 * 16 + 5.
        mpz_shl_inpl(&t, a, n);
        mpz_shr_inpl(&u, &t, n);
        EXPECT_EQ(mpz_cmp(&u, a), 0) << at << " << " << n << " >> " << n;
        mpz_t *one = num("1"), *p2 = num("0");
        mpz_shl_inpl(p2, one, n);
        // p2 is 2**n, and the floored quotient must match the shift for negative numbers too: -5
        // with n = 1 gives -3 both ways.
        mpz_divmod_inpl(&q, &r, a, p2);
        mpz_shr_inpl(&u, a, n);
        EXPECT_EQ(mpz_cmp(&u, &q), 0) << at << " >> " << n;
        // a - b + b == a.
        mpz_sub_inpl(&t, a, b);
        mpz_add_inpl(&t, &t, b);
        EXPECT_EQ(mpz_cmp(&t, a), 0) << at << " - " << bt << " + " << bt;
        // The round's numbers are not released by hand, so collecting here keeps 600 rounds within
        // the 256 KiB heap.
        gc_collect();
    }
}

} // namespace
} // namespace mpztest
