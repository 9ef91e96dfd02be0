// Whether a statement typed at the friendly prompt needs another line.
#include <gtest/gtest.h>

#include "shared/runtime/repl_complete.h"

namespace {

// Feeds a table of source texts to kel_repl_continue_with_input and compares each answer with the
// expected one. A compound statement goes on until its text ends in a newline: "if x:\n    pass"
// wants more, the same text with a final "\n" does not. Brackets inside quotes do not count, while
// an open triple quote does.
TEST(ContinueTest, Table) {
    struct Case {
        const char *text;
        bool more;
    } cases[] = {
        {"", false},
        {"x = 1", false},
        {"if x:", true},
        {"if x:\n    pass\n", false},
        {"if x:\n    pass", true},
        {"iffy = 2", false},
        {"if(x): y()", true},
        {"for i in r:", true},
        {"while 1: pass", true},
        {"try:", true},
        {"with f:", true},
        {"def f():", true},
        {"class C:", true},
        {"async def f():", true},
        {"@dec", true},
        {"@dec\ndef f(): pass\n", false},
        {"print(1,", true},
        {"print(1, [2,", true},
        {"d = {1:", true},
        {"(1))", false},
        {"x = '('", false},
        {"x = \"(\"", false},
        {"s = '''abc", true},
        {"s = '''abc'''", false},
        {"s = \"\"\"a\n'''", true},
        {"s = \"\"\"a\n\"\"\"", false},
        {"s = 'it\\'s ('", false},
        {"s = '\\\\' + (", true},
        {"x = 1 + \\", true},
        {"s = '''a ' b", true},
    };
    for (const Case &c : cases) {
        // EXPECT lets later rows run after a mismatch, so the text is printed to identify the row.
        EXPECT_EQ(kel_repl_continue_with_input(c.text), c.more) << "text: " << c.text;
    }
}

} // namespace
