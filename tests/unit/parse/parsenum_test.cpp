// Integer and decimal number parsing: bases and prefixes, separators, white
// space, small/big results, and the texts that must be rejected.

#include <cmath>
#include <string>
#include <vector>

#include "tests/unit/lexer/front_end_fixture.h"
#include "py/parsenum.h"

namespace {

using fetest::FrontEndTest;
using fetest::Raised;
using fetest::run_protected;

class ParseNumTest : public FrontEndTest {
  public:
    // repr of the parsed integer, or the exception's type.
    std::string integer(const char *text, int base) {
        kel_obj_t o = KEL_OBJ_NULL;
        Raised r = run_protected([&] { o = kel_parse_num_integer(text, strlen(text), base, nullptr); });
        if (!r.type.empty()) {
            return r.type;
        }
        return std::string(KEL_OBJ_IS_SMALL_INT(o) ? "" : "big:") + kel_test::print_as(o, PRINT_REPR);
    }
    kel_obj_t decimal(const char *text, std::string *error) {
        kel_obj_t o = KEL_OBJ_NULL;
        Raised r =
            run_protected([&] { o = kel_parse_num_decimal(text, strlen(text), false, false, nullptr); });
        *error = r.type;
        return o;
    }
};

TEST_F(ParseNumTest, Integers) {
    struct Case {
        const char *text;
        int base;
        const char *expected;
    };
    const std::vector<Case> cases = {
        {"12", 10, "12"},
        {" \t-12 \n", 10, "-12"},
        {"+0x1F", 0, "31"},
        {"0b101", 0, "5"},
        {"0O17", 0, "15"},
        {"0x1f", 16, "31"},
        {"0b1", 16, "177"},
        {"z", 36, "35"},
        {"1_000", 0, "1000"},
        {"00", 0, "0"},
        {"0_0", 0, "0"},
        {"1073741823", 10, "1073741823"},
        {"-1073741824", 10, "-1073741824"},
        {"1073741824", 10, "big:1073741824"},
        {"4294967296", 10, "big:4294967296"},
        {"99999999999999999999", 0, "big:99999999999999999999"},
        {"-0xffffffffffffffff", 0, "big:-18446744073709551615"},
        {"01", 0, "ValueError"},
        {"", 10, "ValueError"},
        {"-", 10, "ValueError"},
        {"0x", 0, "ValueError"},
        {"12a", 10, "ValueError"},
        {"1 2", 10, "ValueError"},
        {"8", 8, "ValueError"},
        {"1", 1, "ValueError"},
        {"1", 37, "ValueError"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(integer(c.text, c.base), c.expected) << c.text << " base " << c.base;
    }
}

TEST_F(ParseNumTest, Decimals) {
    struct Case {
        const char *text;
        float expected;
    };
    const std::vector<Case> cases = {
        {"1.5", 1.5f},
        {"  -2.5e3 ", -2500.0f},
        {".5", 0.5f},
        {"5.", 5.0f},
        {"0.125", 0.125f},
        {"1_000.5", 1000.5f},
        {"1E2", 100.0f},
        {"000001.25", 1.25f},
        {"100", 100.0f},
        {"1e400", INFINITY},
        {"1e-400", 0.0f},
        {"inf", INFINITY},
        {"-Infinity", -INFINITY},
        {"+INF", INFINITY},
    };
    for (const Case &c : cases) {
        std::string err;
        kel_obj_t o = decimal(c.text, &err);
        ASSERT_EQ(err, "") << c.text;
        EXPECT_EQ(o, kel_obj_new_float(c.expected)) << c.text << " gave " << kel_obj_float_get(o);
    }
    std::string err;
    EXPECT_TRUE(std::isnan(kel_obj_float_get(decimal("nan", &err))));
    for (const char *bad : {"1e", "1e+", "abc", "", "1.5x", ".", "-", "in", "1..2", "e5"}) {
        decimal(bad, &err);
        EXPECT_EQ(err, "ValueError") << bad;
    }
}

// Short decimals (up to 24 bits of digits, exponent within ten) give the
// nearest float, ties to even; checked against exact long double arithmetic
// (64-bit mantissa: every product and quotient here is exact). Also the
// neighbours that take the exact path (longer mantissas, larger exponents).
TEST_F(ParseNumTest, DecimalsRoundToNearest) {
    auto check = [](uint32_t m, int e) {
        char text[40];
        snprintf(text, sizeof(text), "%ue%d", (unsigned)m, e);
        float r = -1.0f;
        ASSERT_EQ(kel_parse_float_internal(text, strlen(text), &r), text + strlen(text)) << text;
        long double p10 = 1.0L;
        for (int i = 0; i < (e < 0 ? -e : e); ++i) {
            p10 *= 10.0L;
        }
        // Compare value m * 10^e with r and its neighbours, scaled to integers.
        long double num = e >= 0 ? (long double)m * p10 : (long double)m;
        long double scale = e >= 0 ? 1.0L : p10;
        long double err = fabsl(num - (long double)r * scale);
        long double up = fabsl(num - (long double)nextafterf(r, INFINITY) * scale);
        long double down = fabsl(num - (long double)nextafterf(r, 0.0f) * scale);
        EXPECT_LE(err, up) << text;
        EXPECT_LE(err, down) << text;
        if (err == up || (r != 0.0f && err == down)) {
            EXPECT_EQ(__builtin_bit_cast(uint32_t, r) & 1u, 0u) << text << " tie not to even";
        }
    };
    uint32_t seed = 777;
    for (int i = 0; i < 4000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        int bits = 1 + (int)(seed >> 27) % 26; // up to 26 bits: some past the quick path
        uint32_t m = (seed >> 3) & ((1u << bits) - 1u);
        int e = (int)((seed >> 9) % 27) - 13;
        check(m == 0 ? 1 : m, e);
    }
    // Ties: odd multiples of half a unit at 2^24 and beyond, and exact powers.
    for (uint32_t m : {16777215u, 16777216u, 16777217u, 16777219u, 33554433u, 1u, 9765625u}) {
        for (int e = -10; e <= 10; ++e) {
            check(m, e);
        }
    }
}

TEST_F(ParseNumTest, InternalParserReportsWhereItStopped) {
    float v = 0;
    const char *s = "12.5e1x";
    EXPECT_EQ(kel_parse_float_internal(s, strlen(s), &v), s + 6);
    EXPECT_EQ(v, 125.0f);
    EXPECT_EQ(kel_parse_float_internal("1e+", 3, &v), nullptr);
    const char *none = "x";
    EXPECT_EQ(kel_parse_float_internal(none, 1, &v), none);
    EXPECT_EQ(kel_decimal_exp(-3, 125.0f), 0.125f);
    EXPECT_EQ(kel_decimal_exp(0, 3.0f), 3.0f);
}

} // namespace
