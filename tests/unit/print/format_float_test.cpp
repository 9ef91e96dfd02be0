// The float formatter: e, f and g layouts, repr mode with round trips through
// the number parser, and the printer's suffix and padding flags.
#include <cmath>
#include <limits>

#include "py/formatfloat.h"
#include "py/parsenum.h"
#include "tests/support/kel_test_fixture.h"

namespace {

using kel_test::capture_t;

// Expected texts are checked along two paths: this helper calls the formatter on a plain buffer,
// while repr and the padding test go through the printer and a capture. Tests of reading back pass
// their input through stored first, because only values that survive the trip through an object
// can be promised to return unchanged. The length check ties the returned count to the terminating
// NUL, so a text with no terminator or with a NUL inside it fails. A sign of 0 asks for no mark on
// positive numbers.
std::string format(float x, char fmt, int prec, char sign = 0) {
    char buf[KEL_FORMAT_FLOAT_BUF];
    int n = kel_format_float(buf, sizeof(buf), fmt, prec, x, sign);
    EXPECT_EQ((size_t)n, strlen(buf));
    return std::string(buf, (size_t)n);
}

// repr and str of a float: general layout in repr mode with the dot-zero suffix.
std::string repr(float x) {
    // Width 0 means no padding, so the capture holds just the digits and the suffix.
    capture_t cap;
    kel_print_float(&cap.print, x, 'g', PRINT_FLAG_DOT_ZERO, ' ', 0, KEL_FLOAT_REPR_PREC);
    return cap.str();
}

// The value an object word would hold for x (two low mantissa bits refilled).
float stored(float x) {
    // Making the object and reading it back gives the float that a program would really see.
    return kel_obj_float_get(kel_obj_new_float(x));
}

TEST(FormatFloat, Repr) {
    struct row {
        float x;
        const char *expected;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The rows sit on both sides of each change of layout: 1e15 is still written in full and 1e16
    // takes an exponent, 0.0001 is fixed and 0.00001 is not. The ".0" suffix is left off after an
    // exponent and after inf or nan, and the sign of negative zero is kept.
    const row rows[] = {
        {0.1f, "0.1"},
        {1.0f, "1.0"},
        {1e15f, "1000000000000000.0"},
        {1e16f, "1e+16"},
        {-0.0f, "-0.0"},
        {0.0f, "0.0"},
        {inf, "inf"},
        {-inf, "-inf"},
        {NAN, "nan"},
        {1.5f, "1.5"},
        {123456.0f, "123456.0"},
        {0.001f, "0.001"},
        {0.0001f, "0.0001"},
        {0.00001f, "1e-05"},
        {3.4028235e38f, "3.402823e+38"},
        {1e-10f, "1e-10"},
        {-2.5e-10f, "-2.5e-10"},
        {100.0f, "100.0"},
    };
    for (const row &r : rows) {
        EXPECT_EQ(repr(stored(r.x)), r.expected) << r.expected;
    }
}

TEST(FormatFloat, Layouts) {
    struct row {
        float x;
        char fmt;
        int prec;
        const char *expected;
    };
    // Precision -1 selects six digits: 1.5 with 'e' gives "1.500000e+00", and 123456789 with 'g'
    // keeps six significant digits as "1.23457e+08". With 'g', precision 0 acts as 1, so 50 needs
    // an exponent while 5 does not. Rounding may carry into a new digit, and the layout must
    // follow: 9.996 becomes "10.00", and 9.9999 at two digits becomes "10", not "1e+01".
    const row rows[] = {
        {1.0f, 'f', 3, "1.000"},
        {1.5f, 'e', -1, "1.500000e+00"},
        {12345.678f, 'e', 6, "1.234568e+04"},
        {0.0001f, 'g', -1, "0.0001"},
        {0.00001f, 'g', -1, "1e-05"},
        {1e32f, 'f', 2, "1e+32"}, // the fixed form would not fit the buffer
        {1.5f, 'F', 0, "2"},
        {2.5f, 'f', 0, "2"}, // an exact tie goes to the even digit
        {9.996f, 'f', 2, "10.00"},
        {0.006f, 'f', 2, "0.01"},
        {0.004f, 'f', 2, "0.00"},
        {-0.0f, 'f', 1, "-0.0"},
        {0.0f, 'e', 2, "0.00e+00"},
        {0.0f, 'g', -1, "0"},
        {1.5f, 'E', 2, "1.50E+00"},
        {1e-20f, 'G', 3, "1E-20"},
        {123456789.0f, 'g', -1, "1.23457e+08"},
        {123456.0f, 'g', -1, "123456"},
        {1234567.0f, 'g', -1, "1.23457e+06"},
        {9.9999f, 'g', 2, "10"},
        {5.0f, 'g', 0, "5"},
        {50.0f, 'g', 0, "5e+01"},
        {0.1f, 'f', 10, "0.1000000000"},
        // Digits beyond the fewest that read back as the stored value are zeros.
        {1.0f / 3.0f, 'f', 9, "0.333333300"},
        {std::numeric_limits<float>::infinity(), 'F', 2, "INF"},
        {NAN, 'e', 2, "nan"},
        {0.1f, 'r', -1, "0.1"},
        {1e16f, 'r', 3, "1e+16"},
    };
    for (const row &r : rows) {
        EXPECT_EQ(format(r.x, r.fmt, r.prec), r.expected)
            << r.fmt << " prec " << r.prec << " -> " << r.expected;
    }
    // The sign argument marks positive values only; a negative number keeps its minus whichever
    // mark was asked for.
    EXPECT_EQ(format(1.5f, 'f', 1, '+'), "+1.5");
    EXPECT_EQ(format(1.5f, 'f', 1, ' '), " 1.5");
    EXPECT_EQ(format(-1.5f, 'f', 1, '+'), "-1.5");
}

TEST(FormatFloat, HugePrecisionStaysInBuffer) {
    // Precision 500 asks for far more digits than the buffer can hold, so the formatter has to
    // limit it itself. The values cover a plain number, one near the largest float, a subnormal
    // and a negative one.
    for (char f : {'e', 'f', 'g'}) {
        for (float x : {1.0f, 3.4e38f, 1e-40f, -123.456f}) {
            std::string s = format(x, f, 500);
            EXPECT_LT(s.size(), (size_t)KEL_FORMAT_FLOAT_BUF) << f << " " << x;
        }
    }
    // The longest shape is a minus, seven digits with a dot and a two-digit exponent. This one
    // takes 13 characters, and the smallest permitted buffer must hold it uncut.
    char small[KEL_FORMAT_FLOAT_MIN_BUF];
    int n = kel_format_float(small, sizeof(small), 'g', KEL_FLOAT_REPR_PREC, -3.4028235e38f, 0);
    EXPECT_EQ(std::string(small, (size_t)n), "-3.402823e+38");
}

// Every printed repr reads back as the same stored float.
TEST(FormatFloat, ReprRoundTrips) {
    // A fixed seed gives the same bit patterns on each run, so a failure can be repeated. The
    // unsigned multiplication wraps, which the generator relies on.
    uint32_t seed = 12345;
    int checked = 0;
    for (int i = 0; i < 3000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // Clearing the top bit leaves positive floats only. Patterns with all exponent bits set
        // are infinities and NaNs, which are skipped because a NaN has no single value to come
        // back to.
        uint32_t bits = seed & 0x7fffffffu;
        if ((bits & 0x7f800000u) == 0x7f800000u) {
            continue;
        }
        float x = stored(__builtin_bit_cast(float, bits));
        std::string s = format(x, 'g', KEL_FLOAT_REPR_PREC);
        float back = 0;
        ASSERT_NE(kel_parse_float_internal(s.data(), s.size(), &back), nullptr) << s;
        // Comparing object words instead of floats tests what the object keeps, so a difference in
        // bits that it drops does not count.
        EXPECT_EQ(kel_obj_new_float(back), kel_obj_new_float(x)) << s << " bits " << std::hex << bits;
        ++checked;
    }
    // About one pattern in 256 is skipped, some 12 of 3000, so a much lower count would mean that
    // the loop hardly tested anything.
    EXPECT_GT(checked, 2900);
}

// Floats that are short decimals exactly (m / 10^d) print as that decimal;
// their neighbours, which are not, still read back.
TEST(FormatFloat, ShortDecimalsPrintExactly) {
    for (uint32_t m = 1; m < 1000000; m += 997) {
        for (int d : {0, 1, 2, 3, 4}) {
            double v = (double)m;
            for (int i = 0; i < d; ++i) {
                v /= 10.0;
            }
            float x = (float)v;
            // With m = 1995, one division gives 199.5, which a float holds exactly, but two give
            // 19.95, which it does not, so that case is skipped.
            if ((double)x != v || stored(x) != x) {
                continue; // not a float exactly
            }
            char want[40];
            snprintf(want, sizeof(want), "%.*f", d, v);
            std::string w = want;
            // Zeros are trimmed only behind a dot. For m = 6980 and d = 1 the text goes from
            // "698.0" to "698." and then to "698", whereas with d = 0 trimming would wrongly turn
            // "6980" into "698".
            if (w.find('.') != std::string::npos) {
                w.erase(w.find_last_not_of('0') + 1);
            }
            if (w.back() == '.') {
                w.pop_back();
            }
            bool small = v < 1e-4;
            if (!small) {
                EXPECT_EQ(format(x, 'g', KEL_FLOAT_REPR_PREC), w) << v;
                EXPECT_EQ(format(-x, 'g', KEL_FLOAT_REPR_PREC), "-" + w) << v;
                // m stays below 1000000 and so has at most six significant digits, which is why
                // precision 6 must give the same text as repr precision.
                EXPECT_EQ(format(x, 'g', 6), w) << v;
            }
            // x is positive, so four steps upwards add 4 to its bit pattern. That is the smallest
            // move that changes the bits above the two lowest and so yields a different stored
            // value.
            float next = stored(
                nextafterf(nextafterf(nextafterf(nextafterf(x, INFINITY), INFINITY), INFINITY), INFINITY));
            std::string s = format(next, 'g', KEL_FLOAT_REPR_PREC);
            float back = 0;
            ASSERT_NE(kel_parse_float_internal(s.data(), s.size(), &back), nullptr) << s;
            EXPECT_EQ(kel_obj_new_float(back), kel_obj_new_float(next)) << s;
        }
    }
    struct row {
        float x;
        const char *expected;
    };
    // The last row is 2 to the power -13, whose full decimal has ten significant digits; eight are
    // printed because they are enough to read the same value back.
    const row rows[] = {
        {12.5f, "12.5"},
        {0.375f, "0.375"},
        {999999.0f, "999999.0"},
        {1048576.0f, "1048576.0"},
        {0.00390625f, "0.00390625"},
        {0.001953125f, "0.001953125"},
        {3.0e-5f, "3e-05"},
        {0.0001220703125f, "0.00012207031"},
    };
    for (const row &r : rows) {
        capture_t cap;
        kel_print_float(&cap.print, r.x, 'g', PRINT_FLAG_DOT_ZERO, ' ', 0, KEL_FLOAT_REPR_PREC);
        EXPECT_EQ(cap.str(), r.expected) << r.x;
    }
}

TEST(FormatFloat, PrinterSuffixesAndPadding) {
    struct row {
        float x;
        char fmt;
        unsigned flags;
        char fill;
        int width;
        int prec;
        const char *expected;
    };
    // The percent flag only appends the character and does not scale the number. A '0' fill goes
    // between sign and digits by itself, but another fill such as '*' does so only with
    // PRINT_FLAG_PAD_AFTER_SIGN.
    const row rows[] = {
        {0.5f, 'f', PRINT_FLAG_PERCENT, ' ', 0, 1, "0.5%"},
        {2.0f, 'g', PRINT_FLAG_DOT_ZERO, ' ', 0, -1, "2.0"},
        {2.5f, 'g', PRINT_FLAG_DOT_ZERO, ' ', 0, -1, "2.5"},
        {1e20f, 'g', PRINT_FLAG_DOT_ZERO, ' ', 0, -1, "1e+20"},
        {-1.5f, 'f', 0, ' ', 8, 2, "   -1.50"},
        {-1.5f, 'f', 0, '0', 8, 2, "-0001.50"},
        {-1.5f, 'f', PRINT_FLAG_PAD_AFTER_SIGN, '*', 8, 2, "-***1.50"},
        {1.5f, 'f', PRINT_FLAG_PLUS | PRINT_FLAG_LEFT, ' ', 8, 2, "+1.50   "},
        {1.5f, 'f', PRINT_FLAG_CENTER, '*', 8, 2, "**1.50**"},
        {1.5f, 'f', PRINT_FLAG_SPACE, ' ', 0, 2, " 1.50"},
    };
    for (const row &r : rows) {
        capture_t cap;
        int n = kel_print_float(&cap.print, r.x, r.fmt, r.flags, r.fill, r.width, r.prec);
        EXPECT_EQ(cap.str(), r.expected);
        // The returned count includes padding, sign and suffix, not just the digits.
        EXPECT_EQ((size_t)n, cap.len);
    }
}

} // namespace
