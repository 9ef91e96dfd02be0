// The deque type of the collections module: a ring buffer of object words.
#ifndef KEL_PY_OBJDEQUE_H
#define KEL_PY_OBJDEQUE_H

#include "py/obj.h"

// maxlen of a deque that has none (its ring grows).
inline constexpr size_t KEL_DEQUE_UNBOUNDED = (size_t)-1;
// Bit 0 of flags: an append to a full deque raises IndexError.
inline constexpr uint32_t KEL_DEQUE_FLAG_RAISE_ON_OVERFLOW = 1;

// The ring holds alloc slots (maxlen + 1 when bounded); items live from
// i_get up to (not including) i_put, so a full ring keeps one slot empty.
typedef struct _kel_obj_deque_t {
    kel_obj_base_t base;
    size_t alloc;
    size_t i_get;
    size_t i_put;
    kel_obj_t *items;
    uint32_t flags;
    size_t maxlen;
} kel_obj_deque_t;

extern const kel_obj_type_t kel_type_deque;

#endif // KEL_PY_OBJDEQUE_H
