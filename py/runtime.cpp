// Generic runtime operations: interpreter start-up, unary and binary
// operators with the small-integer fast path and the in-place -> plain ->
// reflected fallback, method lookup, calls through the call slot and the
// iteration protocol.
#include <math.h>
#include <string.h>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

namespace {

void dict_init_in_place(kel_obj_dict_t *dict, size_t n) {
    dict->base.type = &kel_type_dict;
    kel_map_init(&dict->map, n);
}

} // namespace

void kel_init(void) {
    qstr_init();
    KEL_STATE_THREAD(kel_pending_exception) = KEL_OBJ_NULL;
    KEL_STATE_THREAD(stop_iteration_arg) = KEL_OBJ_NULL;
    kel_exception_init();
    KEL_STATE_VM(kel_optimise_value) = 0;

    dict_init_in_place(&KEL_STATE_VM(kel_loaded_modules_dict), 3);
    dict_init_in_place(&KEL_STATE_VM(dict_main), 1);
    kel_map_lookup(&KEL_STATE_VM(dict_main).map, KEL_OBJ_NEW_QSTR(KEL_QSTR___name__),
        KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = KEL_OBJ_NEW_QSTR(KEL_QSTR___main__);
    KEL_STATE_THREAD(dict_globals) = &KEL_STATE_VM(dict_main);
    KEL_STATE_THREAD(dict_locals) = &KEL_STATE_VM(dict_main);
    KEL_STATE_VM(kel_module_builtins_override_dict) = nullptr;

    kel_obj_t empty = KEL_OBJ_NEW_QSTR(KEL_QSTR_);
    KEL_STATE_VM(sys_mutable)[0] = kel_obj_new_list(1, &empty);
    kel_obj_list_init(&KEL_STATE_VM(kel_sys_argv_obj), 0);
}

void kel_deinit(void) {
}

// ---------------------------------------------------------------------------
// Operators.
// ---------------------------------------------------------------------------

namespace {

[[noreturn]] void raise_unsupported_unary(kel_unary_op_t op, kel_obj_t arg) {
    kel_raise_TypeError_varg(KEL_ERROR_TEXT("unsupported type for %q: '%q'"),
        (qstr)kel_unary_op_method_name[op], kel_obj_get_type_qstr(arg));
}

[[noreturn]] void raise_unsupported_binary(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs) {
    if (op >= KEL_BINARY_OP_INPLACE_OR && op <= KEL_BINARY_OP_INPLACE_POWER) {
        op = (kel_binary_op_t)(op + KEL_BINARY_OP_INPLACE_TO_PLAIN);
    }
    kel_raise_TypeError_varg(KEL_ERROR_TEXT("unsupported types for %q: '%q', '%q'"),
        (qstr)kel_binary_op_method_name[op], kel_obj_get_type_qstr(lhs), kel_obj_get_type_qstr(rhs));
}

// The operation redone with a heap-integer left operand.
kel_obj_t big_path(kel_binary_op_t op, kel_int_t lhs, kel_obj_t rhs) {
    return kel_obj_int_binary_op(op, kel_obj_new_int_from_ll(lhs), rhs);
}

// Both operands small integers. Returns null for operators the fast path
// does not define.
kel_obj_t small_int_binary_op(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs) {
    kel_int_t a = KEL_OBJ_SMALL_INT_VALUE(lhs);
    kel_int_t b = KEL_OBJ_SMALL_INT_VALUE(rhs);
    if (op >= KEL_BINARY_OP_INPLACE_OR && op <= KEL_BINARY_OP_INPLACE_POWER) {
        op = (kel_binary_op_t)(op + KEL_BINARY_OP_INPLACE_TO_PLAIN);
    }
    switch (op) {
        case KEL_BINARY_OP_LESS:
            return KEL_OBJ_NEW_BOOL(a < b);
        case KEL_BINARY_OP_MORE:
            return KEL_OBJ_NEW_BOOL(a > b);
        case KEL_BINARY_OP_LESS_EQUAL:
            return KEL_OBJ_NEW_BOOL(a <= b);
        case KEL_BINARY_OP_MORE_EQUAL:
            return KEL_OBJ_NEW_BOOL(a >= b);
        case KEL_BINARY_OP_OR:
            return KEL_OBJ_NEW_SMALL_INT(a | b);
        case KEL_BINARY_OP_XOR:
            return KEL_OBJ_NEW_SMALL_INT(a ^ b);
        case KEL_BINARY_OP_AND:
            return KEL_OBJ_NEW_SMALL_INT(a & b);
        case KEL_BINARY_OP_LSHIFT:
            if (b < 0) {
                kel_raise_ValueError(KEL_ERROR_TEXT("negative shift count"));
            }
            if (b < 32 && a >= (KEL_SMALL_INT_MIN >> b) && a <= (KEL_SMALL_INT_MAX >> b)) {
                return KEL_OBJ_NEW_SMALL_INT((kel_int_t)((kel_uint_t)a << b));
            }
            return big_path(op, a, rhs);
        case KEL_BINARY_OP_RSHIFT:
            if (b < 0) {
                kel_raise_ValueError(KEL_ERROR_TEXT("negative shift count"));
            }
            return KEL_OBJ_NEW_SMALL_INT(a >> (b > 31 ? 31 : b));
        case KEL_BINARY_OP_ADD:
            return kel_obj_new_int(a + b);  // cannot overflow 32 bits
        case KEL_BINARY_OP_SUBTRACT:
            return kel_obj_new_int(a - b);
        case KEL_BINARY_OP_MULTIPLY: {
            long long p = (long long)a * b;
            if (p != (kel_int_t)p) {
                return big_path(op, a, rhs);
            }
            return kel_obj_new_int((kel_int_t)p);
        }
        case KEL_BINARY_OP_FLOOR_DIVIDE:
            if (b == 0) {
                kel_raise_ZeroDivisionError();
            }
            return kel_obj_new_int(kel_small_int_floor_divide(a, b));
        case KEL_BINARY_OP_MODULO:
            if (b == 0) {
                kel_raise_ZeroDivisionError();
            }
            return KEL_OBJ_NEW_SMALL_INT(kel_small_int_modulo(a, b));
        case KEL_BINARY_OP_TRUE_DIVIDE:
            if (b == 0) {
                kel_raise_ZeroDivisionError();
            }
            return kel_obj_new_float((float)a / (float)b);
        case KEL_BINARY_OP_POWER: {
            if (b < 0) {
                return kel_obj_float_binary_op(op, rhs, (float)a);
            }
            // Square and multiply over the exponent's bits, least significant first.
            kel_int_t result = 1, base = a, e = b;
            while (e > 0) {
                if (e & 1) {
                    long long p = (long long)result * base;
                    if (p != (kel_int_t)p) {
                        return big_path(op, a, rhs);
                    }
                    result = (kel_int_t)p;
                }
                e >>= 1;
                if (e == 0) {
                    break;
                }
                long long sq = (long long)base * base;
                if (sq != (kel_int_t)sq) {
                    return big_path(op, a, rhs);
                }
                base = (kel_int_t)sq;
            }
            return kel_obj_new_int(result);
        }
        case KEL_BINARY_OP_DIVMOD: {
            if (b == 0) {
                kel_raise_ZeroDivisionError();
            }
            kel_obj_t items[2] = {kel_obj_new_int(kel_small_int_floor_divide(a, b)),
                KEL_OBJ_NEW_SMALL_INT(kel_small_int_modulo(a, b))};
            return kel_obj_new_tuple(2, items);
        }
        default:
            return KEL_OBJ_NULL;
    }
}

kel_obj_t exception_match(kel_obj_t lhs, kel_obj_t rhs) {
    if (kel_obj_is_exception_type(rhs)) {
        return KEL_OBJ_NEW_BOOL(
            kel_obj_exception_match(lhs, KEL_OBJ_TO_PTR<const kel_obj_type_t>(rhs)));
    }
    if (kel_obj_is_type(rhs, &kel_type_tuple)) {
        size_t n;
        kel_obj_t *items;
        kel_obj_tuple_get(rhs, &n, &items);
        for (size_t i = 0; i < n; ++i) {
            if (!kel_obj_is_exception_type(items[i])) {
                break;
            }
            if (kel_obj_exception_match(lhs, KEL_OBJ_TO_PTR<const kel_obj_type_t>(items[i]))) {
                return kel_const_true;
            }
            if (i + 1 == n) {
                return kel_const_false;
            }
        }
    }
    kel_raise_TypeError(KEL_ERROR_TEXT("catching classes that don't inherit from BaseException isn't allowed"));
}

} // namespace

kel_obj_t kel_unary_op(kel_unary_op_t op, kel_obj_t arg) {
    if (op == KEL_UNARY_OP_NOT) {
        return KEL_OBJ_NEW_BOOL(!kel_obj_is_true(arg));
    }
    if (KEL_OBJ_IS_SMALL_INT(arg)) {
        kel_int_t v = KEL_OBJ_SMALL_INT_VALUE(arg);
        switch (op) {
            case KEL_UNARY_OP_POSITIVE:
            case KEL_UNARY_OP_HASH:
            case KEL_UNARY_OP_INT_MAYBE:
                return arg;
            case KEL_UNARY_OP_BOOL:
                return KEL_OBJ_NEW_BOOL(v != 0);
            case KEL_UNARY_OP_NEGATIVE:
                return kel_obj_new_int(-v);  // -(-2^30) becomes a heap integer
            case KEL_UNARY_OP_INVERT:
                return KEL_OBJ_NEW_SMALL_INT(~v);
            case KEL_UNARY_OP_ABS:
                return v >= 0 ? arg : kel_obj_new_int(-v);
            case KEL_UNARY_OP_FLOAT_MAYBE:
                return kel_obj_new_float((float)v);
            default:
                return KEL_OBJ_NULL;
        }
    }
    if (op == KEL_UNARY_OP_HASH && kel_obj_is_str_or_bytes(arg)) {
        return KEL_OBJ_NEW_SMALL_INT((kel_int_t)kel_obj_str_get_hash(arg));
    }
    const kel_obj_type_t *type = kel_obj_get_type(arg);
    if (KEL_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        kel_obj_t result = KEL_OBJ_TYPE_GET_SLOT(type, unary_op)(op, arg);
        if (result != KEL_OBJ_NULL) {
            return result;
        }
    } else if (op == KEL_UNARY_OP_HASH) {
        return KEL_OBJ_NEW_SMALL_INT((kel_int_t)arg);  // identity
    }
    switch (op) {
        case KEL_UNARY_OP_BOOL:
            return kel_const_true;
        case KEL_UNARY_OP_INT_MAYBE:
        case KEL_UNARY_OP_FLOAT_MAYBE:
        case KEL_UNARY_OP_COMPLEX_MAYBE:
            return KEL_OBJ_NULL;
        default:
            raise_unsupported_unary(op, arg);
    }
}

kel_obj_t kel_binary_op(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs) {
    if (op == KEL_BINARY_OP_EQUAL || op == KEL_BINARY_OP_NOT_EQUAL) {
        return kel_obj_equal_not_equal(op, lhs, rhs);
    }
    if (op == KEL_BINARY_OP_IS) {
        return KEL_OBJ_NEW_BOOL(lhs == rhs);
    }
    if (op == KEL_BINARY_OP_EXCEPTION_MATCH) {
        return exception_match(lhs, rhs);
    }

    if (KEL_OBJ_IS_SMALL_INT(lhs)) {
        kel_obj_t r = KEL_OBJ_NULL;
        if (KEL_OBJ_IS_SMALL_INT(rhs)) {
            r = small_int_binary_op(op, lhs, rhs);
        } else if (kel_obj_is_float(rhs)) {
            r = kel_obj_float_binary_op(op, rhs, (float)KEL_OBJ_SMALL_INT_VALUE(lhs));
        } else {
            goto general;
        }
        if (r == KEL_OBJ_NULL) {
            raise_unsupported_binary(op, lhs, rhs);
        }
        return r;
    }

general:
    if (op == KEL_BINARY_OP_IN) {
        op = KEL_BINARY_OP_CONTAINS;
        kel_obj_t t = lhs;
        lhs = rhs;
        rhs = t;
    }
    {
        kel_binary_op_t try_op = op;
        kel_obj_t a = lhs, b = rhs;
        for (;;) {
            const kel_obj_type_t *type = kel_obj_get_type(a);
            if (KEL_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
                kel_obj_t r = KEL_OBJ_TYPE_GET_SLOT(type, binary_op)(try_op, a, b);
                if (r != KEL_OBJ_NULL) {
                    return r;
                }
            }
            if (try_op >= KEL_BINARY_OP_INPLACE_OR && try_op <= KEL_BINARY_OP_INPLACE_POWER) {
                try_op = (kel_binary_op_t)(try_op + KEL_BINARY_OP_INPLACE_TO_PLAIN);
            } else if (try_op >= KEL_BINARY_OP_OR && try_op <= KEL_BINARY_OP_POWER) {
                try_op = (kel_binary_op_t)(try_op + KEL_BINARY_OP_PLAIN_TO_REVERSE);
                a = rhs;
                b = lhs;
            } else {
                break;
            }
        }
    }

    if (op == KEL_BINARY_OP_CONTAINS) {
        // No slot answered: search by iterating the container (lhs).
        kel_obj_iter_buf_t iter_buf;
        kel_obj_t iter = kel_getiter(lhs, &iter_buf);
        kel_obj_t item;
        while ((item = kel_iternext(iter)) != KEL_OBJ_STOP_ITERATION) {
            if (kel_obj_equal(item, rhs)) {
                return kel_const_true;
            }
        }
        return kel_const_false;
    }
    raise_unsupported_binary(op, lhs, rhs);
}

// ---------------------------------------------------------------------------
// Attributes and methods.
// ---------------------------------------------------------------------------

void kel_convert_member_lookup(kel_obj_t obj, const kel_obj_type_t *type, kel_obj_t member,
    kel_obj_t *dest) {
    const kel_obj_type_t *member_type = kel_obj_get_type(member);
    if (member_type->flags & KEL_TYPE_FLAG_BINDS_SELF) {
        dest[0] = member;
        dest[1] = obj;
    } else {
        dest[0] = member;
    }
}

void kel_load_method_maybe(kel_obj_t obj, qstr attr, kel_obj_t *dest) {
    dest[0] = KEL_OBJ_NULL;
    dest[1] = KEL_OBJ_NULL;
    const kel_obj_type_t *type = kel_obj_get_type(obj);
    if (attr == KEL_QSTR___class__) {
        dest[0] = KEL_OBJ_FROM_PTR(type);
        return;
    }
    if (KEL_OBJ_TYPE_HAS_SLOT(type, attr)) {
        KEL_OBJ_TYPE_GET_SLOT(type, attr)(obj, attr, dest);
        if (dest[1] != KEL_OBJ_SENTINEL) {
            return;
        }
        dest[1] = KEL_OBJ_NULL;
    }
    // The type's dictionary, then its parents'.
    for (const kel_obj_type_t *t = type; t != nullptr;) {
        if (KEL_OBJ_TYPE_HAS_SLOT(t, locals_dict)) {
            kel_map_t *map = const_cast<kel_map_t *>(&KEL_OBJ_TYPE_GET_SLOT(t, locals_dict)->map);
            kel_map_elem_t *elem = kel_map_lookup(map, KEL_OBJ_NEW_QSTR(attr), KEL_MAP_LOOKUP);
            if (elem != nullptr) {
                kel_convert_member_lookup(obj, type, elem->value, dest);
                return;
            }
        }
        if (!KEL_OBJ_TYPE_HAS_SLOT(t, parent)) {
            break;
        }
        const kel_obj_type_t *p = static_cast<const kel_obj_type_t *>(KEL_OBJ_TYPE_GET_SLOT(t, parent));
        if (p == nullptr || p->base.type != &kel_type_type) {
            break;
        }
        t = p;
    }
}

void kel_load_method(kel_obj_t base, qstr attr, kel_obj_t *dest) {
    kel_load_method_maybe(base, attr, dest);
    if (dest[0] == KEL_OBJ_NULL) {
        if (kel_obj_is_type(base, &kel_type_type)) {
            kel_raise_AttributeError_varg(KEL_ERROR_TEXT("type object '%q' has no attribute '%q'"),
                (qstr)KEL_OBJ_TO_PTR<const kel_obj_type_t>(base)->name, attr);
        }
        kel_raise_AttributeError_varg(KEL_ERROR_TEXT("'%q' object has no attribute '%q'"),
            kel_obj_get_type_qstr(base), attr);
    }
}

// ---------------------------------------------------------------------------
// Calls.
// ---------------------------------------------------------------------------

kel_obj_t kel_call_function_n_kw(kel_obj_t fun, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    const kel_obj_type_t *type = kel_obj_get_type(fun);
    if (!KEL_OBJ_TYPE_HAS_SLOT(type, call)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("'%q' object isn't callable"), (qstr)type->name);
    }
    return KEL_OBJ_TYPE_GET_SLOT(type, call)(fun, n_args, n_kw, args);
}

