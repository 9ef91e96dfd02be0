// The tuple object: its items inline after the header, one allocation.
#ifndef KEL_PY_OBJTUPLE_H
#define KEL_PY_OBJTUPLE_H

#include "py/misc.h"
#include "py/obj.h"

typedef struct _kel_obj_tuple_t {
    kel_obj_base_t base;
    size_t len;
    kel_obj_t items[];
} kel_obj_tuple_t;
static_assert(sizeof(kel_obj_tuple_t) == 2 * sizeof(void *));

// A read-only tuple with n items in flash.
template <size_t N>
struct kel_rom_obj_tuple_t {
    kel_obj_base_t base;
    size_t len;
    kel_obj_t items[N];
};

// Every zero-length tuple is the shared empty one. Null items leaves the
// slots zeroed for the caller to fill.
kel_obj_t kel_obj_new_tuple(size_t n, const kel_obj_t *items);
// As kel_obj_new_tuple with items, for a tuple that nobody writes into
// afterwards (a tuple display): one holding no pointer is plain data to the
// collector (marked, never scanned).
kel_obj_t kel_obj_new_tuple_sealed(size_t n, const kel_obj_t *items);
void kel_obj_tuple_get(kel_obj_t self_in, size_t *len, kel_obj_t **items);
void kel_obj_tuple_del(kel_obj_t self_in); // frees a tuple that never escaped

void kel_obj_tuple_print(const kel_print_t *print, kel_obj_t o_in, kel_print_kind_t kind);
kel_obj_t kel_obj_tuple_unary_op(kel_unary_op_t op, kel_obj_t self_in);
// hash() of a tuple (30 bits); raises TypeError for an unhashable item.
kel_int_t kel_obj_tuple_hash(kel_obj_t self_in);
// hash() of an item that is not a small integer (checks the machine stack:
// the item may be a tuple nested deeper than the stack holds).
uint32_t kel_obj_tuple_item_hash(kel_obj_t item);

// The tuple hash, inline for hash tables: the items' hashes combined as
// xxHash combines its lanes (32-bit primes), so item order and position
// both matter and (x, y) pairs do not collide along lines. A small integer
// is its own hash, without a call.
KEL_ALWAYSINLINE kel_int_t kel_obj_tuple_hash_inline(const kel_obj_tuple_t *self) {
    uint32_t acc = 374761393u;
    for (size_t i = 0; i < self->len; ++i) {
        kel_obj_t item = self->items[i];
        uint32_t lane = KEL_OBJ_IS_SMALL_INT(item) ? (uint32_t)KEL_OBJ_SMALL_INT_VALUE(item)
                                                   : kel_obj_tuple_item_hash(item);
        acc += lane * 2246822519u;
        acc = (acc << 13) | (acc >> 19);
        acc *= 2654435761u;
    }
    acc += (uint32_t)self->len ^ (374761393u ^ 3527539u);
    // xxHash32's final avalanche: without it, grid cells (x, y) hash to
    // arithmetic runs that linear probing in some table sizes (1627, 4831
    // slots) piles into long clusters.
    acc ^= acc >> 15;
    acc *= 2246822519u;
    acc ^= acc >> 13;
    acc *= 3266489917u;
    acc ^= acc >> 16;
    return (kel_int_t)(acc & 0x3fffffffu);
}
kel_obj_t kel_obj_tuple_binary_op(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs);
kel_obj_t kel_obj_tuple_subscr(kel_obj_t self_in, kel_obj_t index, kel_obj_t value);
kel_obj_t kel_obj_tuple_getiter(kel_obj_t o_in, kel_obj_iter_buf_t *iter_buf);

// Compares item arrays with a comparison operator (lists and tuples).
bool kel_seq_cmp_objs(
    kel_binary_op_t op, const kel_obj_t *items1, size_t len1, const kel_obj_t *items2, size_t len2);
// Position of the first of the len items equal to args[1], searching the
// optional slice bounds args[2] and args[3] (n_args 2..4; args[0] is the
// sequence); ValueError when there is none.
kel_obj_t kel_seq_index_obj(const kel_obj_t *items, size_t len, size_t n_args, const kel_obj_t *args);
// How many of the len items equal value.
kel_obj_t kel_seq_count_obj(const kel_obj_t *items, size_t len, kel_obj_t value);
// A list or tuple times count: make(total, nullptr) builds the result of
// total = len * count items (count < 0 as 0), filled with the len items over
// and over. Null when count is not an integer; OverflowError when the total
// does not fit.
kel_obj_t kel_seq_multiply(
    const kel_obj_t *items, size_t len, kel_obj_t count, kel_obj_t (*make)(size_t n, const kel_obj_t *items));
// Writes items1 then items2 into dest.
void kel_seq_concat(
    kel_obj_t *dest, const kel_obj_t *items1, size_t len1, const kel_obj_t *items2, size_t len2);

#endif // KEL_PY_OBJTUPLE_H
