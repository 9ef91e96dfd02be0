// Marking: which words keep an allocation alive (the state record, the frame
// stack, registers and machine stack, subsystem roots, scanned contents) and
// which keep nothing alive; deep and wide structures beyond the mark stack.
#include "gc_fixture.h"

using namespace gctest;

namespace {

void *slot_storage[8];
uintptr_t hook_root;

void mark_hook_root() {
    gc_collect_ptr(unhide(hook_root));
}

// Each case stores the hidden pointer into one kind of root and clears it.
struct RootCase {
    const char *name;
    void (*store)(void *p);
};

const RootCase root_cases[] = {
    {"thread dict_globals",
        [](void *p) { kel_state_ctx.thread.dict_globals = static_cast<kel_obj_dict_t *>(p); }},
    {"vm cwd_path", [](void *p) { kel_state_ctx.vm.cwd_path = KEL_OBJ_FROM_PTR(p); }},
    {"vm vfs_mount_table",
        [](void *p) { kel_state_ctx.vm.vfs_mount_table = static_cast<kel_vfs_mount_t *>(p); }},
    {"vm qstr_last_chunk", [](void *p) { kel_state_ctx.vm.qstr_last_chunk = static_cast<char *>(p); }},
    {"frame stack",
        [](void *p) {
            slot_storage[3] = p;
            kel_state_ctx.thread.pystack_start = reinterpret_cast<uint8_t *>(slot_storage);
            kel_state_ctx.thread.pystack_cur = reinterpret_cast<uint8_t *>(slot_storage + 4);
        }},
    {"root hook",
        [](void *p) {
            hook_root = hide(p);
            gc_collect_root_hook = p != nullptr ? mark_hook_root : nullptr;
        }},
};

__attribute__((noinline)) void store_root(const RootCase &c, uintptr_t h) {
    c.store(h == 0 ? nullptr : unhide(h));
}

TEST_F(GcTest, EachKindOfRootKeepsItsObjectUntilCleared) {
    for (const RootCase &c : root_cases) {
        uintptr_t h = alloc_hidden(40);
        store_root(c, h);
        collect_clean();
        EXPECT_TRUE(is_live(h)) << c.name;
        store_root(c, 0);
        memset(slot_storage, 0, sizeof(slot_storage));
        collect_clean();
        EXPECT_FALSE(is_live(h)) << c.name;
    }
}

TEST_F(GcTest, FrameStackAboveItsTopIsNotARoot) {
    uintptr_t h = alloc_hidden(16);
    store_root(root_cases[4], h);
    slot_storage[4] = slot_storage[3];
    slot_storage[3] = nullptr;
    collect_clean();
    EXPECT_FALSE(is_live(h));
    slot_storage[4] = nullptr;
}

// Holds the only copy of the pointer in a register or this frame across the
// collection (optimised code keeps it in a callee-saved register).
__attribute__((noinline)) bool survives_only_in_a_local(uintptr_t h) {
    void *p = unhide(h);
    clobber_stack();
    __asm__ volatile("" : "+r"(p));
    gc_collect();
    __asm__ volatile("" : "+r"(p));
    return gc_nbytes(p) != 0;
}

TEST_F(GcTest, PointerHeldOnlyByRunningCodeKeepsItsObject) {
    uintptr_t h = alloc_hidden(48);
    EXPECT_TRUE(survives_only_in_a_local(h));
    collect_clean();
    EXPECT_FALSE(is_live(h)) << "once the code has dropped it, it is reclaimed";
}

TEST_F(GcTest, MachineStackIsScannedOnlyBelowItsRecordedTop) {
    uintptr_t h = alloc_hidden(16);
    kel_state_ctx.thread.stack_top = nullptr;
    EXPECT_FALSE(survives_only_in_a_local(h)) << "no stack top: the machine stack is not scanned";
}

TEST_F(GcTest, PointersIntoAnAllocationKeepNothingAlive) {
    struct {
        const char *name;
        size_t offset;
        bool kept;
    } cases[] = {
        {"head", 0, true},
        {"inside the head block", 4, false},
        {"second block", 16, false},
        {"third block, unaligned", 40, false},
    };
    for (auto c : cases) {
        uintptr_t h = alloc_hidden(48);
        set_root(h, c.offset);
        collect_clean();
        EXPECT_EQ(is_live(h), c.kept) << c.name;
        set_root(0);
        collect_clean();
    }
}

// A rooted holder with the given flags whose word 5 points to a new block.
__attribute__((noinline)) uintptr_t hold_in_rooted_block(unsigned flags) {
    void **holder = static_cast<void **>(gc_alloc(32, flags));
    set_root(hide(holder));
    holder[5] = gc_alloc(16, 0);
    return hide(holder[5]);
}

TEST_F(GcTest, OnlyScannedAllocationsPassLivenessOn) {
    for (unsigned flags : {0u, GC_ALLOC_FLAG_DO_NOT_COLLECT}) {
        uintptr_t h = hold_in_rooted_block(flags);
        collect_clean();
        EXPECT_EQ(is_live(h), flags == 0) << "flags " << flags;
        set_root(0);
    }
}

// Builds a singly linked list of n nodes; returns the hidden head.
__attribute__((noinline)) uintptr_t build_list(size_t n) {
    void **head = nullptr;
    for (size_t i = 0; i < n; i++) {
        void **node = static_cast<void **>(m_malloc(16));
        node[0] = head;
        head = node;
    }
    return hide(head);
}

// A table of n pointers, each to a node that points to a leaf: with n above
// the mark stack's 64 entries, the leaves are reached only by the rescan.
__attribute__((noinline)) uintptr_t build_wide(size_t n) {
    void **table = static_cast<void **>(m_malloc(n * sizeof(void *)));
    kel_state_ctx.vm.cwd_path = KEL_OBJ_FROM_PTR(table);
    for (size_t i = 0; i < n; i++) {
        void **node = static_cast<void **>(m_malloc(16));
        table[i] = node;
        node[1] = m_malloc(16);
    }
    return hide(table);
}

__attribute__((noinline)) size_t count_live_leaves(uintptr_t wide, size_t n) {
    void **table = static_cast<void **>(unhide(wide));
    size_t leaves = 0;
    for (size_t i = 0; i < n; i++) {
        leaves += gc_nbytes(static_cast<void **>(table[i])[1]) != 0;
    }
    return leaves;
}

__attribute__((noinline)) size_t count_live_list(uintptr_t h) {
    size_t n = 0;
    for (void **node = static_cast<void **>(unhide(h)); node != nullptr;
         node = static_cast<void **>(node[0])) {
        if (gc_nbytes(node) == 0) {
            break;
        }
        n++;
    }
    return n;
}

TEST_F(GcTest, StructuresBeyondTheMarkStackAreFullyMarked) {
    uintptr_t list = build_list(300);
    set_root(list);
    collect_clean();
    EXPECT_EQ(count_live_list(list), 300u);
    set_root(0);

    uintptr_t wide = build_wide(200);
    collect_clean();
    EXPECT_EQ(count_live_leaves(wide, 200), 200u);
    EXPECT_EQ(kel_state_ctx.mem.gc_stack_overflow, 0);

    set_root(0);
    collect_clean();
    gc_info_t info;
    gc_info(&info);
    EXPECT_EQ(info.used, 0u) << "everything is reclaimed once unreachable";
}

// A random object graph: node sizes of one to three blocks, some plain data,
// each scanned node pointing at up to four others (long chains, a wide fan
// and cycles among them). The collection must keep exactly what the roots reach.
constexpr size_t GRAPH_NODES = 300;
uintptr_t graph_nodes[GRAPH_NODES];
bool graph_scanned[GRAPH_NODES];
size_t graph_edges[GRAPH_NODES][4];
size_t graph_edge_count[GRAPH_NODES];

__attribute__((noinline)) void build_graph(uint32_t seed) {
    auto next = [&seed](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % range;
    };
    for (size_t i = 0; i < GRAPH_NODES; i++) {
        graph_scanned[i] = next(5) != 0;
        size_t bytes = (1 + next(3)) * GC_BLOCK_BYTES;
        graph_nodes[i] = hide(gc_alloc(bytes, graph_scanned[i] ? 0 : GC_ALLOC_FLAG_DO_NOT_COLLECT));
    }
    for (size_t i = 0; i < GRAPH_NODES; i++) {
        graph_edge_count[i] = 0;
        if (!graph_scanned[i]) {
            continue;
        }
        void **words = static_cast<void **>(unhide(graph_nodes[i]));
        // Node 0 fans out to many; the first 150 form a chain; the rest are random.
        size_t room = gc_nbytes(words) / (2 * sizeof(void *));
        size_t n = i == 0 ? 0 : 1 + next(room < 4 ? (uint32_t)room : 4);
        for (size_t e = 0; e < n; e++) {
            size_t to = (i < 150 && e == 0) ? i + 1 : next(GRAPH_NODES);
            words[e * 2 + 1] = unhide(graph_nodes[to]);
            graph_edges[i][graph_edge_count[i]++] = to;
        }
    }
    void **fan = static_cast<void **>(unhide(graph_nodes[0]));
    size_t fan_words = gc_nbytes(fan) / sizeof(void *);
    for (size_t w = 0; w < fan_words && graph_scanned[0]; w++) {
        fan[w] = unhide(graph_nodes[150 + w % 150]);
    }
}

__attribute__((noinline)) void reach(size_t from, bool *seen) {
    size_t stack[GRAPH_NODES];
    size_t sp = 0;
    if (!seen[from]) {
        seen[from] = true;
        stack[sp++] = from;
    }
    while (sp > 0) {
        size_t i = stack[--sp];
        if (!graph_scanned[i]) {
            continue;
        }
        size_t fan_words = i == 0 ? gc_nbytes(unhide(graph_nodes[0])) / sizeof(void *) : 0;
        for (size_t w = 0; w < fan_words; w++) {
            size_t to = 150 + w % 150;
            if (!seen[to]) {
                seen[to] = true;
                stack[sp++] = to;
            }
        }
        for (size_t e = 0; e < graph_edge_count[i]; e++) {
            size_t to = graph_edges[i][e];
            if (!seen[to]) {
                seen[to] = true;
                stack[sp++] = to;
            }
        }
    }
}

TEST_F(GcTest, CollectionKeepsExactlyWhatRandomGraphsReach) {
    // No collection may run while the graph is built without roots.
    kel_state_ctx.mem.gc_auto_collect_enabled = 0;
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        build_graph(seed);
        ASSERT_EQ(area_count(), 1u) << "the graph fits the heap";
        // Roots: node 1 (the head of the chain) and, in odd rounds, node 0.
        bool seen[GRAPH_NODES] = {};
        reach(1, seen);
        size_t root = 1;
        if (seed % 2 == 1) {
            reach(0, seen);
            root = 0;
            kel_state_ctx.vm.vfs_mount_table = static_cast<kel_vfs_mount_t *>(unhide(graph_nodes[1]));
        }
        set_root(graph_nodes[root]);
        collect_clean();
        for (size_t i = 0; i < GRAPH_NODES; i++) {
            ASSERT_EQ(is_live(graph_nodes[i]), seen[i]) << "seed " << seed << ", node " << i;
        }
        EXPECT_EQ(gc_verify(), nullptr);
        set_root(0);
        kel_state_ctx.vm.vfs_mount_table = nullptr;
        collect_clean();
    }
}

TEST_F(GcTest, CollectionEndsUnlockedWithHintsReset) {
    void *volatile p = gc_alloc(16, 0);
    collect_clean();
    EXPECT_FALSE(gc_is_locked());
    EXPECT_EQ(kel_state_ctx.mem.gc_last_free_area, &kel_state_ctx.mem.area);
    EXPECT_EQ(kel_state_ctx.mem.area.gc_last_free_atb_index, 0u);
    EXPECT_NE(gc_nbytes(p), 0u);
}

} // namespace
