// The two guards that turn resource exhaustion into RuntimeError: the
// machine-stack depth check and the frame-stack allocator.
#include "tests/support/kel_test_fixture.h"

namespace {

using kel_test::catch_raise;
using kel_test::exc_text;

using StackLimitsTest = kel_test::VmTestOf<kel_test::core_config>;

int deepest;

// Recursion with a sizeable frame that checks the stack on every entry.
__attribute__((noinline)) int recurse(int depth) {
    // volatile keeps the 512-byte array in the frame, so each level uses a known minimum of stack.
    volatile char frame[512];
    frame[0] = (char)depth;
    kel_cstack_check();
    deepest = depth;
    // Reading frame[0] after the call returns keeps the frame alive across it and prevents a tail
    // call, which would use no more stack.
    return depth < 1000000 ? recurse(depth + 1) + frame[0] : 0;
}

TEST_F(StackLimitsTest, DeepRecursionRaisesRecursionErrorBeforeOverflow) {
    // Allow 64 KiB below the current position: far less than the real stack.
    kel_stack_set_limit(kel_stack_usage() + 64 * 1024);
    deepest = 0;
    kel_obj_t exc = catch_raise([] { recurse(0); });
    ASSERT_NE(exc, KEL_OBJ_NULL);
    EXPECT_TRUE(kel_obj_exception_match(exc, &kel_type_RuntimeError));
    EXPECT_EQ(exc_text(exc), "RuntimeError: maximum recursion depth exceeded");
    EXPECT_GT(deepest, 50);
    // 65536 / 512 is 128, and a level takes at least 512 bytes, so reaching 128 would mean that
    // the limit was passed unnoticed.
    EXPECT_LT(deepest, 64 * 1024 / 512);
}

TEST_F(StackLimitsTest, NoCheckUntilTheLimitIsSet) {
    // A limit of 0 turns the check off, while 1 byte is less than the stack already in use, so the
    // check raises at once.
    kel_stack_set_limit(0);
    EXPECT_EQ(catch_raise([] { kel_cstack_check(); }), KEL_OBJ_NULL);
    kel_stack_set_limit(1);
    EXPECT_NE(catch_raise([] { kel_cstack_check(); }), KEL_OBJ_NULL);
}

TEST_F(StackLimitsTest, PystackAllocRoundsToEightAndFreesInReverse) {
    uint8_t *start = kel_state_ctx.thread.pystack_start;
    void *a = kel_pystack_alloc(1);
    void *b = kel_pystack_alloc(9);
    EXPECT_EQ(a, start);
    EXPECT_EQ(b, start + 8);
    // 1 rounds up to 8 and 9 to 16, which makes 24. Freeing b first takes the usage back to the 8
    // bytes of a.
    EXPECT_EQ(kel_pystack_usage(), 24u);
    kel_pystack_free(b);
    EXPECT_EQ(kel_pystack_usage(), 8u);
    kel_pystack_free(a);
    EXPECT_EQ(kel_pystack_usage(), 0u);
}

TEST_F(StackLimitsTest, PystackExhaustionRaisesPlainMessage) {
    size_t taken = 0;
    kel_obj_t exc = catch_raise([&] {
        for (;;) {
            kel_pystack_alloc(100);
            // A request for 100 takes 104 bytes, and it is counted only after it succeeds, so the
            // total is the number of whole 104-byte blocks that fit.
            taken += 104;
        }
    });
    ASSERT_NE(exc, KEL_OBJ_NULL);
    EXPECT_EQ(exc_text(exc), "RuntimeError: pystack exhausted");
    EXPECT_EQ(taken, kel_test::core_config.pystack_bytes / 104 * 104);
    EXPECT_EQ(kel_pystack_usage(), 0u) << "the jump releases the frames taken since the handler point";
}

TEST_F(StackLimitsTest, HugePystackRequestDoesNotWrap) {
    // Rounding SIZE_MAX up to a multiple of eight would overflow to 0 and seem to fit. The last
    // size does not overflow and is just one byte too large.
    for (size_t n : {SIZE_MAX, SIZE_MAX - 3, (size_t)kel_test::core_config.pystack_bytes + 1}) {
        kel_obj_t exc = catch_raise([n] { kel_pystack_alloc(n); });
        EXPECT_NE(exc, KEL_OBJ_NULL) << n;
        EXPECT_EQ(kel_pystack_usage(), 0u) << n;
    }
    EXPECT_NE(kel_pystack_alloc(kel_test::core_config.pystack_bytes), nullptr) << "an exact fit succeeds";
}

} // namespace
