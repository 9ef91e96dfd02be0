// The internal-fault check KEL_ASSERT: on in this build, silent while its
// condition holds, and when it fails, stops the program through the port's
// fatal-error path with the place and the condition; checks inside the core
// go the same way.
#include <gtest/gtest.h>

#include <cstdint>

#include "py/fault.h"
#include "py/pystack.h"

namespace {

int checked_calls = 0;

int counted(int v) {
    checked_calls++;
    return v;
}

TEST(FaultTest, HoldingConditionIsEvaluatedOnceAndPasses) {
    checked_calls = 0;
    KEL_ASSERT(counted(1) == 1);
    EXPECT_EQ(checked_calls, 1);
}

TEST(FaultDeathTest, FailingConditionStopsWithPlaceAndCondition) {
    EXPECT_DEATH(KEL_ASSERT(counted(2) == 3), "fault_test\\.cpp:[0-9]+: internal fault: counted\\(2\\) == 3");
    EXPECT_DEATH(KEL_ASSERT(!"never here"), "internal fault: !\"never here\"");
}

TEST(FaultDeathTest, CoreChecksStopTheSameWay) {
    alignas(8) static uint8_t frames[256];
    kel_pystack_init(frames, frames + sizeof(frames));
    void *frame = kel_pystack_alloc(64);
    kel_pystack_free(frame);
    EXPECT_DEATH(kel_pystack_free(frames + 128), "internal fault: .*outside the used frame stack");
}

} // namespace
