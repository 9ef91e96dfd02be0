// The host build is 32-bit with exact single-precision floats.
#include <gtest/gtest.h>
#include <cstdint>

TEST(HostBuild, WordsAndPointersAre32Bits) {
    EXPECT_EQ(sizeof(void *), 4u);
    EXPECT_EQ(sizeof(uintptr_t), 4u);
    volatile float a = 16777216.0f, b = 1.0f;
    EXPECT_EQ(a + b, 16777216.0f); // no excess precision
}
