// The filter type: yields the items for which a function (or, with None,
// the item itself) is true.
#include "py/builtin.h"
#include "py/runtime.h"

namespace {

typedef struct _kel_obj_filter_t {
    kel_obj_base_t base;
    kel_obj_t fun; // None: test the item itself
    kel_obj_t iter;
} kel_obj_filter_t;

kel_obj_t filter_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    (void)type;
    kel_arg_check_num_sig(n_args, n_kw, kel_obj_fun_make_sig(2, 2, false));
    kel_obj_filter_t *o = kel_obj_malloc(kel_obj_filter_t, &kel_type_filter);
    o->fun = args[0];
    o->iter = kel_getiter(args[1], nullptr);
    return KEL_OBJ_FROM_PTR(o);
}

kel_obj_t filter_iternext(kel_obj_t self_in) {
    kel_obj_filter_t *self = KEL_OBJ_TO_PTR<kel_obj_filter_t>(self_in);
    kel_obj_t item;
    while ((item = kel_iternext(self->iter)) != KEL_OBJ_STOP_ITERATION) {
        kel_obj_t test = self->fun == kel_const_none ? item : kel_call_function_1(self->fun, item);
        if (kel_obj_is_true(test)) {
            return item;
        }
    }
    return KEL_OBJ_STOP_ITERATION;
}

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_filter, KEL_QSTR_filter, KEL_TYPE_FLAG_ITER_IS_ITERNEXT, make_new,
    filter_make_new, iternext, filter_iternext);
