// TLSF allocator: randomized use against a model, coalescing, the pool walker,
// the fit size, alignment, and bad requests.
#include "lib/tlsf/tlsf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include <zephyr/board_rpi_pico2.h>

namespace {

// The largest pool the firmware asks for: all of the board's RAM.
constexpr size_t kBoardMax = ORRERY_BOARD_RAM_BYTES;

// A pool over a heap buffer, created as the firmware does.
struct Arena {
    std::vector<uint64_t> mem;
    tlsf_t t;
    explicit Arena(size_t bytes, size_t offset = 0) : mem(bytes / 8 + 2) {
        t = tlsf_create_with_pool(reinterpret_cast<char *>(mem.data()) + offset, bytes, kBoardMax);
    }
    pool_t pool() const { return tlsf_get_pool(t); }
};

struct WalkEntry {
    void *ptr;
    size_t size;
    bool used;
};

std::vector<WalkEntry> walk(pool_t pool) {
    std::vector<WalkEntry> out;
    tlsf_walk_pool(
        pool,
        [](void *p, size_t s, int used, void *user) {
            static_cast<std::vector<WalkEntry> *>(user)->push_back({p, s, used != 0});
        },
        &out);
    return out;
}

size_t largest_free(pool_t pool) {
    size_t best = 0;
    for (auto &e : walk(pool))
        if (!e.used && e.size > best) best = e.size;
    return best;
}

// Live blocks of the model: payload address -> (requested size, fill byte).
struct Live {
    size_t requested;
    uint8_t fill;
};

void fill(void *p, size_t n, uint8_t v) {
    memset(p, v, n);
}
bool holds(const void *p, size_t n, uint8_t v) {
    auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != v) return false;
    return true;
}

size_t random_size(std::mt19937 &rng) {
    switch (rng() % 8) {
        case 0:
            return rng() % 8; // tiny, including 0
        case 1:
            return 2048 + rng() % 16384;
        case 2:
            return 200 + rng() % 120; // around the linear/log class boundary
        default:
            return 1 + rng() % 256;
    }
}

// Checks the model against the allocator: no overlaps, contents intact, the
// walker lists exactly the live blocks, and the pool is fully accounted for.
void verify(const Arena &a, const std::map<char *, Live> &live, size_t pool_bytes) {
    ASSERT_EQ(tlsf_check(a.t), 0);
    ASSERT_EQ(tlsf_check_pool(a.pool()), 0);
    char *end = nullptr;
    for (auto &[p, l] : live) {
        ASSERT_GE(p, end) << "blocks overlap";
        ASSERT_TRUE(holds(p, l.requested, l.fill)) << "contents changed";
        end = p + tlsf_block_size(p);
    }
    size_t total = tlsf_pool_overhead() - tlsf_alloc_overhead(), used = 0; // the end marker
    for (auto &e : walk(a.pool())) {
        total += e.size + tlsf_alloc_overhead();
        if (!e.used) continue;
        ++used;
        auto it = live.find(static_cast<char *>(e.ptr));
        ASSERT_NE(it, live.end()) << "walker reports a block the model does not hold";
        ASSERT_EQ(e.size, tlsf_block_size(e.ptr));
    }
    ASSERT_EQ(used, live.size());
    ASSERT_EQ(total, pool_bytes);
}

