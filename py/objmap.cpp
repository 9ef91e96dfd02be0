// The map type: calls a function with one item from each of its iterators,
// stopping at the first exhausted one.
#include "py/builtin.h"
#include "py/gc.h"
#include "py/runtime.h"

namespace {

typedef struct _kel_obj_map_t {
    kel_obj_base_t base;
    size_t n_iters;
    kel_obj_t fun;
    kel_obj_t iters[];
} kel_obj_map_t;

kel_obj_t map_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    (void)type;
    kel_arg_check_num_sig(n_args, n_kw, kel_obj_fun_make_sig(2, KEL_OBJ_FUN_ARGS_MAX, false));
    kel_obj_map_t *o = kel_obj_malloc_var(kel_obj_map_t, kel_obj_t, n_args - 1, &kel_type_map);
    o->n_iters = n_args - 1;
    o->fun = args[0];
    for (size_t i = 1; i < n_args; ++i) {
        o->iters[i - 1] = kel_getiter(args[i], nullptr);
    }
    return KEL_OBJ_FROM_PTR(o);
}

kel_obj_t map_iternext(kel_obj_t self_in) {
    kel_obj_map_t *self = KEL_OBJ_TO_PTR<kel_obj_map_t>(self_in);
    // A fresh block per call: the callee may keep its argument array.
    kel_obj_t *items = m_new(kel_obj_t, self->n_iters);
    for (size_t i = 0; i < self->n_iters; ++i) {
        kel_obj_t item = kel_iternext(self->iters[i]);
        if (item == KEL_OBJ_STOP_ITERATION) {
            m_del(kel_obj_t, items, self->n_iters);
            return KEL_OBJ_STOP_ITERATION;
        }
        items[i] = item;
    }
    return kel_call_function_n_kw(self->fun, self->n_iters, 0, items);
}

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_map, KEL_QSTR_map, KEL_TYPE_FLAG_ITER_IS_ITERNEXT, make_new, map_make_new,
    iternext, map_iternext);
