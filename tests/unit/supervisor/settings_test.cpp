// The settings scanner and its typed readers on the forms and faults that
// users write: quoting, escapes, comments, CRLF, table headers, repeated
// keys, over-long values, and os.getenv / supervisor.get_setting typing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "py/objstr.h"
#include "settings_test_reader.h"
#include "tests/support/kel_test_fixture.h"

namespace {

// Feeds small settings texts from memory to the scanner and checks the code and value that come
// back from the raw scan and the typed readers. A test assigns file.text and looks keys up; the
// installed reader works on the fixture's own members, so TearDown must put the board's reader
// back before they are destroyed. TearDown also compares opens with closes, which catches a lookup
// that leaves the file open on an error path. SettingsObjects adds a running VM for the lookups
// that produce interpreter objects.
class Settings : public ::testing::Test {
  protected:
    MemorySettingsFile file;
    settings_reader_t reader;
    void SetUp() override {
        reader = file.reader();
        settings_set_reader(&reader);
    }
    void TearDown() override {
        EXPECT_EQ(file.opens, file.closes) << "every lookup closes the file";
        settings_set_reader(settings_board_reader());
    }
    // The raw scan of key into a roomy fixed buffer.
    std::string raw(const char *key, settings_err_t *err, bool *quoted) {
        char buf[256];
        *err = settings_get_buf_terminated(key, buf, sizeof(buf), quoted);
        // A failed scan gives an empty string, whatever is in the buffer, which is why error rows
        // in the table expect "".
        return *err == SETTINGS_OK ? std::string(buf) : std::string();
    }
};

// One text, the key looked up in it, and the expected outcome. quoted tells whether the value
// began with a quote, even where the value then turned out to be bad.
struct RawCase {
    const char *text;
    const char *key;
    settings_err_t err;
    bool quoted;
    const char *value;
};

TEST_F(Settings, RawScanOfTheFormsUsersWrite) {
    const RawCase cases[] = {
        {"KEY = \"a b\" # note\n", "KEY", SETTINGS_OK, true, "a b"},
        {"KEY = a b # note\n", "KEY", SETTINGS_OK, false, "a b"},
        {"KEY = a#b\n", "KEY", SETTINGS_OK, false, "a"},
        {"KEY = # note\n", "KEY", SETTINGS_OK, false, ""},
        {"KEY=5", "KEY", SETTINGS_OK, false, "5"},
        {"  KEY\t=\t7  \t\n", "KEY", SETTINGS_OK, false, "7"},
        {"A = 5\r\nB = \"x\"\r\n", "A", SETTINGS_OK, false, "5"},
        {"A = 5\r\nB = \"x\"\r\n", "B", SETTINGS_OK, true, "x"},
        {"# comment\n\n   \nKEY = 1\n", "KEY", SETTINGS_OK, false, "1"},
        {"KEY = 1\nKEY = 2\n", "KEY", SETTINGS_OK, false, "1"},
        {"KEY2 = 1\nKEY = 2\n", "KEY", SETTINGS_OK, false, "2"},
        {"KEY = 1\n", "KEY2", SETTINGS_ERR_NOT_FOUND, false, ""},
        {"KEY = 1\n", "KE", SETTINGS_ERR_NOT_FOUND, false, ""},
        {"KEY = 1\n", "", SETTINGS_ERR_NOT_FOUND, false, ""},
        {"[table]\nKEY = 1\n", "KEY", SETTINGS_ERR_NOT_FOUND, false, ""},
        {"A = 1\n  [t]\nKEY = 1\n", "KEY", SETTINGS_ERR_NOT_FOUND, false, ""},
        {"", "KEY", SETTINGS_ERR_NOT_FOUND, false, ""},
        {"KEY = \"abc\n", "KEY", SETTINGS_ERR_BAD_VALUE, true, ""},
        {"KEY = \"abc", "KEY", SETTINGS_ERR_BAD_VALUE, true, ""},
        {"KEY = \"abc\" x\n", "KEY", SETTINGS_ERR_BAD_VALUE, true, ""},
        {"KEY =\nOTHER = 1\n", "KEY", SETTINGS_ERR_BAD_VALUE, false, ""},
        {"KEY =", "KEY", SETTINGS_ERR_BAD_VALUE, false, ""},
        {"KEY 5\nKEY = 6\n", "KEY", SETTINGS_OK, false, "6"},
        {"KEY = \"\\u00e9\"", "KEY", SETTINGS_OK, true, "\xc3\xa9"},
        {"KEY = \"\\U0001F40D\"", "KEY", SETTINGS_OK, true, "\xf0\x9f\x90\x8d"},
        {"KEY = \"\\U00110000\"", "KEY", SETTINGS_ERR_UNICODE, true, ""},
        {"KEY = \"\\u00g9\"", "KEY", SETTINGS_ERR_BAD_VALUE, true, ""},
        {"KEY = \"\\u41\"", "KEY", SETTINGS_ERR_BAD_VALUE, true, ""},
        {"KEY = \"\\q\\\"\\\\\"", "KEY", SETTINGS_OK, true, "q\"\\"},
        {"KEY = \"\\b\\f\\n\\r\\t\\v\"", "KEY", SETTINGS_OK, true, "\b\f\n\r\t\v"},
        {"KEY = \"a\\\nb\"", "KEY", SETTINGS_ERR_BAD_VALUE, true, ""},
        {"KEY = \"\" \r\n", "KEY", SETTINGS_OK, true, ""},
        {"KEY = a\\b\"c\n", "KEY", SETTINGS_OK, false, "a\\b\"c"},
    };
    for (const RawCase &c : cases) {
        file.text = c.text;
        settings_err_t err;
        bool quoted;
        std::string value = raw(c.key, &err, &quoted);
        EXPECT_EQ(err, c.err) << c.text;
        // For the other codes the flag is not compared, so the quoted column of the not-found and
        // Unicode rows has no effect.
        if (c.err == SETTINGS_OK || c.err == SETTINGS_ERR_BAD_VALUE) {
            EXPECT_EQ(quoted, c.quoted) << c.text;
        }
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST_F(Settings, MissingFileAndFixedBufferLimits) {
    file.exists = false;
    settings_err_t err;
    bool quoted;
    raw("KEY", &err, &quoted);
    EXPECT_EQ(err, SETTINGS_ERR_OPEN);
    // Having no reader at all gives the same code as a file that cannot be opened.
    settings_set_reader(nullptr);
    raw("KEY", &err, &quoted);
    EXPECT_EQ(err, SETTINGS_ERR_OPEN);
    // The lookups below need the file again.
    settings_set_reader(&reader);

    file.exists = true;
    file.text = "K = \"abcd\"\nE = \"\\u00e9\"\n";
    // Sized for "abcd" and its terminator: 4 + 1 = 5 fits, and a limit of 4 is a length error, not
    // a shortened value.
    char buf[5];
    EXPECT_EQ(settings_get_buf_terminated("K", buf, 5, &quoted), SETTINGS_OK);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(settings_get_buf_terminated("K", buf, 4, &quoted), SETTINGS_ERR_LENGTH);
    // The limit counts bytes after decoding, not characters or source text: the letter takes two
    // bytes in UTF-8, so 3 is enough and 2 is not.
    EXPECT_EQ(settings_get_buf_terminated("E", buf, 3, &quoted), SETTINGS_OK);
    EXPECT_STREQ(buf, "\xc3\xa9");
    EXPECT_EQ(settings_get_buf_terminated("E", buf, 2, &quoted), SETTINGS_ERR_LENGTH);
}

// The bare text after "N = ", the expected code, and the result, which matters only when the code
// is SETTINGS_OK.
struct IntCase {
    const char *value;
    settings_err_t err;
    int32_t result;
};

TEST_F(Settings, IntegersFollowStrtolWithBaseZero) {
    // The prefix picks the base: 0x10 is 16 and 010 is octal 8. The whole text must be a number,
    // so "12a", "1.5" and a lone "0x" fail, and so does a quoted "5". Text of 15 characters is
    // still converted and clamped to the int32_t range, while 16 characters are a length error.
    const IntCase cases[] = {
        {"42", SETTINGS_OK, 42},
        {"-17", SETTINGS_OK, -17},
        {"+3", SETTINGS_OK, 3},
        {"0x10", SETTINGS_OK, 16},
        {"0X1f", SETTINGS_OK, 31},
        {"010", SETTINGS_OK, 8},
        {"0", SETTINGS_OK, 0},
        {"12a", SETTINGS_ERR_BAD_VALUE, 0},
        {"", SETTINGS_ERR_BAD_VALUE, 0},
        {"\"5\"", SETTINGS_ERR_BAD_VALUE, 0},
        {"0x", SETTINGS_ERR_BAD_VALUE, 0},
        {"1.5", SETTINGS_ERR_BAD_VALUE, 0},
        {"999999999999999", SETTINGS_OK, INT32_MAX},
        {"-99999999999999", SETTINGS_OK, INT32_MIN},
        {"1000000000000000", SETTINGS_ERR_LENGTH, 0},
        {"true", SETTINGS_ERR_BAD_VALUE, 0},
    };
    for (const IntCase &c : cases) {
        // The trailing comment makes each row also check that the value is cut off before it.
        file.text = std::string("N = ") + c.value + " # count\n";
        // 1234 is in none of the rows, so finding it afterwards proves that a failed lookup leaves
        // the caller's value alone. Callers can therefore store a default first.
        int32_t v = 1234;
        EXPECT_EQ(settings_get_int("N", &v), c.err) << c.value;
        EXPECT_EQ(v, c.err == SETTINGS_OK ? c.result : 1234) << c.value;
    }
    file.text = "";
    int32_t v = 1234;
    EXPECT_EQ(settings_get_int("N", &v), SETTINGS_ERR_NOT_FOUND);
    EXPECT_EQ(v, 1234);
}

TEST_F(Settings, FloatsAndBooleans) {
    struct FloatCase {
        const char *value;
        settings_err_t err;
        float result;
    };
    // "inf" is accepted with or without a sign but "infinity" is not, which is narrower than
    // strtof. An exponent without digits, a lone sign, trailing letters and quoted numbers are bad
    // values.
    const FloatCase cases[] = {
        {"2.5", SETTINGS_OK, 2.5f},
        {"1e3", SETTINGS_OK, 1000.0f},
        {".5", SETTINGS_OK, 0.5f},
        {"-0.25", SETTINGS_OK, -0.25f},
        {"+7", SETTINGS_OK, 7.0f},
        {"-inf", SETTINGS_OK, -INFINITY},
        {"inf", SETTINGS_OK, INFINITY},
        {"infinity", SETTINGS_ERR_BAD_VALUE, 0},
        {"1.0x", SETTINGS_ERR_BAD_VALUE, 0},
        {"", SETTINGS_ERR_BAD_VALUE, 0},
        {"-", SETTINGS_ERR_BAD_VALUE, 0},
        {"\"1.5\"", SETTINGS_ERR_BAD_VALUE, 0},
        {"1e", SETTINGS_ERR_BAD_VALUE, 0},
    };
    for (const FloatCase &c : cases) {
        file.text = std::string("F = ") + c.value + "\n";
        // As with the integers, a value no row uses, to show that failures do not write to it.
        float v = 99.0f;
        EXPECT_EQ(settings_get_float("F", &v), c.err) << c.value;
        EXPECT_EQ(v, c.err == SETTINGS_OK ? c.result : 99.0f) << c.value;
    }
    // NaN is unequal even to itself, so it cannot sit in the table; isnan and the sign bit are
    // checked instead. These texts also end without a newline.
    for (const char *nan_text : {"nan", "-nan", "+nan"}) {
        file.text = std::string("F = ") + nan_text;
        float v = 0;
        EXPECT_EQ(settings_get_float("F", &v), SETTINGS_OK);
        EXPECT_TRUE(std::isnan(v));
        EXPECT_EQ(std::signbit(v), nan_text[0] == '-');
    }
    // Booleans are exactly the bare lower-case words: "True" and a quoted "true" are both refused.
    file.text = "T = true\nF = false\nU = True\nQ = \"true\"\n";
    bool b = false;
    EXPECT_EQ(settings_get_bool("T", &b), SETTINGS_OK);
    EXPECT_TRUE(b);
    EXPECT_EQ(settings_get_bool("F", &b), SETTINGS_OK);
    EXPECT_FALSE(b);
    EXPECT_EQ(settings_get_bool("U", &b), SETTINGS_ERR_BAD_VALUE);
    EXPECT_EQ(settings_get_bool("Q", &b), SETTINGS_ERR_BAD_VALUE);
}

TEST_F(Settings, StringsMustBeQuotedAndFitTheirBuffer) {
    file.text = "FONT = \"/fonts/big.lvfontbin\"\nBARE = /fonts/x\n";
    char buf[128];
    EXPECT_EQ(settings_get_str("FONT", buf, sizeof(buf)), SETTINGS_OK);
    EXPECT_STREQ(buf, "/fonts/big.lvfontbin");
    // The value is found but has no quotes, which for a string reader is a bad value, not a
    // missing key.
    EXPECT_EQ(settings_get_str("BARE", buf, sizeof(buf)), SETTINGS_ERR_BAD_VALUE);
    // The path has 20 characters and needs 21 bytes with its terminator, so 8 is a length error.
    EXPECT_EQ(settings_get_str("FONT", buf, 8), SETTINGS_ERR_LENGTH);
}

alignas(16) uint8_t heap_mem[32 * 1024];

// The base fixture goes up first and comes down last, so the VM runs wholly within the time the
// reader is installed.
class SettingsObjects : public Settings {
  protected:
    void SetUp() override {
        Settings::SetUp();
        kel_test::vm_options o;
        o.heap = heap_mem;
        o.heap_bytes = sizeof(heap_mem);
        o.start_runtime = true;
        kel_test::vm_start(o);
    }
    void TearDown() override {
        kel_test::vm_stop();
        Settings::TearDown();
    }
};

TEST_F(SettingsObjects, GetSettingTypesValuesAndGetenvGivesText) {
    file.text =
        "B = true\nI = 42\nF = 0.5\nS = \"true\"\nM = maybe\nL = 12345678901234567890\n"
        "E = # empty\nX = \"\\xff\"\n";
    // Sets the two lookups side by side: settings_get_obj picks a type from the text, while
    // common_hal_os_getenv gives the text itself.
    struct ObjCase {
        const char *key;
        const char *repr; // of get_setting's value; null: BAD_VALUE
        const char *getenv; // os.getenv's text
    };
    // Quoting decides the type: bare true is a boolean, quoted "true" a string. L has 20 digits,
    // too long for the integer reader, and comes out as a float, printed with seven significant
    // digits. M and E fit no type and are bad values for settings_get_obj, yet getenv still
    // returns "maybe" and the empty text.
    const ObjCase cases[] = {
        {"B", "True", "true"},
        {"I", "42", "42"},
        {"F", "0.5", "0.5"},
        {"S", "'true'", "true"},
        {"M", nullptr, "maybe"},
        {"L", "1.234568e+19", "12345678901234567890"},
        {"E", nullptr, ""},
    };
    for (const ObjCase &c : cases) {
        kel_obj_t v = KEL_OBJ_NULL;
        settings_err_t err = settings_get_obj(c.key, &v);
        if (c.repr == nullptr) {
            EXPECT_EQ(err, SETTINGS_ERR_BAD_VALUE) << c.key;
        } else {
            ASSERT_EQ(err, SETTINGS_OK) << c.key;
            EXPECT_EQ(kel_test::print_as(v), c.repr) << c.key;
        }
        kel_obj_t text = common_hal_os_getenv(c.key, kel_const_none);
        EXPECT_EQ(kel_test::print_as(text, PRINT_STR), c.getenv) << c.key;
    }
    kel_obj_t fallback = kel_test::small(7);
    // The default comes back as the same object, so comparing the two handles directly is enough.
    EXPECT_EQ(common_hal_os_getenv("ABSENT", fallback), fallback);
    // M exists and M2 does not: a key that merely begins like another one is still absent.
    EXPECT_EQ(common_hal_os_getenv("M2", kel_const_none), kel_const_none);
    kel_obj_t missing;
    EXPECT_EQ(settings_get_obj("ABSENT", &missing), SETTINGS_ERR_NOT_FOUND);
    // "\xff" is the letter x and "ff" in this syntax: valid text.
    EXPECT_EQ(kel_test::print_as(common_hal_os_getenv("X", kel_const_none), PRINT_STR), "xff");
}

TEST_F(SettingsObjects, GetenvRaisesUnicodeErrorOnlyForInvalidUtf8) {
    // The compiler turns \xff and \xfe into raw bytes here, so the file really holds invalid
    // UTF-8. The doubled backslash in OK leaves the escape for the scanner to decode.
    file.text = "BAD = \"\xff\xfe\"\nOK = \"\\u00e9\"\n";
    // The raw bytes get through the scan; it is turning them into a string object that raises.
    EXPECT_TRUE(
        kel_test::raises(&kel_type_UnicodeError, [] { common_hal_os_getenv("BAD", kel_const_none); }));
    EXPECT_EQ(kel_test::print_as(common_hal_os_getenv("OK", kel_const_none), PRINT_STR), "\xc3\xa9");
    // Here the scan itself rejects the code point, so there is no text to convert and getenv
    // returns its default without raising.
    file.text = "BAD = \"\\U00110000\"\n";
    EXPECT_EQ(common_hal_os_getenv("BAD", kel_const_none), kel_const_none)
        << "settings errors give the default";
}

} // namespace
