// Compressed messages: every message of the build expands to its source text;
// interned-string escapes, dictionary words, Latin-1 letters and the empty
// message come out exactly; %S honours a precision.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "py/message.h"
#include "py/print.h"
#include "tests/support/kel_test_vm.h"

// Checks that compressed messages expand to their exact text and that the printing functions
// accept them. Each table record pairs a compressed message with its plain text and a length that
// leaves out the terminating NUL. The tests pass messages through expand, which also compares the
// announced length with the bytes actually written.
struct kel_message_check_t {
    kel_rom_error_text_t message;
    const char *text;
    unsigned length;
};
extern const kel_message_check_t kel_message_check_table[];
// The array is declared without a size, so its length has to come from this separate count.
extern const unsigned kel_message_check_count;

namespace {

std::string expand(kel_rom_error_text_t msg) {
    char buf[KEL_ROM_ERROR_TEXT_MAX_LEN + 1];
    // A nonzero fill keeps a missing terminator from being hidden by bytes that happen to be zero.
    memset(buf, 0x55, sizeof(buf));
    decompress(msg, buf);
    EXPECT_EQ(strlen(buf) + 1, decompress_length(msg)) << "the NUL right after L bytes";
    return buf;
}

TEST(Message, EveryMessageOfTheBuildExpandsToItsText) {
    // Without this floor, an empty or nearly empty table would let the loop pass while checking
    // next to nothing.
    ASSERT_GT(kel_message_check_count, 100u);
    for (unsigned i = 0; i < kel_message_check_count; i++) {
        const kel_message_check_t &c = kel_message_check_table[i];
        EXPECT_EQ(decompress_length(c.message), c.length + 1u) << c.text;
        EXPECT_EQ(expand(c.message), std::string(c.text, c.length));
    }
}

TEST(Message, EscapesWordsAndLettersComeOutExactly) {
    const struct {
        kel_rom_error_text_t msg;
        const char *text;
    } cases[] = {
        {KEL_ERROR_TEXT(""), ""},
        {KEL_ERROR_TEXT("KeyboardInterrupt"), "KeyboardInterrupt"},
        {KEL_ERROR_TEXT("NotImplementedError: KeyboardInterrupt, __init__ and StopIteration"),
            "NotImplementedError: KeyboardInterrupt, __init__ and StopIteration"},
        {KEL_ERROR_TEXT("xKeyboardInterrupt and KeyboardInterruptx"),
            "xKeyboardInterrupt and KeyboardInterruptx"},
        {KEL_ERROR_TEXT("Gr\xc3\xb6\xc3\x9f"
                        "e \xc3\xa9t\xc3\xa9 \xc3\xbf"),
            "Gr\xc3\xb6\xc3\x9f"
            "e \xc3\xa9t\xc3\xa9 \xc3\xbf"},
        {KEL_ERROR_TEXT("invalid value for argument of type string"),
            "invalid value for argument of type string"},
        {KEL_ERROR_TEXT("tab\there, newline\nand %d %q %s"), "tab\there, newline\nand %d %q %s"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(expand(c.msg), c.text);
    }
}

TEST(Message, PrintingHonoursPrecisionAndFormats) {
    std::string out;
    kel_print_t print = kel_test::string_print(&out);
    // The precision applies to the expanded text, so seven characters of KeyboardInterrupt leave
    // Keyboar.
    kel_printf(&print, "[%S|%.7S|%S]", KEL_ERROR_TEXT("KeyboardInterrupt"),
        KEL_ERROR_TEXT("KeyboardInterrupt"), KEL_ERROR_TEXT(""));
    EXPECT_EQ(out, "[KeyboardInterrupt|Keyboar|]");
    out.clear();
    // Here the format string itself is the compressed message, and its conversions must still work
    // after expansion.
    kel_cprintf(&print, KEL_ERROR_TEXT("%d files in %s"), 3, "lib");
    EXPECT_EQ(out, "3 files in lib");
}

} // namespace
