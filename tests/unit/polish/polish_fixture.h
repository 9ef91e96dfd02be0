// Fixture of the sequence search and int byte-conversion tests: a fresh
// interpreter with its runtime on a static heap and frame stack.
#ifndef ORRERY_TESTS_UNIT_POLISH_POLISH_FIXTURE_H
#define ORRERY_TESTS_UNIT_POLISH_POLISH_FIXTURE_H

#include "tests/support/kel_test_fixture.h"

namespace polish {

constexpr size_t HEAP_BYTES = 256 * 1024;
constexpr size_t PYSTACK_BYTES = 8 * 1024;
alignas(16) inline uint8_t heap_mem[HEAP_BYTES];
alignas(16) inline uint8_t pystack_mem[PYSTACK_BYTES];

class PolishTest : public kel_test::VmTest {
protected:
    kel_test::vm_options options() const override {
        kel_test::vm_options o;
        o.heap = heap_mem;
        o.heap_bytes = HEAP_BYTES;
        o.pystack = pystack_mem;
        o.pystack_bytes = PYSTACK_BYTES;
        o.stack_limit = 256 * 1024;
        o.start_runtime = true;
        return o;
    }
};

} // namespace polish

#endif // ORRERY_TESTS_UNIT_POLISH_POLISH_FIXTURE_H