kel_obj_t kel_call_function_0(kel_obj_t fun) {
    return kel_call_function_n_kw(fun, 0, 0, nullptr);
}

kel_obj_t kel_call_function_1(kel_obj_t fun, kel_obj_t arg) {
    return kel_call_function_n_kw(fun, 1, 0, &arg);
}

kel_obj_t kel_call_function_2(kel_obj_t fun, kel_obj_t arg1, kel_obj_t arg2) {
    kel_obj_t args[2] = {arg1, arg2};
    return kel_call_function_n_kw(fun, 2, 0, args);
}

kel_obj_t kel_call_method_n_kw(size_t n_args, size_t n_kw, const kel_obj_t *args) {
    // args[1] is self, or null for a call without one.
    bool has_self = args[1] != KEL_OBJ_NULL;
    return kel_call_function_n_kw(args[0], n_args + has_self, n_kw, args + 2 - has_self);
}

// ---------------------------------------------------------------------------
// Iteration.
// ---------------------------------------------------------------------------

kel_obj_t kel_getiter(kel_obj_t o, kel_obj_iter_buf_t *iter_buf) {
    if (o == KEL_OBJ_NULL) {
        __builtin_trap();
    }
    const kel_obj_type_t *type = kel_obj_get_type(o);
    if (type->flags & KEL_TYPE_FLAG_ITER_IS_ITERNEXT) {
        return o;  // its own iterator (also stream iteration)
    }
    if (KEL_OBJ_TYPE_HAS_SLOT(type, iter)) {
        if (iter_buf == nullptr && !(type->flags & KEL_TYPE_FLAG_INSTANCE_TYPE)) {
            iter_buf = m_new(kel_obj_iter_buf_t, 1);
        }
        kel_getiter_fun_t getiter = (type->flags & KEL_TYPE_FLAG_ITER_IS_CUSTOM)
            ? KEL_OBJ_TYPE_GET_ITER_CUSTOM(type)->getiter
            : KEL_OBJ_TYPE_GET_SLOT(type, iter);
        kel_obj_t it = getiter(o, iter_buf);
        if (it != KEL_OBJ_NULL) {
            return it;
        }
    }
    // Objects with __getitem__ become subscript iterators.
    kel_obj_t dest[2];
    kel_load_method_maybe(o, KEL_QSTR___getitem__, dest);
    if (dest[0] != KEL_OBJ_NULL || KEL_OBJ_TYPE_HAS_SLOT(type, subscr)) {
        if (iter_buf == nullptr) {
            iter_buf = m_new(kel_obj_iter_buf_t, 1);
        }
        return kel_obj_generic_subscript_getiter(o, iter_buf);
    }
    kel_raise_TypeError_varg(KEL_ERROR_TEXT("'%q' object isn't iterable"), (qstr)type->name);
}

