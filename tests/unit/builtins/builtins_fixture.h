// Shared fixture of the built-in function tests: a started interpreter, calls
// through the builtins table by name, console output collected instead of
// written, and console input fed from a string.
#ifndef ORRERY_TESTS_UNIT_BUILTINS_BUILTINS_FIXTURE_H
#define ORRERY_TESTS_UNIT_BUILTINS_BUILTINS_FIXTURE_H

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "py/builtin.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "tests/support/kel_test_fixture.h"

namespace blttest {

using kel_test::builtin;
using kel_test::catch_raise;
using kel_test::exc_text;
using kel_test::list;
using kel_test::print_as;
using kel_test::raised_type;
using kel_test::small;
using kel_test::str;
using kel_test::tuple;

// Console output of the code under test (the console layer's output routine
// is replaced in this binary) and the input it reads.
inline kel_test::capture_t console_out;
inline const char *console_in = "";

// The global name of a fixed module.
inline kel_obj_t module_attr(const kel_obj_module_t &m, const char *name) {
    kel_map_elem_t *e =
        kel_map_lookup(&m.globals->map, KEL_OBJ_NEW_QSTR(qstr_from_str(name)), KEL_MAP_LOOKUP);
    return e == nullptr ? KEL_OBJ_NULL : e->value;
}

// Calls fun with positional args and keyword (name, value) pairs.
inline kel_obj_t call(kel_obj_t fun, std::initializer_list<kel_obj_t> args,
    std::initializer_list<std::pair<const char *, kel_obj_t>> kw = {}) {
    kel_obj_t flat[16] = {};
    size_t n = 0;
    for (kel_obj_t a : args) {
        flat[n++] = a;
    }
    for (const auto &p : kw) {
        flat[n++] = KEL_OBJ_NEW_QSTR(qstr_from_str(p.first));
        flat[n++] = p.second;
    }
    return kel_call_function_n_kw(fun, args.size(), kw.size(), flat);
}

// The items an iterable yields, as their reprs joined by spaces.
inline std::string items_of(kel_obj_t iterable) {
    std::string out;
    kel_obj_t exc = catch_raise([&] {
        kel_obj_t it = kel_getiter(iterable, nullptr);
        kel_obj_t item;
        while ((item = kel_iternext(it)) != KEL_OBJ_STOP_ITERATION) {
            if (!out.empty()) {
                out += " ";
            }
            out += print_as(item);
        }
    });
    return exc == KEL_OBJ_NULL ? out : "<raised " + std::string(kel_obj_get_type_str(exc)) + ">";
}

class BuiltinsTest : public kel_test::VmTest {
  protected:
    BuiltinsTest() : VmTest({.heap_bytes = 64 * 1024, .stack_limit = 0}) {}
    void SetUp() override {
        console_out.clear();
        console_in = "";
        VmTest::SetUp();
    }
};

} // namespace blttest

#endif // ORRERY_TESTS_UNIT_BUILTINS_BUILTINS_FIXTURE_H
