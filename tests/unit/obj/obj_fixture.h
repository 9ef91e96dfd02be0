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

// Heap words a test keeps outside the scanned stack (for instance the table
// of a map record held in the fixture); the collector marks them as roots.
inline void *extra_roots[8];
inline void mark_extra_roots() {
    gc_collect_root(extra_roots, KEL_ARRAY_SIZE(extra_roots));
}

inline kel_obj_t heap_str(const char *s) {
    return kel_obj_new_str_copy(&kel_type_str, (const byte *)s, strlen(s));
}

// Bytes in use on the heap.
inline size_t heap_used() {
    gc_info_t info;
    gc_info(&info);
    return info.used;
}

class ObjTest : public kel_test::VmTest {
protected:
    ObjTest() : VmTest({.heap_bytes = 64 * 1024, .stack_limit = 0, .collect_root_hook = mark_extra_roots}) {}
    void SetUp() override {
        memset(extra_roots, 0, sizeof(extra_roots));
        VmTest::SetUp();
    }
};

} // namespace objtest

#endif // ORRERY_TESTS_UNIT_OBJ_OBJ_FIXTURE_H