namespace {

// The iterate-next function of a type with native iteration. Stream types
// keep their line reader in the slot like iterate-next types.
kel_iternext_fun_t native_iternext(const kel_obj_type_t *type) {
    if ((type->flags & KEL_TYPE_FLAG_ITER_IS_STREAM) == KEL_TYPE_FLAG_ITER_IS_CUSTOM) {
        return KEL_OBJ_TYPE_GET_ITER_CUSTOM(type)->iternext;
    }
    return KEL_OBJ_TYPE_GET_ITERNEXT(type);
}

bool has_native_iteration(const kel_obj_type_t *type) {
    return (type->flags & KEL_TYPE_FLAG_ITER_IS_STREAM) != 0 && KEL_OBJ_TYPE_HAS_SLOT(type, iter);
}

} // namespace

kel_obj_t kel_iternext_allow_raise(kel_obj_t o) {
    const kel_obj_type_t *type = kel_obj_get_type(o);
    if (has_native_iteration(type)) {
        KEL_STATE_THREAD(stop_iteration_arg) = KEL_OBJ_NULL;
        return native_iternext(type)(o);
    }
    kel_obj_t dest[2];
    kel_load_method_maybe(o, KEL_QSTR___next__, dest);
    if (dest[0] == KEL_OBJ_NULL) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("'%q' object isn't an iterator"), (qstr)type->name);
    }
    return kel_call_method_n_kw(0, 0, dest);
}

kel_obj_t kel_iternext(kel_obj_t o) {
    kel_cstack_check();
    const kel_obj_type_t *type = kel_obj_get_type(o);
    if (has_native_iteration(type)) {
        KEL_STATE_THREAD(stop_iteration_arg) = KEL_OBJ_NULL;
        return native_iternext(type)(o);
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kel_obj_t r = kel_iternext_allow_raise(o);
        nlr_pop();
        return r;
    }
    kel_obj_t exc = KEL_OBJ_FROM_PTR(nlr.ret_val);
    if (kel_obj_is_type(exc, &kel_type_StopIteration)) {
        KEL_STATE_THREAD(stop_iteration_arg) = kel_obj_exception_get_value(exc);
        return KEL_OBJ_STOP_ITERATION;
    }
    nlr_jump(nlr.ret_val);
}
