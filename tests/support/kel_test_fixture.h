// GoogleTest base of the fixtures that run each test on a fresh interpreter:
// starts it from the options an area's fixture gives and, after the test,
// checks that no handler point was left pushed before stopping it.
#ifndef ORRERY_TESTS_SUPPORT_KEL_TEST_FIXTURE_H
#define ORRERY_TESTS_SUPPORT_KEL_TEST_FIXTURE_H

#include <gtest/gtest.h>

#include "tests/support/kel_test_vm.h"

namespace kel_test {

class VmTest : public ::testing::Test {
protected:
    // The heap, frame stack and start-up this area's tests need.
    virtual vm_options options() const = 0;

    void SetUp() override {
        vm_start(options());
    }
    void TearDown() override {
        EXPECT_EQ(kel_state_ctx.thread.nlr_top, nullptr) << "a handler point was left pushed";
        vm_stop();
    }
};

} // namespace kel_test

#endif // ORRERY_TESTS_SUPPORT_KEL_TEST_FIXTURE_H
