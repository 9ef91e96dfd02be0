// The pairing heap: pop order, deletion anywhere, and random operation
// sequences checked against a sorted model with the heap's links validated.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "extmod/asyncio/pairheap.h"

namespace {

// Drives an intrusive pairing heap with a pool of 64 nodes and checks both the order in which keys
// come out and the links left behind. The heap links through the kel_pairheap_t inside each node,
// and the helpers cast that member's address to node_t, which works only while ph stays first. A
// push, pop or delete can change the root, so its result is stored back in heap. Two tests use
// fixed keys with known results; the third compares random steps with a list of node indices and
// validates the links as it goes.
struct node_t {
    kel_pairheap_t ph;
    int key;
};

bool node_lt(kel_pairheap_t *a, kel_pairheap_t *b) {
    return reinterpret_cast<node_t *>(a)->key < reinterpret_cast<node_t *>(b)->key;
}

int key_of(kel_pairheap_t *p) {
    return reinterpret_cast<node_t *>(p)->key;
}

// The last sibling's next holds the parent's address with bit 0 set as the end marker; clearing
// that bit gives the parent. Use it only on a node whose next has the bit set.
kel_pairheap_t *parent_of_last(kel_pairheap_t *n) {
    return reinterpret_cast<kel_pairheap_t *>(reinterpret_cast<uintptr_t>(n->next) & ~uintptr_t(1));
}

// Checks heap order, child lists, child_last and parent links; returns the
// number of nodes below and including h.
size_t validate(kel_pairheap_t *h) {
    size_t count = 1;
    if (h->child == nullptr) {
        EXPECT_EQ(h->child_last, nullptr);
        return count;
    }
    kel_pairheap_t *c = h->child;
    for (;;) {
        // Equal keys are allowed between parent and child.
        EXPECT_LE(key_of(h), key_of(c));
        count += validate(c);
        if (reinterpret_cast<uintptr_t>(c->next) & 1) {
            EXPECT_EQ(parent_of_last(c), h);
            EXPECT_EQ(h->child_last, c);
            break;
        }
        EXPECT_NE(c->next, nullptr);
        c = c->next;
    }
    return count;
}

class PairHeapTest : public ::testing::Test {
  protected:
    node_t nodes[64];
    kel_pairheap_t *heap = nullptr;

    void push(int i, int key) {
        nodes[i].key = key;
        heap = kel_pairheap_push(node_lt, heap, &nodes[i].ph);
    }
    // Needs a non-empty heap, because the root's key is read before the root is unlinked.
    int pop() {
        int key = key_of(heap);
        heap = kel_pairheap_pop(node_lt, heap);
        return key;
    }
};

TEST_F(PairHeapTest, PopsInKeyOrder) {
    const int keys[] = {30, 10, 20, 5, 50, 40, 1, 25};
    for (int i = 0; i < 8; ++i) {
        push(i, keys[i]);
    }
    std::vector<int> got;
    while (heap != nullptr) {
        got.push_back(pop());
    }
    EXPECT_EQ(got, (std::vector<int>{1, 5, 10, 20, 25, 30, 40, 50}));
}

TEST_F(PairHeapTest, DeleteFromMiddleKeepsOrder) {
    for (int i = 0; i < 10; ++i) {
        // 7 and 10 share no factor, so nodes 0 to 9 get distinct keys: 0, 7, 4, 1, 8, 5, 2, 9, 6,
        // 3.
        push(i, (i * 7) % 10);
    }
    pop(); // pairs the root's children, so the deletes below hit inner nodes
    size_t left = 9;
    for (int i : {3, 9, 5}) { // keys 1, 3, 5
        // Key 1 is the smallest left after the pop, so the first delete takes the root; keys 3 and
        // 5 then lie below the new root, 2.
        heap = kel_pairheap_delete(node_lt, heap, &nodes[i].ph);
        EXPECT_EQ(nodes[i].ph.next, nullptr);
        EXPECT_EQ(validate(heap), --left);
    }
    std::vector<int> got;
    while (heap != nullptr) {
        got.push_back(pop());
    }
    EXPECT_EQ(got, (std::vector<int>{2, 4, 6, 7, 8, 9}));
}

TEST_F(PairHeapTest, RandomOperationsMatchSortedModel) {
    // The fixed seed repeats the same operations on each run, so a failure can be reproduced.
    std::mt19937 rng(14);
    for (int round = 0; round < 200; ++round) {
        heap = nullptr;
        std::vector<int> in_heap; // node indices
        for (int step = 0; step < 150; ++step) {
            int op = rng() % 3;
            if (op == 0 || in_heap.empty()) {
                int free_i = -1;
                for (int i = 0; i < 64; ++i) {
                    if (std::find(in_heap.begin(), in_heap.end(), i) == in_heap.end()) {
                        free_i = i;
                        break;
                    }
                }
                // All 64 nodes are in the heap, and a node can't be linked twice.
                if (free_i < 0) {
                    continue;
                }
                push(free_i, (int)(rng() % 50));
                in_heap.push_back(free_i);
            } else if (op == 1) {
                int min_key = 1 << 30;
                for (int i : in_heap) {
                    min_key = std::min(min_key, nodes[i].key);
                }
                // Keys may repeat, so the key doesn't tell which node leaves; the saved root does,
                // and its offset in nodes is the index to erase.
                kel_pairheap_t *root = heap;
                ASSERT_EQ(pop(), min_key);
                in_heap.erase(std::find(
                    in_heap.begin(), in_heap.end(), (int)(reinterpret_cast<node_t *>(root) - nodes)));
            } else {
                size_t k = rng() % in_heap.size();
                heap = kel_pairheap_delete(node_lt, heap, &nodes[in_heap[k]].ph);
                in_heap.erase(in_heap.begin() + (long)k);
            }
            if (heap == nullptr) {
                ASSERT_TRUE(in_heap.empty());
            } else {
                ASSERT_EQ(heap->next, nullptr);
                ASSERT_EQ(validate(heap), in_heap.size());
            }
        }
    }
}

} // namespace
