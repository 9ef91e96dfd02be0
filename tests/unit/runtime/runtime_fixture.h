// Shared fixture of the runtime tests: a fresh started interpreter per test
// (module registry, __main__ dict, sys lists) with a frame stack, and helpers
// to build values, catch raises and evaluate small sources.
#ifndef ORRERY_TESTS_UNIT_RUNTIME_RUNTIME_FIXTURE_H
#define ORRERY_TESTS_UNIT_RUNTIME_RUNTIME_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "py/compile.h"
#include "py/lexer.h"
#include "py/objdict.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parse.h"
#include "tests/support/kel_test_fixture.h"

namespace rttest {

using kel_test::catch_raise;
using kel_test::exc_text;
using kel_test::list;
using kel_test::print_as;
using kel_test::raised_text;
using kel_test::raises;
using kel_test::small;
using kel_test::str;
using kel_test::tuple;

inline kel_obj_t q(qstr name) {
    return KEL_OBJ_NEW_QSTR(name);
}

// The repr of o, or "<raised T>".
inline std::string repr(kel_obj_t o) {
    return print_as(o, PRINT_REPR);
}

// Compiles src with the given input kind in the current globals and runs it;
// the module function's result.
inline kel_obj_t run_source(const char *src, kel_parse_input_kind_t kind) {
    return kel_test::run_source(src, strlen(src), kind);
}

// Repr of the value of an expression, or the text of the exception it raised.
inline std::string eval(const char *src) {
    kel_obj_t value = KEL_OBJ_NULL;
    kel_obj_t exc = catch_raise([&] { value = run_source(src, KEL_PARSE_EVAL_INPUT); });
    return exc != KEL_OBJ_NULL ? exc_text(exc) : repr(value);
}

// Runs statements at module level; "" or the text of the exception raised.
inline std::string exec(const char *src) {
    kel_obj_t exc = catch_raise([&] { run_source(src, KEL_PARSE_FILE_INPUT); });
    return exc != KEL_OBJ_NULL ? exc_text(exc) : std::string();
}

class RuntimeTest : public kel_test::VmTest {
  protected:
    RuntimeTest() : VmTest({.heap_bytes = 128 * 1024, .pystack_bytes = 4096}) {}
};

} // namespace rttest

#endif // ORRERY_TESTS_UNIT_RUNTIME_RUNTIME_FIXTURE_H
