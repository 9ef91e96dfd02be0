// The reversed type: a sequence's items by subscript from the end, unless the
// object offers its own __reversed__.
#include "py/builtin.h"
#include "py/runtime.h"

namespace {

typedef struct _kel_obj_reversed_t {
    kel_obj_base_t base;
    kel_obj_t seq;
    size_t remaining; // items still to yield
} kel_obj_reversed_t;

kel_obj_t reversed_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    (void)type;
    kel_arg_check_num_sig(n_args, n_kw, kel_obj_fun_make_sig(1, 1, false));
    kel_obj_t dest[2];
    // An object's own __reversed__ wins, and its result is returned as it is, with no reversed
    // object allocated.
    kel_load_method_maybe(args[0], KEL_QSTR___reversed__, dest);
    if (dest[0] != KEL_OBJ_NULL) {
        return kel_call_method_n_kw(0, 0, dest);
    }
    kel_obj_reversed_t *o = kel_obj_malloc(kel_obj_reversed_t, &kel_type_reversed);
    // The length is read once, here, so items appended to the sequence later are not visited.
    o->remaining = (size_t)kel_obj_get_int(kel_obj_len(args[0]));
    o->seq = args[0];
    return KEL_OBJ_FROM_PTR(o);
}

kel_obj_t reversed_iternext(kel_obj_t self_in) {
    kel_obj_reversed_t *self = KEL_OBJ_TO_PTR<kel_obj_reversed_t>(self_in);
    if (self->remaining == 0) {
        return KEL_OBJ_STOP_ITERATION;
    }
    // Decrementing first turns the count into the index of the last unread item: a length of 3
    // reads subscripts 2, 1, 0. If the subscript raises, that index is already used up.
    self->remaining -= 1;
    return kel_obj_subscr(self->seq, KEL_OBJ_NEW_SMALL_INT((kel_int_t)self->remaining), KEL_OBJ_SENTINEL);
}

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_reversed, KEL_QSTR_reversed, KEL_TYPE_FLAG_ITER_IS_ITERNEXT, make_new,
    reversed_make_new, iternext, reversed_iternext);
