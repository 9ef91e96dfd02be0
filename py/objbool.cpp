// The bool type: False and True act as the integers 0 and 1 in every
// operator except len, and print as words.
#include "py/runtime.h"

namespace {

// Callers must pass a bool object: whatever is not kel_const_true becomes 0.
kel_obj_t bool_as_int(kel_obj_t o) {
    return KEL_OBJ_NEW_SMALL_INT(o == kel_const_true);
}

void bool_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    bool value = self_in == kel_const_true;
    if (kind == PRINT_JSON) {
        kel_print_str(print, value ? "true" : "false");
    } else {
        kel_print_str(print, value ? "True" : "False");
    }
}

kel_obj_t bool_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    if (n_kw != 0 || n_args > 1) {
        kel_raise_TypeError(KEL_ERROR_TEXT("bool() takes at most 1 argument"));
    }
    // The count is tested first, so args[0] is not read when bool() is called without arguments,
    // which gives False.
    return KEL_OBJ_NEW_BOOL(n_args == 1 && kel_obj_is_true(args[0]));
}

kel_obj_t bool_unary_op(kel_unary_op_t op, kel_obj_t o_in) {
    if (op == KEL_UNARY_OP_LEN) {
        return KEL_OBJ_NULL;
    }
    return kel_unary_op(op, bool_as_int(o_in));
}

// Two bools under |, ^ or & are settled here, in-place forms included. Everything else is redone
// with the left operand as an integer, so True + True becomes 1 + True, and True & 3 is the
// integer 1 & 3 = 1.
kel_obj_t bool_binary_op(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in) {
    // &, | and ^ of two bools stay bools, as in Python.
    bool both = (rhs_in == kel_const_true || rhs_in == kel_const_false);
    // Mapping in-place to plain lets one range test below serve both forms; both ranges rely on
    // OR, XOR and AND being adjacent in the enum.
    if (both && op >= KEL_BINARY_OP_INPLACE_OR && op <= KEL_BINARY_OP_INPLACE_AND) {
        op = (kel_binary_op_t)(op + KEL_BINARY_OP_INPLACE_TO_PLAIN);
    }
    if (both && op >= KEL_BINARY_OP_OR && op <= KEL_BINARY_OP_AND) {
        bool a = lhs_in == kel_const_true, b = rhs_in == kel_const_true;
        return KEL_OBJ_NEW_BOOL(op == KEL_BINARY_OP_OR ? (a || b)
                : op == KEL_BINARY_OP_XOR              ? (a != b)
                                                       : (a && b));
    }
    return kel_binary_op(op, bool_as_int(lhs_in), rhs_in);
}

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_bool, KEL_QSTR_bool,
    KEL_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE | KEL_TYPE_FLAG_PRINT_JSON, make_new, bool_make_new, print, bool_print,
    unary_op, bool_unary_op, binary_op, bool_binary_op, parent, &kel_type_int);
