// Handler points: nesting, values carried by a jump, registers restored, jump
// callbacks, the frame stack restored by a jump, and a jump with no handler.
#include <csetjmp>

#include "supervisor/shared/safe_mode.h"
#include "tests/support/kel_test_fixture.h"

namespace {

using NlrTest = kel_test::VmTestOf<kel_test::core_config>;

// Puts depth + 1 real frames between the handler point and the jump; inlining would remove the
// frames that the jump has to cross.
__attribute__((noinline)) void raise_at_depth(int depth, void *val) {
    if (val == nullptr) {
        return;
    }
    if (depth > 0) {
        raise_at_depth(depth - 1, val);
        __asm__ volatile(""); // keep the recursion from becoming a loop
    } else {
        nlr_jump(val);
    }
}

// Only the addresses matter: they are two distinct values for a jump to carry.
int marker_a, marker_b;

TEST_F(NlrTest, JumpReturnsValueToInnermostHandlerThenOuter) {
    nlr_buf_t outer;
    // stage changes after nlr_push has returned 0 and is read after its second return. Without
    // volatile it could sit in a register that the jump sets back to the older value.
    volatile int stage = 0;
    if (nlr_push(&outer) == 0) {
        nlr_buf_t inner;
        // nlr_push returns 0 when the point is set and nonzero when a jump arrives, so the else
        // branch runs after raise_at_depth on the same call.
        if (nlr_push(&inner) == 0) {
            stage = 1;
            raise_at_depth(10, &marker_a);
            FAIL() << "nlr_jump returned";
        } else {
            EXPECT_EQ(inner.ret_val, &marker_a);
            EXPECT_EQ(kel_state_ctx.thread.nlr_top, &outer) << "the inner point is removed by the jump";
            stage = 2;
        }
        // The first jump has already removed the inner point, so this one goes to the outer
        // handler. Neither point needs nlr_pop.
        raise_at_depth(3, &marker_b);
        FAIL() << "nlr_jump returned";
    } else {
        EXPECT_EQ(outer.ret_val, &marker_b);
        EXPECT_EQ(stage, 2);
    }
    EXPECT_EQ(kel_state_ctx.thread.nlr_top, nullptr);
}

TEST_F(NlrTest, PopOnNormalExitRestoresOuterHandler) {
    nlr_buf_t outer, inner;
    ASSERT_EQ(nlr_push(&outer), 0);
    ASSERT_EQ(nlr_push(&inner), 0);
    EXPECT_EQ(inner.prev, &outer);
    // Points are popped in reverse order of pushing, and both must be gone before their buffers
    // leave scope.
    nlr_pop();
    EXPECT_EQ(kel_state_ctx.thread.nlr_top, &outer);
    nlr_pop();
}

// Values computed before the handler point and only read after the jump may
// live in callee-saved registers; the jump must bring them back.
__attribute__((noinline)) int sum_across_jump(int a, int b, int c, int d) {
    int w = a * 3 + 1, x = b * 5 + 2, y = c * 7 + 3, z = d * 11 + 4;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // The jump makes nlr_push return nonzero, which skips the block and goes on to the sum.
        // For 1, 2, 3, 4 it is 4 + 12 + 24 + 48 = 88.
        raise_at_depth(5, &marker_a);
    }
    return w + x + y + z;
}

TEST_F(NlrTest, CalleeSavedValuesSurviveJump) {
    EXPECT_EQ(sum_across_jump(1, 2, 3, 4), (1 * 3 + 1) + (2 * 5 + 2) + (3 * 7 + 3) + (4 * 11 + 4));
}

struct counting_node_t {
    nlr_jump_callback_node_t node; // first, so the node address is the record's
    int id;
    int *log;
    int *log_len;
};

void log_callback(void *node) {
    // The callback gets the address of the node member, which is also the record's address because
    // node comes first.
    counting_node_t *c = static_cast<counting_node_t *>(node);
    c->log[(*c->log_len)++] = c->id;
}

__attribute__((noinline)) void push_two_callbacks_then_raise(int *log, int *log_len) {
    // These records live in a frame that the jump abandons, so their callbacks must run before
    // that stack space is reused.
    counting_node_t second = {{}, 2, log, log_len};
    counting_node_t third = {{}, 3, log, log_len};
    nlr_push_jump_callback(&second.node, log_callback);
    nlr_push_jump_callback(&third.node, log_callback);
    raise_at_depth(2, &marker_a);
}

