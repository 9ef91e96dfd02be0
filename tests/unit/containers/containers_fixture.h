// Fixture of the container tests: a fresh interpreter with its runtime on a
// small heap, and helpers that build small objects.
#ifndef ORRERY_TESTS_UNIT_CONTAINERS_CONTAINERS_FIXTURE_H
#define ORRERY_TESTS_UNIT_CONTAINERS_CONTAINERS_FIXTURE_H

#include <initializer_list>
#include <string>

#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objset.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "tests/support/kel_test_fixture.h"

namespace ctest {

using kel_test::builtin;
using kel_test::catch_raise;
using kel_test::exc_type_name;
using kel_test::list;
using kel_test::print_as;
using kel_test::raised_text;
using kel_test::raised_type;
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

class ContainersTest : public kel_test::VmTest {
  protected:
    ContainersTest() : VmTest({.heap_bytes = 256 * 1024, .pystack_bytes = 8 * 1024}) {}
};

// A small int, or None for the sentinel value NONE.
constexpr kel_int_t NONE = 0x7fff;
inline kel_obj_t bound(kel_int_t v) {
    return v == NONE ? kel_const_none : KEL_OBJ_NEW_SMALL_INT(v);
}

// A list 0, 1, ..., n - 1.
inline kel_obj_t iota_list(kel_int_t n) {
    kel_obj_t l = kel_obj_new_list(0, nullptr);
    for (kel_int_t i = 0; i < n; ++i) {
        kel_obj_list_append(l, small(i));
    }
    return l;
}

} // namespace ctest

#endif // ORRERY_TESTS_UNIT_CONTAINERS_CONTAINERS_FIXTURE_H
