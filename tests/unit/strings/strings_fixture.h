// Shared fixture of the string tests: a fresh started interpreter per test and
// an evaluator giving the repr of an expression's value, or "!Type" naming
// the exception it raised.
#ifndef ORRERY_TESTS_UNIT_STRINGS_STRINGS_FIXTURE_H
#define ORRERY_TESTS_UNIT_STRINGS_STRINGS_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <string>

#include "py/compile.h"
#include "py/lexer.h"
#include "py/objstr.h"
#include "py/parse.h"
#include "tests/support/kel_test_fixture.h"

namespace strtest {

// One expression and what python3 gives for it (repr, or "!Type").
struct eval_case {
    const char *expr;
    const char *expect;
};

inline kel_obj_t eval_source(const char *src) {
    return kel_test::run_source(src, strlen(src), KEL_PARSE_EVAL_INPUT);
}

inline std::string eval(const char *src) {
    kel_obj_t value = KEL_OBJ_NULL;
    kel_obj_t exc = kel_test::catch_raise([&] { value = eval_source(src); });
    if (exc != KEL_OBJ_NULL) {
        return "!" + kel_test::exc_type_name(exc);
    }
    return kel_test::print_as(value, PRINT_REPR);
}

class StrTest : public kel_test::VmTest {
  protected:
    StrTest() : VmTest({.heap_bytes = 128 * 1024, .pystack_bytes = 4096}) {}

    // Evaluates each case, collecting the collector's work between them.
    void check_table(const eval_case *cases, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(eval(cases[i].expr), cases[i].expect) << cases[i].expr;
            gc_collect();
        }
    }
};

} // namespace strtest

#endif // ORRERY_TESTS_UNIT_STRINGS_STRINGS_FIXTURE_H
