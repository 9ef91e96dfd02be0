// The enumerate type: yields (count, item) tuples from an iterable.
#include "py/builtin.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

namespace {

// Holds the state of one enumeration: the constructor settles the starting count and obtains the
// iterator, and each step pairs the current count with the next item.
typedef struct _kel_obj_enumerate_t {
    kel_obj_base_t base;
    kel_obj_t iter;
    kel_obj_t cur; // the next count (any integer)
} kel_obj_enumerate_t;

kel_obj_t enumerate_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    (void)type;
    // One or two positional arguments are accepted, and keywords are let through for the loop
    // below to check.
    kel_arg_check_num_sig(n_args, n_kw, kel_obj_fun_make_sig(1, 2, true));
    kel_obj_t start = n_args == 2 ? args[1] : KEL_OBJ_NEW_SMALL_INT(0);
    for (size_t i = 0; i < n_kw; ++i) {
        kel_obj_t key = args[n_args + 2 * i];
        // A start given by position as well as by keyword is also reported as an unexpected
        // keyword.
        if (key != KEL_OBJ_NEW_QSTR(KEL_QSTR_start) || n_args == 2) {
            kel_raise_TypeError_varg(
                KEL_ERROR_TEXT("unexpected keyword argument '%q'"), kel_obj_str_get_qstr(key));
        }
        start = args[n_args + 2 * i + 1];
    }
    if (start == kel_const_false || start == kel_const_true) {
        // With start=True the first count is therefore the integer 1, not True.
        start = KEL_OBJ_NEW_SMALL_INT(start == kel_const_true); // a bool is an int
    } else if (!kel_obj_is_int(start)) {
        kel_raise_TypeError_int_conversion(start);
    }
    kel_obj_enumerate_t *o = kel_obj_malloc(kel_obj_enumerate_t, &kel_type_enumerate);
    o->iter = kel_getiter(args[0], nullptr);
    o->cur = start;
    return KEL_OBJ_FROM_PTR(o);
}

kel_obj_t enumerate_iternext(kel_obj_t self_in) {
    kel_obj_enumerate_t *self = KEL_OBJ_TO_PTR<kel_obj_enumerate_t>(self_in);
    kel_obj_t item = kel_iternext(self->iter);
    if (item == KEL_OBJ_STOP_ITERATION) {
        return KEL_OBJ_STOP_ITERATION;
    }
    kel_obj_t pair[2] = {self->cur, item};
    // The pair already holds the old count. The generic add is used because the count may be an
    // integer outside the small range.
    self->cur = kel_binary_op(KEL_BINARY_OP_ADD, self->cur, KEL_OBJ_NEW_SMALL_INT(1));
    return kel_obj_new_tuple(2, pair);
}

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_enumerate, KEL_QSTR_enumerate, KEL_TYPE_FLAG_ITER_IS_ITERNEXT, make_new,
    enumerate_make_new, iternext, enumerate_iternext);