TEST(Tlsf, RandomUseAgainstModel) {
    for (unsigned seed : {1u, 2u, 3u, 42u}) {
        SCOPED_TRACE(seed);
        constexpr size_t kBytes = 256 * 1024;
        Arena a(kBytes);
        ASSERT_NE(a.t, nullptr);
        const size_t pool_bytes = kBytes - tlsf_size(kBoardMax);
        const size_t initial = largest_free(a.pool());
        EXPECT_EQ(initial + tlsf_pool_overhead(), pool_bytes);

        std::mt19937 rng(seed);
        std::map<char *, Live> live;
        uint8_t next_fill = 1;
        auto pick = [&] {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            return it;
        };
        for (int step = 0; step < 6000; ++step) {
            unsigned op = rng() % 10;
            if (op < 5 || live.empty()) {
                size_t n = random_size(rng);
                char *p = static_cast<char *>(tlsf_malloc(a.t, n));
                if (!p) continue; // full: the model simply does not grow
                ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
                ASSERT_GE(tlsf_block_size(p), n);
                fill(p, n, next_fill);
                live[p] = {n, next_fill++};
            } else if (op < 8) {
                auto it = pick();
                ASSERT_TRUE(holds(it->first, it->second.requested, it->second.fill));
                tlsf_free(a.t, it->first);
                live.erase(it);
            } else {
                auto it = pick();
                Live l = it->second;
                size_t n = random_size(rng);
                char *p = static_cast<char *>(tlsf_realloc(a.t, it->first, n));
                if (n == 0) {
                    ASSERT_EQ(p, nullptr);
                    live.erase(it);
                    continue;
                }
                if (!p) continue; // failed: the old block must be untouched (checked by verify)
                live.erase(it);
                ASSERT_TRUE(holds(p, std::min(n, l.requested), l.fill)) << "realloc lost contents";
                ASSERT_GE(tlsf_block_size(p), n);
                fill(p, n, l.fill);
                live[p] = {n, l.fill};
            }
            if (step % 250 == 0) {
                ASSERT_NO_FATAL_FAILURE(verify(a, live, pool_bytes));
            }
        }
        ASSERT_NO_FATAL_FAILURE(verify(a, live, pool_bytes));
        for (auto &[p, l] : live) tlsf_free(a.t, p);
        auto blocks = walk(a.pool());
        ASSERT_EQ(blocks.size(), 1u) << "freed memory did not coalesce";
        EXPECT_FALSE(blocks[0].used);
        EXPECT_EQ(blocks[0].size, initial);
    }
}

TEST(Tlsf, ReallocGrowsInPlaceAndShrinks) {
    Arena a(64 * 1024);
    char *p = static_cast<char *>(tlsf_malloc(a.t, 100));
    fill(p, 100, 7);
    char *q = static_cast<char *>(tlsf_realloc(a.t, p, 5000)); // next block is free: stays put
    EXPECT_EQ(q, p);
    EXPECT_TRUE(holds(q, 100, 7));
    char *blocker = static_cast<char *>(tlsf_malloc(a.t, 16)); // right after q
    fill(q, 5000, 9);
    q = static_cast<char *>(tlsf_realloc(a.t, q, 64)); // shrink frees the tail
    EXPECT_EQ(q, p);
    EXPECT_EQ(tlsf_block_size(q), 64u);
    char *r = static_cast<char *>(tlsf_realloc(a.t, q, 9000)); // tail + blocker in the way: moves
    EXPECT_NE(r, q);
    EXPECT_TRUE(holds(r, 64, 9));
    tlsf_free(a.t, r);
    tlsf_free(a.t, blocker);
    EXPECT_EQ(walk(a.pool()).size(), 1u);
}

TEST(Tlsf, FitSizeRequestsSucceed) {
    // For any free block, the fit size is allocatable and loses less than one
    // size class step.
    for (size_t bytes : {size_t(3000), size_t(40000), size_t(300000), kBoardMax}) {
        SCOPED_TRACE(bytes);
        std::vector<uint64_t> mem(bytes / 8);
        tlsf_t t = tlsf_create_with_pool(mem.data(), bytes, kBoardMax);
        ASSERT_NE(t, nullptr);
        pool_t pool = tlsf_get_pool(t);
        std::mt19937 rng{unsigned(bytes)};
        std::vector<void *> held;
        for (int round = 0; round < 40; ++round) {
            size_t largest = largest_free(pool);
            size_t fit = tlsf_fit_size(t, largest);
            EXPECT_LE(fit, largest);
            EXPECT_GE(fit, largest - largest / 32 - 8);
            void *p = tlsf_malloc(t, fit);
            ASSERT_NE(p, nullptr) << "fit size " << fit << " of block " << largest;
            tlsf_free(t, p);
            // Fragment a little more.
            if (void *q = tlsf_malloc(t, rng() % (bytes / 16) + 1)) held.push_back(q);
            if (!held.empty() && rng() % 3 == 0) {
                size_t i = rng() % held.size();
                tlsf_free(t, held[i]);
                held.erase(held.begin() + long(i));
            }
        }
    }
}

