// The line editor: keys go in through the scripted console; the buffer and
// the bytes echoed to the terminal come out.
#include <gtest/gtest.h>

#include <string>

#include "py/vstr.h"
#include "shared/readline/readline.h"
#include "tests/support/kel_test_fixture.h"
#include "tests/unit/repl/scripted_console.h"

namespace {

using repl_test::console_script;
using repl_test::console_take_output;

class ReadlineTest : public kel_test::VmTest {
  protected:
    void SetUp() override {
        VmTest::SetUp();
        readline_init0();
        vstr_init(&line_, 16);
        // A statement's first line enables auto-indent for the lines after it.
        edit("\r");
        console_take_output();
    }
    // Edits one line from keys (appended to what `line_` already holds).
    int edit(const std::string &keys, const char *prompt = ">>> ") {
        console_script(keys);
        return readline(&line_, prompt);
    }
    std::string text() const { return std::string(line_.buf, line_.len); }
    void mark_roots() override { gc_collect_ptr(line_.buf); }
    vstr_t line_;
};

TEST_F(ReadlineTest, TypingEchoesAndEnterEndsTheLine) {
    EXPECT_EQ(edit("abc\r"), 0);
    EXPECT_EQ(text(), "abc");
    EXPECT_EQ(console_take_output(), ">>> abc\r\n");
}

TEST_F(ReadlineTest, LineFeedAloneDoesNotEndTheLine) {
    EXPECT_EQ(edit("ab\ncd\r"), 0);
    EXPECT_EQ(text(), "abcd");
}

TEST_F(ReadlineTest, ControlKeysOnAnEmptyLineAreReturned) {
    for (int key = 1; key <= 5; key++) {
        vstr_reset(&line_);
        EXPECT_EQ(edit(std::string(1, (char)key)), key);
    }
    // Ctrl-C also ends a line with text; Ctrl-D there is ignored.
    vstr_reset(&line_);
    EXPECT_EQ(edit("ab\x04"
                   "c\x03"),
        3);
    EXPECT_EQ(text(), "abc");
}

TEST_F(ReadlineTest, CursorMovementAndInsertion) {
    // Left twice, insert X, Home, insert Y, End, insert Z.
    EXPECT_EQ(edit("abcd\x1b[D\x1b[DX\x01Y\x05Z\r"), 0);
    EXPECT_EQ(text(), "YabXcdZ");
    console_take_output();
    vstr_reset(&line_);
    // ESC [ 1 ~ is home, ESC [ 4 ~ end, ESC O H / ESC O F too; ESC [ 3 ~ deletes.
    EXPECT_EQ(edit("abc\x1b[1~\x1b[3~\x1b[4~d\x1bOHe\x1bOFf\r"), 0);
    EXPECT_EQ(text(), "ebcdf");
}

TEST_F(ReadlineTest, EchoOfAnInsertionRedrawsTheTail) {
    edit("ab\x1b[DX\r");
    // "ab", back one column, then "Xb" and back over the "b".
    EXPECT_EQ(console_take_output(), ">>> ab\bXb\b\r\n");
}

TEST_F(ReadlineTest, BackspaceRemovesOneCharacterOrFourSpaces) {
    EXPECT_EQ(edit("abc\x7f\b\r"), 0);
    EXPECT_EQ(text(), "a");
    vstr_reset(&line_);
    edit("        \x7f\r");
    EXPECT_EQ(text(), "    ");
    vstr_reset(&line_);
    // A multi-byte character goes as a whole.
    edit("a\xc3\xa9\x7f\r");
    EXPECT_EQ(text(), "a");
}

TEST_F(ReadlineTest, Utf8CharacterIsEchoedWhenComplete) {
    edit("\xe2\x82\xac\r");
    EXPECT_EQ(text(), "\xe2\x82\xac");
    EXPECT_EQ(console_take_output(), ">>> \xe2\x82\xac\r\n");
}

TEST_F(ReadlineTest, LongMovesUseTheCursorSequence) {
    std::string keys(1200, 'x');
    keys += "\x01\r";
    edit(keys);
    std::string out = console_take_output();
    EXPECT_NE(out.find("\x1b[999D\x1b[201D"), std::string::npos);
}

TEST_F(ReadlineTest, HistoryRecallWithArrows) {
    edit("one\r");
    vstr_reset(&line_);
    edit("two\r");
    vstr_reset(&line_);
    // Up gives the newest, up again the older, down goes back.
    EXPECT_EQ(edit("\x1b[A\x1b[A\x1b[B\r"), 0);
    EXPECT_EQ(text(), "two");
    vstr_reset(&line_);
    // Up past the oldest stays there; down past the newest empties the line.
    EXPECT_EQ(edit("\x1b[A\x1b[A\x1b[A\x1b[A\r"), 0);
    EXPECT_EQ(text(), "one");
    vstr_reset(&line_);
    EXPECT_EQ(edit("\x1b[A\x1b[B\r"), 0);
    EXPECT_EQ(text(), "");
}

TEST_F(ReadlineTest, HistoryKeepsEightDistinctEntries) {
    for (int i = 0; i < 9; i++) {
        vstr_reset(&line_);
        edit("line" + std::to_string(i) + "\r");
        vstr_reset(&line_);
        edit("line" + std::to_string(i) + "\r"); // a repeat is not stored
    }
    vstr_reset(&line_);
    edit(std::string(8 * 3, ' ').replace(0, 24, "\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A") +
        "\x1b[A\r");
    EXPECT_EQ(text(), "line1"); // line0 was pushed out
}

TEST_F(ReadlineTest, AutoIndentAfterColonAndTheTypedSpace) {
    vstr_add_str(&line_, "if x:\n");
    EXPECT_EQ(edit("pass\r", "... "), 0);
    EXPECT_EQ(text(), "if x:\n    pass");
    EXPECT_EQ(console_take_output(), "...     pass\r\n");

    vstr_reset(&line_);
    vstr_add_str(&line_, "if x:\n");
    edit(" y\r", "... ");
    EXPECT_EQ(text(), "if x:\n y"); // one of the inserted spaces stood for the typed one

    vstr_reset(&line_);
    vstr_add_str(&line_, "if x:\n");
    edit("\x7fy\r", "... ");
    EXPECT_EQ(text(), "if x:\ny"); // backspace takes the whole indent

    vstr_reset(&line_);
    vstr_add_str(&line_, "if x:\n");
    edit("\ty\r", "... "); // tab switches auto-indent off for the statement
    EXPECT_EQ(text(), "if x:\n    y");
    vstr_add_str(&line_, ":\n");
    edit("z\r", "... ");
    EXPECT_EQ(text(), "if x:\n    y:\nz");
}

TEST_F(ReadlineTest, IndentKeepsTheDepthAndStopsAfterTwoBlankLines) {
    vstr_add_str(&line_, "if x:\n    if y:\n");
    edit("z\r", "... ");
    EXPECT_EQ(text(), "if x:\n    if y:\n        z");
    vstr_reset(&line_);
    vstr_add_str(&line_, "if x:\n    a\n    \n");
    edit("\r", "... ");
    EXPECT_EQ(text(), "if x:\n    a\n    \n    "); // one blank line keeps the depth
    vstr_add_str(&line_, "\n");
    edit("\r", "... ");
    EXPECT_EQ(text(), "if x:\n    a\n    \n    \n");
}

TEST_F(ReadlineTest, TabAfterSpaceInsertsFourSpaces) {
    edit("x = \tb\r");
    EXPECT_EQ(text(), "x =     b");
}

TEST_F(ReadlineTest, EndOfInputActsAsCtrlD) {
    EXPECT_EQ(edit(""), 4);
}

} // namespace
