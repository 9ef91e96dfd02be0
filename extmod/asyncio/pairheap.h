// Pairing heap: an intrusive min-heap of nodes embedded in heap objects,
// ordered by a caller's comparison. The heap is its root pointer (null when
// empty). Each node lists its children from `child` to `child_last`; the last
// sibling's `next` holds its parent's address with bit 0 set, and a root's
// `next` is null.
#ifndef KEL_EXTMOD_PAIRHEAP_H
#define KEL_EXTMOD_PAIRHEAP_H

#include "py/obj.h"

typedef struct _kel_pairheap_t {
    kel_obj_base_t base; // the header of the enclosing object
    struct _kel_pairheap_t *child;
    struct _kel_pairheap_t *child_last;
    struct _kel_pairheap_t *next;
} kel_pairheap_t;

// True when a sorts before b.
typedef bool (*kel_pairheap_lt_t)(kel_pairheap_t *a, kel_pairheap_t *b);

// A node ready to be put in a heap.
inline void kel_pairheap_init_node(kel_pairheap_t *node) {
    node->child = nullptr;
    node->child_last = nullptr;
    node->next = nullptr;
}

// The union of two heaps (either may be null).
kel_pairheap_t *kel_pairheap_meld(kel_pairheap_lt_t lt, kel_pairheap_t *h1, kel_pairheap_t *h2);
// One heap of a sibling list that starts at child.
kel_pairheap_t *kel_pairheap_pairing(kel_pairheap_lt_t lt, kel_pairheap_t *child);
// The heap without node, which must be in it; node is left detached.
kel_pairheap_t *kel_pairheap_delete(kel_pairheap_lt_t lt, kel_pairheap_t *heap, kel_pairheap_t *node);
// The heap without its root (heap must not be empty); the root is left detached.
kel_pairheap_t *kel_pairheap_pop(kel_pairheap_lt_t lt, kel_pairheap_t *heap);

inline kel_pairheap_t *kel_pairheap_push(kel_pairheap_lt_t lt, kel_pairheap_t *heap, kel_pairheap_t *node) {
    kel_pairheap_init_node(node);
    return kel_pairheap_meld(lt, node, heap);
}

#endif // KEL_EXTMOD_PAIRHEAP_H
