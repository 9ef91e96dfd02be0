// Sweeping: unreached allocations of every length are freed and reached ones
// kept whole, wherever their blocks fall in the allocation table's words, up
// to the table's last (possibly short) word.
#include "gc_fixture.h"

using namespace gctest;

namespace {

constexpr size_t ROOT_WORDS = 256;
constexpr size_t MAX_ALLOCS = 600;

uintptr_t allocs[MAX_ALLOCS];
size_t alloc_blocks[MAX_ALLOCS];
bool alloc_kept[MAX_ALLOCS];

// Fills the fresh heap's area up to its very last block with allocations
// cycling through lengths that start, end and cross table words at every
// offset (the last one cut to fit, so the heap never grows); every
// allocation that keep() picks is stored in the scanned root.
__attribute__((noinline)) size_t fill_heap(uintptr_t root, bool (*keep)(size_t)) {
    static const size_t lengths[] = {1, 2, 3, 15, 16, 17, 1, 31, 33, 4, 5, 64, 1, 1, 2, 20, 47};
    void **table = static_cast<void **>(unhide(root));
    size_t room =
        4 * kel_state_ctx.mem.area.gc_alloc_table_byte_len - ROOT_WORDS * sizeof(void *) / GC_BLOCK_BYTES;
    size_t count = 0;
    for (size_t k = 0; room > 0 && count < MAX_ALLOCS; k++) {
        size_t blocks = lengths[k % (sizeof(lengths) / sizeof(lengths[0]))];
        blocks = blocks < room ? blocks : room;
        void *p = gc_alloc(blocks * GC_BLOCK_BYTES, k % 3 == 0 ? GC_ALLOC_FLAG_DO_NOT_COLLECT : 0);
        if (p == nullptr) {
            break;
        }
        room -= blocks;
        allocs[count] = hide(p);
        alloc_blocks[count] = blocks;
        alloc_kept[count] = count < ROOT_WORDS && keep(count);
        if (alloc_kept[count]) {
            table[count] = p;
        }
        count++;
    }
    return count;
}

TEST_F(GcTest, SweepFreesExactlyTheUnreachedAllocationsInEveryTableWord) {
    struct Pattern {
        const char *name;
        bool (*keep)(size_t);
    };
    static const Pattern patterns[] = {
        {"every other", [](size_t i) { return i % 2 == 0; }},
        {"two of three", [](size_t i) { return i % 3 != 1; }},
        {"runs of four", [](size_t i) { return (i / 4) % 2 == 0; }},
        {"all", [](size_t) { return true; }},
        {"none", [](size_t) { return false; }},
    };
    // Shorter heaps give tables of each length modulo four.
    for (size_t cut : {0u, 70u, 140u, 210u}) {
        for (const Pattern &pattern : patterns) {
            gc_init(heap_mem, heap_mem + HEAP_BYTES - cut);
            // Nothing is rooted while the heap fills: no collection may run.
            kel_state_ctx.mem.gc_auto_collect_enabled = 0;
            uintptr_t root = alloc_hidden(ROOT_WORDS * sizeof(void *));
            size_t count = fill_heap(root, pattern.keep);
            ASSERT_EQ(area_count(), 1u);
            gc_info_t info;
            gc_info(&info);
            ASSERT_EQ(info.free, 0u) << "filled to the last block";
            set_root(root);
            collect_clean();
            size_t kept_blocks = ROOT_WORDS * sizeof(void *) / GC_BLOCK_BYTES;
            for (size_t i = 0; i < count; i++) {
                ASSERT_EQ(is_live(allocs[i]), alloc_kept[i]) << pattern.name << ", cut " << cut << ", #" << i;
                if (alloc_kept[i]) {
                    ASSERT_EQ(gc_nbytes(unhide(allocs[i])), alloc_blocks[i] * GC_BLOCK_BYTES) << "#" << i;
                    kept_blocks += alloc_blocks[i];
                }
            }
            gc_info(&info);
            EXPECT_EQ(info.used, kept_blocks * GC_BLOCK_BYTES) << pattern.name << ", cut " << cut;
            ASSERT_EQ(gc_verify(), nullptr) << pattern.name << ", cut " << cut;
            set_root(0);
            collect_clean();
            gc_info(&info);
            EXPECT_EQ(info.used, 0u) << pattern.name << ", cut " << cut;
        }
    }
    gc_init(heap_mem, heap_mem + HEAP_BYTES);
    kel_state_ctx.mem.gc_auto_collect_enabled = 1;
}

} // namespace
