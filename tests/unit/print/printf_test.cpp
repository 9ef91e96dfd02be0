// kel_printf directives, the padding engine and the integer printer.
#include "py/objstr.h"
#include "tests/support/kel_test_fixture.h"

namespace {

using kel_test::capture_t;

using PrintTest = kel_test::VmTestOf<kel_test::core_config>;

// Each helper here runs one layer of the printer into a fresh capture and checks that the returned
// count equals what arrived, padding included. This one drives the directive parser, pad drives
// the string padding on its own, and print_int drives the integer printer, so a failure in one but
// not the others shows which layer changed. The arguments pass through C varargs, so their types
// must match the directives exactly.
template <typename... Args>
std::string fmt(const char *format, Args... args) {
    capture_t cap;
    int n = kel_printf(&cap.print, format, args...);
    EXPECT_EQ((size_t)n, cap.len) << format;
    return cap.str();
}

TEST_F(PrintTest, PrintfDirectives) {
    EXPECT_EQ(fmt("plain"), "plain");
    EXPECT_EQ(fmt("100%%"), "100%");
    EXPECT_EQ(fmt("[%c]", 'x'), "[x]");
    EXPECT_EQ(fmt("%s|%5s|%-5s|%.2s", "ab", "ab", "ab", "abcdef"), "ab|   ab|ab   |ab");
    // A null string prints as "(null)", and the precision cuts that text like any other: 0 leaves
    // nothing and 3 leaves "(nu".
    EXPECT_EQ(fmt("%s|%.0s|%.3s", (const char *)nullptr, (const char *)nullptr, (const char *)nullptr),
        "(null)||(nu");
    // The argument is the interned string's number, not a pointer; width and precision then apply
    // to its text.
    EXPECT_EQ(fmt("%q|%.3q|%6q", (qstr)KEL_QSTR_append, (qstr)KEL_QSTR_append, (qstr)KEL_QSTR_args),
        "append|app|  args");
    EXPECT_EQ(fmt("%S|%.2S", KEL_ERROR_TEXT("stored"), KEL_ERROR_TEXT("stored")), "stored|st");
    EXPECT_EQ(fmt("%b %b", 1, 0), "true false");
    EXPECT_EQ(fmt("%d %d %d", 0, -5, 2147483647), "0 -5 2147483647");
    // The smallest int has no positive counterpart in 32 bits, so a printer that simply negated it
    // would overflow.
    EXPECT_EQ(fmt("%d", (int)INT32_MIN), "-2147483648");
    EXPECT_EQ(fmt("%u %u", 7u, 4294967295u), "7 4294967295");
    EXPECT_EQ(fmt("%x %X %lx", 0xbeefu, 0xbeefu, 255ul), "beef BEEF ff");
    EXPECT_EQ(fmt("%p", (void *)0x1234), "0x1234");
    // The capital directive changes the hex digits only; the x of the prefix stays small.
    EXPECT_EQ(fmt("%P", (void *)0xabc), "0xABC");
    EXPECT_EQ(fmt("%f|%.2f|%e|%g", 1.5, 2.345, 1.5, 0.0001), "1.500000|2.35|1.500000e+00|0.0001");
    // The width counts the whole field with sign and dot, so "-1.500" gets two zeros to reach
    // eight, placed after the minus.
    EXPECT_EQ(fmt("%8.3f|%-8.3f|%08.3f", -1.5, 1.5, -1.5), "  -1.500|1.500   |-001.500");
}

TEST_F(PrintTest, PrintfWidthsAndFlags) {
    struct row {
        const char *format;
        int value;
        const char *expected;
    };
    // The sign takes up one place of the width, so "%+05d" leaves four digits for 42. With both
    // '-' and '0' the left alignment wins and spaces follow the number, because zeros there would
    // change its value.
    const row rows[] = {
        {"%5d", 42, "   42"}, {"%-5d|", 42, "42   |"}, {"%05d", 42, "00042"}, {"%05d", -42, "-0042"},
        {"%+d", 42, "+42"}, {"% d", 42, " 42"}, {"%+05d", 42, "+0042"}, {"%-05d|", -42, "-42  |"},
        {"%1d", 12345, "12345"}, {"%08x", 0xbeef, "0000beef"},
        {"%*d", 4, 0}, // the width comes from the arguments (value printed is the next one)
    };
    for (const row &r : rows) {
        // This row has no expected text, so its pointer is null and it must not reach the shared
        // comparison below. It also needs two arguments where the others pass one.
        if (std::string(r.format) == "%*d") {
            EXPECT_EQ(fmt(r.format, 4, 7), "   7");
            // A negative width from the arguments means left alignment in a field of its absolute
            // size.
            EXPECT_EQ(fmt(r.format, -4, 7), "7   ");
            continue;
        }
        EXPECT_EQ(fmt(r.format, r.value), r.expected) << r.format;
    }
    EXPECT_EQ(fmt("%.*s", 2, "abc"), "ab");
    // This differs from standard C, where a negative precision counts as not given and the whole
    // string would be printed.
    EXPECT_EQ(fmt("%.*s", -3, "abc"), "") << "a negative precision counts as 0";
}

// The text goes in as ready characters, so any separators must already be in it; the engine adds
// only the fill.
std::string pad(const char *text, unsigned flags, char fill, int width) {
    capture_t cap;
    int n = kel_print_strn(&cap.print, text, strlen(text), flags, fill, width);
    EXPECT_EQ((size_t)n, cap.len);
    return cap.str();
}

TEST_F(PrintTest, PaddingEngine) {
    struct row {
        const char *text;
        unsigned flags;
        char fill;
        int width;
        const char *expected;
    };
    const unsigned comma = PRINT_FLAG_SEP(',');
    const unsigned under = PRINT_FLAG_SEP('_');
    // The separator character travels inside the flags word, and groups have three digits unless
    // the extra flag asks for four.
    const unsigned under4 = PRINT_FLAG_SEP('_') | PRINT_FLAG_GROUP_BY_FOUR; // hex digits
    // An odd amount of centre padding puts the spare character on the right: three stars split
    // into one and two. A width that is negative or below the text length changes nothing. With
    // zero fill and a separator, the field would begin with the separator whenever the width is a
    // multiple of the group size plus one, as with 8 for threes or 10 for fours; one more zero is
    // then written, so the result is one wider than asked.
    const row rows[] = {
        {"ab", 0, ' ', 5, "   ab"},
        {"ab", PRINT_FLAG_LEFT, ' ', 5, "ab   "},
        {"ab", PRINT_FLAG_CENTER, '*', 5, "*ab**"},
        {"ab", PRINT_FLAG_CENTER, '*', 6, "**ab**"},
        {"abc", 0, ' ', 2, "abc"},
        {"abc", 0, ' ', -4, "abc"},
        {"x", 0, '0', 40, "000000000000000000000000000000000000000x"},
        {"x", 0, ' ', 20, "                   x"},
        {"", 0, '#', 3, "###"},
        // Zero fill continues the digit grouping from the end of the field.
        {"1,234", comma, '0', 10, "00,001,234"},
        {"1,234", comma, '0', 9, "0,001,234"},
        {"1,234", comma, '0', 8, "0,001,234"}, // would start with ',': one more zero
        {"234", comma, '0', 7, "000,234"},
        {"1,234", comma, '0', 5, "1,234"},
        {"1_0000", under4, '0', 12, "00_0001_0000"},
        {"1_0000", under4, '0', 11, "0_0001_0000"},
        {"1_0000", under4, '0', 10, "0_0001_0000"}, // would start with '_'
        {"1_0000", under4, '0', 13, "000_0001_0000"},
        // Decimal digits are grouped by three with either separator.
        {"12_345", under, '0', 11, "000_012_345"},
        {"12_345", under, '0', 10, "00_012_345"},
        {"12_345", under, '0', 8, "0_012_345"}, // would start with '_'
        {"1,234", comma, '0', 30, "00,000,000,000,000,000,001,234"},
        {"1,234", comma, ' ', 7, "  1,234"},
    };
    for (const row &r : rows) {
        EXPECT_EQ(pad(r.text, r.flags, r.fill, r.width), r.expected)
            << "'" << r.text << "' width " << r.width << " fill '" << r.fill << "'";
    }
}

// base_char sets the letter case of digits and prefix alike: 'A' turns 255 in base 16 into "0XFF".
std::string print_int(
    kel_obj_t x, unsigned base, int base_char, unsigned flags, char fill, int width, int prec) {
    capture_t cap;
    int n = kel_print_kel_int(&cap.print, x, base, base_char, flags, fill, width, prec);
    EXPECT_EQ((size_t)n, cap.len);
    return cap.str();
}

TEST_F(PrintTest, IntegerPrinter) {
    struct row {
        kel_obj_t x;
        unsigned base;
        int base_char;
        unsigned flags;
        char fill;
        int width;
        int prec;
        const char *expected;
    };
    kel_obj_t i255 = KEL_OBJ_NEW_SMALL_INT(255);
    kel_obj_t neg = KEL_OBJ_NEW_SMALL_INT(-42);
    const unsigned prefix = PRINT_FLAG_PREFIX;
    // A precision sets the least number of digits, apart from the width: -42 with precision 5 is
    // "-00042", then padded with spaces to 8. Zero fill goes after sign and prefix, as in
    // "-0x0002a". With grouping the sign is taken off first: -1234 in width 9 leaves 8 for the
    // digits, where a comma would lead, so a ninth is written and the whole is 10 wide. Unlike the
    // printf directive, left alignment with a '0' fill does put zeros behind the number.
    const row rows[] = {
        {i255, 10, 'a', 0, ' ', 0, -1, "255"},
        {i255, 16, 'a', prefix, ' ', 0, -1, "0xff"},
        {i255, 16, 'A', prefix, ' ', 0, -1, "0XFF"},
        {i255, 2, 'a', prefix, ' ', 0, -1, "0b11111111"},
        {i255, 8, 'a', prefix, ' ', 0, -1, "0377"},
        {i255, 8, 'a', prefix | PRINT_FLAG_OCTAL_LETTER, ' ', 0, -1, "0o377"},
        {i255, 10, 'a', PRINT_FLAG_PLUS, ' ', 6, -1, "  +255"},
        {i255, 10, 'a', PRINT_FLAG_SPACE, ' ', 0, -1, " 255"},
        {neg, 10, 'a', 0, '0', 6, -1, "-00042"},
        {neg, 10, 'a', PRINT_FLAG_LEFT, '0', 6, -1, "-42000"},
        {neg, 10, 'a', 0, '*', 6, -1, "***-42"},
        {neg, 10, 'a', PRINT_FLAG_PAD_AFTER_SIGN, '*', 6, -1, "-***42"},
        {neg, 16, 'a', prefix, '0', 8, -1, "-0x0002a"},
        {neg, 10, 'a', 0, ' ', 8, 5, "  -00042"},
        {neg, 10, 'a', PRINT_FLAG_LEFT, ' ', 8, 5, "-00042  "},
        {neg, 10, 'a', PRINT_FLAG_CENTER, '*', 7, -1, "**-42**"},
        {KEL_OBJ_NEW_SMALL_INT(1234567), 10, 'a', PRINT_FLAG_SEP(','), ' ', 0, -1, "1,234,567"},
        {KEL_OBJ_NEW_SMALL_INT(1234), 10, 'a', PRINT_FLAG_SEP(','), '0', 8, -1, "0,001,234"},
        {KEL_OBJ_NEW_SMALL_INT(-1234), 10, 'a', PRINT_FLAG_SEP(','), '0', 9, -1, "-0,001,234"},
        {kel_const_true, 10, 'a', 0, ' ', 0, -1, "1"},
        {kel_obj_new_int_from_ll(-1234567890123LL), 10, 'a', 0, ' ', 16, -1, "  -1234567890123"},
        {kel_obj_new_int_from_ll(0x123456789abLL), 16, 'a', prefix, ' ', 0, -1, "0x123456789ab"},
    };
    // The row number labels a failure, since an object word in the output would tell the reader
    // little.
    for (size_t k = 0; k < KEL_ARRAY_SIZE(rows); ++k) {
        const row &r = rows[k];
        EXPECT_EQ(print_int(r.x, r.base, r.base_char, r.flags, r.fill, r.width, r.prec), r.expected)
            << "row " << k;
    }
    // An object that is not an integer raises, which leaves print_int before its length check;
    // true, in the rows above, counts as the integer 1.
    kel_obj_t exc = kel_test::catch_raise([] { print_int(kel_const_none, 10, 'a', 0, ' ', 0, -1); });
    EXPECT_TRUE(kel_obj_exception_match(exc, &kel_type_TypeError));
}

TEST_F(PrintTest, CompressedFormatPrint) {
    capture_t cap;
    // Here the format itself is an error text, which may be stored in another form than a plain
    // string, and its directives must still work.
    kel_cprintf(&cap.print, KEL_ERROR_TEXT("%d-%s"), 3, "x");
    EXPECT_EQ(cap.str(), "3-x");
}

} // namespace
