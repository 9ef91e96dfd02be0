// Shared fixture of the object-model, interned-string and map tests: a fresh
// heap over a static buffer and a started interpreter per test, with heap
// words kept outside the scanned stack marked as roots.
#ifndef ORRERY_TESTS_UNIT_OBJ_OBJ_FIXTURE_H
#define ORRERY_TESTS_UNIT_OBJ_OBJ_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <string>

#include "py/objstr.h"
#include "tests/support/kel_test_fixture.h"

namespace objtest {

using kel_test::capture_t;
using kel_test::catch_raise;
using kel_test::print_as;
using kel_test::raises;
using kel_test::small;

using kel_test::extra_roots;
using kel_test::heap_str;
using kel_test::heap_used;

class ObjTest : public kel_test::VmTest {
  protected:
    ObjTest() : VmTest({.heap_bytes = 64 * 1024, .stack_limit = 0}) {}
};

} // namespace objtest

#endif // ORRERY_TESTS_UNIT_OBJ_OBJ_FIXTURE_H
