// Shared fixture of the exception, non-local return and print tests: a fresh
// heap over a static buffer and a frame stack per test, with the interned
// strings and prebuilt exceptions started but not the rest of the runtime.
#ifndef ORRERY_TESTS_UNIT_EXC_KEL_FIXTURE_H
#define ORRERY_TESTS_UNIT_EXC_KEL_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "py/objexcept.h"
#include "py/objstr.h"
#include "tests/support/kel_test_fixture.h"

namespace keltest {

using kel_test::capture_t;
using kel_test::catch_raise;
using kel_test::exc_text;
using kel_test::print_as;

constexpr size_t HEAP_BYTES = 32 * 1024;
constexpr size_t PYSTACK_BYTES = 1024;
alignas(16) inline uint8_t heap_mem[HEAP_BYTES];
alignas(8) inline uint8_t pystack_mem[PYSTACK_BYTES];

// A str object of s.
inline kel_obj_t str(const char *s) {
    return kel_obj_new_str(s, strlen(s));
}

// A new exception of type with args.
inline kel_obj_t make(const kel_obj_type_t *type, std::initializer_list<kel_obj_t> args) {
    return kel_obj_exception_make_new(type, args.size(), 0, args.begin());
}

class KelTest : public kel_test::VmTest {
protected:
    kel_test::vm_options options() const override {
        return {.heap = heap_mem, .heap_bytes = HEAP_BYTES, .pystack = pystack_mem,
            .pystack_bytes = PYSTACK_BYTES};
    }
};

} // namespace keltest

#endif // ORRERY_TESTS_UNIT_EXC_KEL_FIXTURE_H
