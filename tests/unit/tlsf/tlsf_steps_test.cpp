// TLSF allocator, built with its step counter: the work per call stays the
// same however many blocks the pool holds.
#include "lib/tlsf/tlsf.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Largest number of counted steps any single malloc/free/realloc takes while
// the pool is driven to hold about `blocks` live allocations.
unsigned long max_steps(size_t blocks, unsigned seed) {
    size_t bytes = blocks * 160 + 64 * 1024;
    std::vector<uint64_t> mem(bytes / 8);
    tlsf_t t = tlsf_create_with_pool(mem.data(), bytes, 0);
    std::mt19937 rng(seed);
    std::vector<void *> live;
    unsigned long worst = 0;
    auto measure = [&](auto &&call) {
        tlsf_step_count = 0;
        call();
        worst = std::max(worst, tlsf_step_count);
    };
    for (size_t i = 0; i < blocks * 6; ++i) {
        bool grow = live.size() < blocks ? rng() % 4 != 0 : rng() % 4 == 0;
        if (grow || live.empty()) {
            size_t n = 1 + rng() % 200;
            void *p = nullptr;
            measure([&] { p = tlsf_malloc(t, n); });
            if (p) live.push_back(p);
        } else {
            size_t k = rng() % live.size();
            if (rng() % 3 == 0) {
                void *p = nullptr;
                measure([&] { p = tlsf_realloc(t, live[k], 1 + rng() % 400); });
                if (p) live[k] = p;
            } else {
                measure([&] { tlsf_free(t, live[k]); });
                live[k] = live.back();
                live.pop_back();
            }
        }
    }
    return worst;
}

TEST(TlsfSteps, BoundedPerCall) {
    // A moving realloc is the longest path: search, unlink, split, list the
    // tail, then free with a merge on each side.
    constexpr unsigned long kBound = 12;
    EXPECT_LE(max_steps(16, 7), kBound);
    EXPECT_LE(max_steps(4000, 7), kBound) << "work per call grows with the number of blocks";
    EXPECT_LE(max_steps(4000, 8), kBound);
}

} // namespace
