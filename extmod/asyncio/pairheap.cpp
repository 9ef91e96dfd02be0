// Pairing heap operations: meld, the pairing of a child list, deletion of any
// node and removal of the root.
#include "extmod/asyncio/pairheap.h"

namespace {

// Bit 0 of next marks a link to the parent, carried by the last sibling only. This relies on nodes
// being at least 2-byte aligned.
bool is_parent_link(kel_pairheap_t *p) {
    return ((uintptr_t)p & 1) != 0;
}

kel_pairheap_t *parent_link(kel_pairheap_t *parent) {
    return (kel_pairheap_t *)((uintptr_t)parent | 1);
}

kel_pairheap_t *untag(kel_pairheap_t *p) {
    return (kel_pairheap_t *)((uintptr_t)p & ~(uintptr_t)1);
}

// The next sibling, or null for the last one.
kel_pairheap_t *next_sibling(kel_pairheap_t *n) {
    return is_parent_link(n->next) ? nullptr : n->next;
}

} // namespace

// Both arguments must be roots without siblings, since the loser's next is overwritten. On equal
// keys lt is false and h2 becomes the root.
kel_pairheap_t *kel_pairheap_meld(kel_pairheap_lt_t lt, kel_pairheap_t *h1, kel_pairheap_t *h2) {
    if (h1 == nullptr) {
        return h2;
    }
    if (h2 == nullptr) {
        return h1;
    }
    if (lt(h1, h2)) {
        // h2 becomes the last child of h1.
        h2->next = parent_link(h1);
        if (h1->child_last != nullptr) {
            // The old last child gives up its parent link here; h2 now carries it.
            h1->child_last->next = h2;
        } else {
            h1->child = h2;
        }
        h1->child_last = h2;
        return h1;
    }
    // h1 becomes the first child of h2.
    if (h2->child == nullptr) {
        h1->next = parent_link(h2);
        h2->child_last = h1;
    } else {
        // The children already there keep their order, so child_last and its parent link stay
        // valid.
        h1->next = h2->child;
    }
    h2->child = h1;
    return h2;
}

// Melds the siblings in pairs and each pair into the result so far: a, b, c gives meld(a, b), then
// that with c. An empty list gives null.
kel_pairheap_t *kel_pairheap_pairing(kel_pairheap_lt_t lt, kel_pairheap_t *child) {
    kel_pairheap_t *heap = nullptr;
    while (child != nullptr) {
        kel_pairheap_t *n1 = child;
        // The following sibling must be read first, as clearing next and melding destroy the link.
        child = next_sibling(n1);
        n1->next = nullptr;
        if (child != nullptr) {
            kel_pairheap_t *n2 = child;
            child = next_sibling(n2);
            n2->next = nullptr;
            n1 = kel_pairheap_meld(lt, n1, n2);
        }
        heap = kel_pairheap_meld(lt, heap, n1);
    }
    if (heap != nullptr) {
        heap->next = nullptr;
    }
    return heap;
}

// node must be in this heap, or the walk to the parent link runs off a null next.
kel_pairheap_t *kel_pairheap_delete(kel_pairheap_lt_t lt, kel_pairheap_t *heap, kel_pairheap_t *node) {
    if (node == heap) {
        kel_pairheap_t *rest = kel_pairheap_pairing(lt, node->child);
        kel_pairheap_init_node(node);
        return rest;
    }
    // The parent is at the end of node's sibling chain.
    kel_pairheap_t *p = node;
    while (!is_parent_link(p->next)) {
        p = p->next;
    }
    kel_pairheap_t *parent = untag(p->next);
    kel_pairheap_t *prev = nullptr;
    for (kel_pairheap_t *n = parent->child; n != node; n = n->next) {
        prev = n;
    }
    kel_pairheap_t *after = node->next; // a sibling, or the parent link
    kel_pairheap_t *rest = kel_pairheap_pairing(lt, node->child);
    kel_pairheap_t *replacement;
    // The merged children take node's place among its siblings. Order holds without a meld at the
    // root, since none of them sorts before node, nor node before parent.
    if (rest != nullptr) {
        rest->next = after;
        replacement = rest;
    } else {
        replacement = is_parent_link(after) ? nullptr : after;
    }
    if (prev != nullptr) {
        // If node was last and childless, after is the parent link, which passes to prev.
        prev->next = rest != nullptr ? rest : after;
    } else {
        parent->child = replacement;
    }
    if (parent->child_last == node) {
        parent->child_last = rest != nullptr ? rest : prev;
    }
    if (parent->child == nullptr) {
        parent->child_last = nullptr;
    }
    kel_pairheap_init_node(node);
    return heap;
}

// heap must not be null; task_queue_pop checks for an empty queue first. The children are merged
// before the old root is reset.
kel_pairheap_t *kel_pairheap_pop(kel_pairheap_lt_t lt, kel_pairheap_t *heap) {
    kel_pairheap_t *rest = kel_pairheap_pairing(lt, heap->child);
    kel_pairheap_init_node(heap);
    return rest;
}
