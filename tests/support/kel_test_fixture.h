// The GoogleTest fixture of every test that runs the interpreter: each test
// gets a fresh interpreter sized by a vm_config (heap, frame stack, stack
// limit, full runtime or only the interned strings and prebuilt exceptions)
// and a table of extra roots.
// After the test it checks that no handler point was left pushed and that the
// heap's allocation tables are consistent, then stops the interpreter.
//
// An area states only what differs from the defaults, in a fixture of its own
// when it adds helpers:
//   class RuntimeTest : public kel_test::VmTest {
//   protected:
//       RuntimeTest() : VmTest({.heap_bytes = 128 * 1024, .pystack_bytes = 4096}) {}
//   };
// or as a name for the configured fixture:
//   using NlrTest = kel_test::VmTestOf<kel_test::core_config>;
#ifndef ORRERY_TESTS_SUPPORT_KEL_TEST_FIXTURE_H
#define ORRERY_TESTS_SUPPORT_KEL_TEST_FIXTURE_H

#include <gtest/gtest.h>

#include "tests/support/kel_test_vm.h"

namespace kel_test {

// How one test's interpreter is set up.
struct vm_config {
    size_t heap_bytes = 64 * 1024;
    size_t pystack_bytes = 0; // frame stack; 0: none
    size_t stack_limit = 256 * 1024; // machine-stack bytes code may use; 0: no depth check
    bool start_runtime = true; // kel_init, or only interned strings and exceptions
    gc_collect_root_hook_t collect_root_hook = nullptr;
    uint8_t *heap = nullptr; // the heap's memory; null: the fixture's arena
};

// Heap pointers a test keeps where the collector does not look (static
// tables, fixture members): without a collect_root_hook of its own, the
// collector marks them as roots. Cleared before each test.
inline void *extra_roots[16];

// Memory the fixture lends to each test's heap and frame stack.
inline constexpr size_t ARENA_HEAP_BYTES = 1024 * 1024;
inline constexpr size_t ARENA_PYSTACK_BYTES = 64 * 1024;
alignas(16) inline uint8_t heap_arena[ARENA_HEAP_BYTES];
alignas(16) inline uint8_t pystack_arena[ARENA_PYSTACK_BYTES];

class VmTest : public ::testing::Test {
  protected:
    explicit VmTest(const vm_config &config = {}) : config_(config) {}

    void SetUp() override {
        ASSERT_TRUE(config_.heap != nullptr || config_.heap_bytes <= ARENA_HEAP_BYTES);
        ASSERT_LE(config_.pystack_bytes, ARENA_PYSTACK_BYTES);
        vm_options o;
        o.heap = config_.heap != nullptr ? config_.heap : heap_arena;
        o.heap_bytes = config_.heap_bytes;
        o.pystack = config_.pystack_bytes != 0 ? pystack_arena : nullptr;
        o.pystack_bytes = config_.pystack_bytes;
        o.stack_limit = config_.stack_limit;
        o.start_runtime = config_.start_runtime;
        o.collect_root_hook =
            config_.collect_root_hook != nullptr ? config_.collect_root_hook : mark_test_roots;
        memset(extra_roots, 0, sizeof(extra_roots));
        running_ = this;
        vm_start(o);
    }
    void TearDown() override {
        expect_clean_state();
        vm_stop();
        running_ = nullptr;
    }

    // Marks the heap pointers this fixture keeps in its members (the fixture
    // object is not scanned), with gc_collect_ptr or gc_collect_root. Members
    // whose pointer changes, such as a growing vstr_t's buffer, belong here.
    virtual void mark_roots() {}

    // Fails the running test if it left a handler point pushed or the heap's
    // tables inconsistent.
    static void expect_clean_state() {
        EXPECT_EQ(kel_state_ctx.thread.nlr_top, nullptr) << "a handler point was left pushed";
        const char *fault = gc_verify();
        EXPECT_EQ(fault, nullptr) << "heap inconsistent after the test: " << (fault ? fault : "");
    }

    vm_config config_;

  private:
    static void mark_test_roots() {
        gc_collect_root(extra_roots, sizeof(extra_roots) / sizeof(extra_roots[0]));
        if (running_ != nullptr) {
            running_->mark_roots();
        }
    }
    static inline VmTest *running_ = nullptr;
};

// The fixture with a configuration fixed at compile time.
template <vm_config Config>
class VmTestOf : public VmTest {
  protected:
    VmTestOf() : VmTest(Config) {}
};

// The core below the runtime: interned strings and the prebuilt exceptions on
// a small heap with a small frame stack, no module dicts, no depth check.
inline constexpr vm_config core_config{
    .heap_bytes = 32 * 1024, .pystack_bytes = 1024, .stack_limit = 0, .start_runtime = false};

} // namespace kel_test

#endif // ORRERY_TESTS_SUPPORT_KEL_TEST_FIXTURE_H