// Sets up a handler point in its own frame, below the caller's callback node.
__attribute__((noinline)) void handler_around_two_callbacks(int *log, int *log_len) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        push_two_callbacks_then_raise(log, log_len);
        nlr_pop();
    }
}

TEST_F(NlrTest, JumpRunsCallbacksBelowHandlerNewestFirst) {
    int log[8];
    int log_len = 0;
    counting_node_t outer = {{}, 1, log, &log_len};
    nlr_push_jump_callback(&outer.node, log_callback); // registered before the handler
    handler_around_two_callbacks(log, &log_len);
    // From newest to oldest the list is 3, 2, 1. Node 1 was on top when the handler point was set,
    // so the jump stops there after running 3 and 2.
    ASSERT_EQ(log_len, 2);
    EXPECT_EQ(log[0], 3);
    EXPECT_EQ(log[1], 2);
    EXPECT_EQ(kel_state_ctx.thread.nlr_jump_callback_top, &outer.node)
        << "the outer callback stays registered";
    nlr_pop_jump_callback(true);
    EXPECT_EQ(log_len, 3);
    EXPECT_EQ(log[2], 1);
    EXPECT_EQ(kel_state_ctx.thread.nlr_jump_callback_top, nullptr);
}

TEST_F(NlrTest, PopJumpCallbackRunsOnlyWhenAsked) {
    int log[2];
    int log_len = 0;
    counting_node_t node = {{}, 7, log, &log_len};
    nlr_push_jump_callback(&node.node, log_callback);
    nlr_pop_jump_callback(false);
    EXPECT_EQ(log_len, 0);
    nlr_push_jump_callback(&node.node, log_callback);
    nlr_pop_jump_callback(true);
    EXPECT_EQ(log_len, 1);
}

// A depth of 20 leaves 21 frames of 24 bytes allocated, 504 bytes in all, when the jump is made.
// The frees after the recursion are then skipped, so the jump itself must give the space back.
__attribute__((noinline)) void nested_frames_then_raise(int depth) {
    void *frame = kel_pystack_alloc(24);
    memset(frame, 0xab, 24);
    if (depth > 0) {
        nested_frames_then_raise(depth - 1);
    } else if (depth == 0) {
        nlr_jump(&marker_a);
    }
    kel_pystack_free(frame);
}

TEST_F(NlrTest, JumpRestoresFrameStackTopOfTheHandler) {
    void *caller_frame = kel_pystack_alloc(40);
    uint8_t *top_at_push = kel_state_ctx.thread.pystack_cur;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        nested_frames_then_raise(20);
        nlr_pop();
        FAIL() << "no jump";
    }
    EXPECT_EQ(kel_state_ctx.thread.pystack_cur, top_at_push);
    // 40 is already a multiple of eight, so the caller's frame accounts for exactly this much, and
    // it is still released normally afterwards.
    EXPECT_EQ(kel_pystack_usage(), 40u);
    kel_pystack_free(caller_frame);
    EXPECT_EQ(kel_pystack_usage(), 0u);
}

jmp_buf safe_mode_escape;
safe_mode_t safe_mode_reason;

void record_safe_mode(safe_mode_t reason) {
    safe_mode_reason = reason;
    // Leaves through longjmp because the failed nlr_jump has no handler to continue at. The target
    // must be a setjmp whose function is still running.
    longjmp(safe_mode_escape, 1);
}

TEST_F(NlrTest, JumpWithoutHandlerResetsIntoSafeMode) {
    safe_mode_reason = SAFE_MODE_NONE;
    safe_mode_reset_hook = record_safe_mode;
    if (setjmp(safe_mode_escape) == 0) {
        nlr_jump(&marker_a);
    }
    // The hook is cleared before the test returns, since safe_mode_escape is no longer valid after
    // that.
    safe_mode_reset_hook = nullptr;
    EXPECT_EQ(safe_mode_reason, SAFE_MODE_NLR_JUMP_FAIL);
}

} // namespace
