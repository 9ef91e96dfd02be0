// Shared fixture of the collector tests: a fresh heap over a static buffer,
// the machine-stack top of the test thread, and helpers that hide pointers
// from the conservative scan.
#ifndef ORRERY_TESTS_UNIT_GC_GC_FIXTURE_H
#define ORRERY_TESTS_UNIT_GC_GC_FIXTURE_H

#include <cstdint>
#include <cstring>

#include "tests/support/kel_test_fixture.h"

namespace gctest {

constexpr size_t HEAP_BYTES = 16 * 1024;

// Each test's heap lies at a new place in a large arena: a stale word left in
// some frame by an earlier test then cannot point at one of its blocks.
constexpr size_t HEAP_SLOTS = 64;
alignas(16) inline uint8_t heap_arena[HEAP_SLOTS * HEAP_BYTES];
inline uint8_t *heap_mem = heap_arena;
inline void next_heap_slot() {
    static size_t slot = 0;
    heap_mem = heap_arena + (slot++ % HEAP_SLOTS) * HEAP_BYTES;
}

// A pointer value the scan cannot recognise.
inline uintptr_t hide(const void *p) {
    return ~reinterpret_cast<uintptr_t>(p);
}
inline void *unhide(uintptr_t h) {
    return reinterpret_cast<void *>(~h);
}

// Zeroes 16 KiB of the stack below the caller, every word of it, so no stale
// copy of a pointer left by a returned call survives where the next calls'
// frames (and their unwritten padding words) will lie.
extern "C" void gctest_clobber_stack(void);
inline void clobber_stack() {
    gctest_clobber_stack();
}

// Allocates with the given flags and hands back only the hidden address.
__attribute__((noinline)) inline uintptr_t alloc_hidden(size_t n, unsigned flags = 0) {
    return hide(gc_alloc(n, flags));
}

// Raw heap pointers never appear in a test body: a call argument or a spill
// there would stay in a live frame and act as a root. Helpers unhide them in
// their own frames, which clobber_stack later wipes.
__attribute__((noinline)) inline bool is_live(uintptr_t hidden) {
    return gc_nbytes(unhide(hidden)) != 0;
}

// Points the vm record's cwd_path root at the hidden pointer plus offset (0 clears it).
__attribute__((noinline)) inline void set_root(uintptr_t hidden, size_t offset = 0) {
    kel_state_ctx.vm.cwd_path =
        hidden == 0 ? 0 : KEL_OBJ_FROM_PTR(static_cast<uint8_t *>(unhide(hidden)) + offset);
}

// Collects after wiping stale stack words left by earlier calls.
inline void collect_clean() {
    clobber_stack();
    gc_collect();
}

inline size_t area_count() {
    size_t n = 0;
    for (const kel_state_mem_area_t *a = &kel_state_ctx.mem.area; a != nullptr; a = a->next) {
        n++;
    }
    return n;
}

class GcTest : public kel_test::VmTest {
  protected:
    GcTest() : VmTest({.heap_bytes = HEAP_BYTES, .stack_limit = 0, .start_runtime = false}) {}
    void SetUp() override {
        // No word left by an earlier test may point into the reused buffer.
        next_heap_slot();
        config_.heap = heap_mem;
        VmTest::SetUp();
        // Set-up left the pool's address (block 0) in frames the test body reuses.
        clobber_stack();
    }
};

} // namespace gctest

#endif // ORRERY_TESTS_UNIT_GC_GC_FIXTURE_H
