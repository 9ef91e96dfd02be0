// Tab completion against the main module, the built-ins and module names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "py/runtime.h"
#include "shared/runtime/repl_complete.h"
#include "tests/support/kel_test_fixture.h"

namespace {

// Runs kel_repl_autocomplete inside a VM and checks what it adds to a piece of typed text. A test
// that needs its own names first runs source through define, then passes text to complete, which
// folds every outcome into one string: a raised exception, a negative return for a printed list,
// or the completion bytes. The printer writes into printed_, which each complete call clears, so a
// listing must be read before the next call.
class CompleteTest : public kel_test::VmTest {
  protected:
    CompleteTest() : VmTest({.pystack_bytes = 4096}) {}
    // The completion bytes for text, or "<printed>" when candidates were listed.
    std::string complete(const char *text) {
        const char *completion = nullptr;
        printed_.clear();
        kel_print_t print = kel_test::string_print(&printed_);
        int n = 0;
        kel_obj_t exc = kel_test::catch_raise(
            [&] { n = kel_repl_autocomplete(text, std::strlen(text), &print, &completion); });
        // Tested before n, which still holds its initial 0 after a raise and would pass for an
        // empty completion.
        if (exc != KEL_OBJ_NULL) return "<raised " + kel_test::print_as(exc, PRINT_EXC) + ">";
        if (n < 0) return "<printed>";
        return std::string(completion ? completion : "", n);
    }
    void define(const char *src) {
        kel_obj_t exc =
            kel_test::catch_raise([&] { kel_test::run_source(src, std::strlen(src), KEL_PARSE_FILE_INPUT); });
        ASSERT_EQ(exc, KEL_OBJ_NULL) << kel_test::print_as(exc, PRINT_EXC);
    }
    std::string printed_;
};

TEST_F(CompleteTest, NamesOfTheMainModuleAndBuiltins) {
    define("zebra_count = 1\nzebra_colour = 2\n");
    EXPECT_EQ(complete("zebra_cou"), "nt");
    // Both names go on with "ra_co" and then differ (u against l), so only the shared part is
    // added.
    EXPECT_EQ(complete("zeb"), "ra_co");
    EXPECT_EQ(complete("x = zebra_cou"), "nt"); // the word after other text
    EXPECT_EQ(complete("isinst"), "ance");
    EXPECT_EQ(complete("qqqq"), "");
}

TEST_F(CompleteTest, AttributesOfDottedNames) {
    define("class Thing:\n    alpha_one = 1\n    alpha_two = 2\nt = Thing()\n");
    EXPECT_EQ(complete("t.alpha_t"), "wo");
    EXPECT_EQ(complete("t.alp"), "ha_");
    EXPECT_EQ(complete("undefined_name."), "");
    EXPECT_EQ(complete("t.nothing."), "");
}

TEST_F(CompleteTest, SeveralCandidatesArePrintedInColumns) {
    define("walrus_a = 1\nwalrus_b = 2\nwalrus_c = 3\n");
    EXPECT_EQ(complete("walrus_"), "<printed>");
    // Each name has 8 characters and 8 spaces after it, so columns start 16 apart.
    EXPECT_EQ(printed_, "\nwalrus_a        walrus_b        walrus_c\n");
}

TEST_F(CompleteTest, ImportKeywordAndModuleNames) {
    EXPECT_EQ(complete("imp"), "ort ");
    EXPECT_EQ(complete("import sy"), "s");
    EXPECT_EQ(complete("x = imp"), "");
}

} // namespace