TEST(Tlsf, MemalignAlignsAndCoalesces) {
    Arena a(128 * 1024);
    std::vector<void *> ps;
    for (size_t align : {16, 32, 64, 256, 4096, 8, 2048, 128}) {
        void *p = tlsf_memalign(a.t, align, 100 + align);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u) << align;
        EXPECT_GE(tlsf_block_size(p), 100 + align);
        ps.push_back(p);
    }
    EXPECT_EQ(tlsf_check(a.t), 0);
    EXPECT_EQ(tlsf_check_pool(a.pool()), 0);
    for (void *p : ps) tlsf_free(a.t, p);
    EXPECT_EQ(walk(a.pool()).size(), 1u);
    EXPECT_EQ(tlsf_memalign(a.t, 24, 10), nullptr); // not a power of two
}

TEST(Tlsf, SecondPool) {
    Arena a(8192);
    std::vector<uint64_t> more(4096 / 8 + 1);
    // Unaligned start, as a region that starts just after a 4-byte word.
    pool_t p2 = tlsf_add_pool(a.t, reinterpret_cast<char *>(more.data()) + 4, 4096 - 4);
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p2) % 8, 0u);
    size_t big1 = largest_free(a.pool()), big2 = largest_free(p2);
    void *x = tlsf_malloc(a.t, tlsf_fit_size(a.t, big1));
    void *y = tlsf_malloc(a.t, tlsf_fit_size(a.t, big2)); // only the second pool can hold it now
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    EXPECT_TRUE(walk(p2)[0].used);
    EXPECT_EQ(tlsf_remove_pool(a.t, p2), -1); // still in use
    tlsf_free(a.t, y);
    EXPECT_EQ(tlsf_remove_pool(a.t, p2), 0);
    EXPECT_EQ(tlsf_malloc(a.t, 1000), nullptr); // first pool is full, second gone
    tlsf_free(a.t, x);
    EXPECT_EQ(tlsf_check(a.t), 0);
}

TEST(Tlsf, BadRequests) {
    Arena a(16 * 1024);
    tlsf_free(a.t, nullptr); // ignored
    void *p = tlsf_realloc(a.t, nullptr, 40);
    ASSERT_NE(p, nullptr);
    EXPECT_GE(tlsf_block_size(p), 40u);
    EXPECT_EQ(tlsf_realloc(a.t, p, 0), nullptr); // frees
    EXPECT_EQ(walk(a.pool()).size(), 1u);

    void *z = tlsf_malloc(a.t, 0); // a distinct minimum block
    EXPECT_NE(z, nullptr);
    tlsf_free(a.t, z);
    tlsf_free(a.t, z); // a second free of the same block changes nothing
    EXPECT_EQ(tlsf_check(a.t), 0);
    EXPECT_EQ(tlsf_check_pool(a.pool()), 0);

    for (size_t n : {size_t(16 * 1024), size_t(1) << 20, kBoardMax, SIZE_MAX, SIZE_MAX - 7})
        EXPECT_EQ(tlsf_malloc(a.t, n), nullptr) << n;
    void *q = tlsf_malloc(a.t, 100);
    memset(q, 5, 100);
    EXPECT_EQ(tlsf_realloc(a.t, q, SIZE_MAX), nullptr);
    EXPECT_EQ(tlsf_realloc(a.t, q, 20000), nullptr);
    EXPECT_TRUE(holds(q, 100, 5)); // failed resize leaves the block alone
    EXPECT_EQ(tlsf_memalign(a.t, 1u << 30, 8), nullptr);

    std::vector<uint64_t> small(8);
    EXPECT_EQ(tlsf_create_with_pool(small.data(), 64, kBoardMax), nullptr); // no room
    EXPECT_EQ(tlsf_create_with_pool(nullptr, 4096, kBoardMax), nullptr);
    std::vector<uint64_t> big(kBoardMax / 8 + 64);
    EXPECT_EQ(tlsf_create_with_pool(big.data(), kBoardMax + 256, 0x10000), nullptr); // over max
}

TEST(Tlsf, UnalignedRegionStart) {
    // The free RAM region may start on any word.
    Arena a(32 * 1024, 4);
    ASSERT_NE(a.t, nullptr);
    void *p = tlsf_malloc(a.t, 24);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    tlsf_free(a.t, p);
    EXPECT_EQ(walk(a.pool()).size(), 1u);
}

} // namespace
