// Fixture of the container tests: a fresh interpreter on a small static heap
// and helpers that build small objects.
#ifndef ORRERY_TESTS_UNIT_CONTAINERS_CONTAINERS_FIXTURE_H
#define ORRERY_TESTS_UNIT_CONTAINERS_CONTAINERS_FIXTURE_H

#include <initializer_list>

#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objset.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "tests/support/kel_test_fixture.h"

namespace ctest {

using kel_test::list;
using kel_test::small;

constexpr size_t HEAP_BYTES = 64 * 1024;
alignas(16) inline uint8_t heap_mem[HEAP_BYTES];

class ContainersTest : public kel_test::VmTest {
protected:
    kel_test::vm_options options() const override {
        kel_test::vm_options o;
        o.heap = heap_mem;
        o.heap_bytes = HEAP_BYTES;
        o.start_runtime = true;
        return o;
    }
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
