// The zip type: yields tuples of one item from each iterator, stopping at
// the first exhausted one.
#include "py/builtin.h"
#include "py/objtuple.h"
#include "py/runtime.h"

namespace {

// Turns its arguments into iterators once, then builds a new tuple on each step by advancing them
// from left to right until one runs out.
typedef struct _kel_obj_zip_t {
    kel_obj_base_t base;
    size_t n_iters;
    kel_obj_t iters[];
} kel_obj_zip_t;

kel_obj_t zip_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    (void)type;
    kel_arg_check_num_sig(n_args, n_kw, kel_obj_fun_make_sig(0, KEL_OBJ_FUN_ARGS_MAX, false));
    kel_obj_zip_t *o = kel_obj_malloc_var(kel_obj_zip_t, kel_obj_t, n_args, &kel_type_zip);
    o->n_iters = n_args;
    for (size_t i = 0; i < n_args; ++i) {
        // No iteration buffer is passed, because these iterators must outlive this call.
        o->iters[i] = kel_getiter(args[i], nullptr);
    }
    return KEL_OBJ_FROM_PTR(o);
}

kel_obj_t zip_iternext(kel_obj_t self_in) {
    kel_obj_zip_t *self = KEL_OBJ_TO_PTR<kel_obj_zip_t>(self_in);
    // With no iterators the loop below could not detect an end, so zip() stops at once.
    if (self->n_iters == 0) {
        return KEL_OBJ_STOP_ITERATION;
    }
    kel_obj_t t = kel_obj_new_tuple(self->n_iters, nullptr);
    kel_obj_t *items = KEL_OBJ_TO_PTR<kel_obj_tuple_t>(t)->items;
    for (size_t i = 0; i < self->n_iters; ++i) {
        kel_obj_t item = kel_iternext(self->iters[i]);
        if (item == KEL_OBJ_STOP_ITERATION) {
            // t has not been handed out yet, so it can be freed. Items that earlier iterators gave
            // in this step are lost.
            kel_obj_tuple_del(t);
            return KEL_OBJ_STOP_ITERATION;
        }
        items[i] = item;
    }
    return t;
}

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_zip, KEL_QSTR_zip, KEL_TYPE_FLAG_ITER_IS_ITERNEXT, make_new, zip_make_new,
    iternext, zip_iternext);
