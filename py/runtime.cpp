// Generic runtime operations: interpreter start-up, name lookup, unary and
// binary operators with the small-integer fast path and the in-place ->
// plain -> reflected fallback, attribute and method lookup, calls with star
// arguments, the iteration protocol, unpacking and `yield from` resumption.
#include <string.h>

#include "py/classcache.h"
#include "py/globalcache.h"
#include "py/builtin.h"
#include "py/compile.h"
#include "py/fault.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objgenerator.h"
#include "py/objinstance.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

// `object` belongs to the class machinery, which may not be linked in.
extern const kel_obj_type_t kel_type_object KEL_WEAK;

// Sets the interpreter's global state to its starting values. The string pools come first because
// the dictionary entry made further down is keyed by a qstr. Nothing here releases earlier state;
// each field is simply overwritten.
void kel_init(void) {
    qstr_init();
    kel_class_cache_init();
    // Null stands for "no exception waiting" here and for "no return value" in stop_iteration_arg,
    // which kel_resume turns into None.
    KEL_STATE_THREAD(kel_pending_exception) = KEL_OBJ_NULL;
    KEL_STATE_THREAD(stop_iteration_arg) = KEL_OBJ_NULL;
    kel_exception_init();
    KEL_STATE_VM(kel_optimise_value) = 0;

    kel_obj_dict_init(&KEL_STATE_VM(kel_loaded_modules_dict), 3);
    kel_obj_dict_init(&KEL_STATE_VM(dict_main), 1);
    // The lookup adds the missing key and returns its entry, so the value can be assigned through
    // the result without a second search.
    kel_map_lookup(
        &KEL_STATE_VM(dict_main).map, KEL_OBJ_NEW_QSTR(KEL_QSTR___name__), KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND)
        ->value = KEL_OBJ_NEW_QSTR(KEL_QSTR___main__);
    // Globals and locals start as the same dictionary. kel_load_name and kel_store_name compare
    // the two pointers to recognise module-level code, which may then use the global cache.
    KEL_STATE_THREAD(dict_globals) = &KEL_STATE_VM(dict_main);
    KEL_STATE_THREAD(dict_locals) = &KEL_STATE_VM(dict_main);
    // Null means that no built-in has been reassigned. load_builtin, the global cache calls and
    // kel_import_name all test for this.
    KEL_STATE_VM(kel_module_builtins_override_dict) = nullptr;
    KEL_STATE_VM(asyncio_context) = KEL_OBJ_NULL;

    kel_obj_t empty = KEL_OBJ_NEW_QSTR(KEL_QSTR_);
    KEL_STATE_VM(sys_mutable)[0] = kel_obj_new_list(1, &empty);
    kel_obj_list_init(&KEL_STATE_VM(kel_sys_argv_obj), 0);
}

void kel_deinit(void) {}

// ---------------------------------------------------------------------------
// Names.
// ---------------------------------------------------------------------------

namespace {

// Returns the map entry rather than the value, so that kel_load_global can hand the entry to the
// cache. Null means absent; nothing is added.
kel_map_elem_t *dict_lookup(kel_obj_dict_t *dict, qstr qst) {
    return kel_map_lookup(&dict->map, KEL_OBJ_NEW_QSTR(qst), KEL_MAP_LOOKUP);
}

// The built-ins, override dict first; null when the name is not there.
kel_obj_t load_builtin(qstr qst) {
    // The override dictionary is asked first, since the built-in table itself is constant and
    // cannot take a new value for a name.
    kel_obj_dict_t *override = KEL_STATE_VM(kel_module_builtins_override_dict);
    if (override != nullptr) {
        kel_map_elem_t *elem = dict_lookup(override, qst);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    // The const_cast only satisfies the parameter type: a KEL_MAP_LOOKUP search does not write to
    // the map.
    kel_map_elem_t *elem = dict_lookup(const_cast<kel_obj_dict_t *>(&kel_module_builtins_globals), qst);
    return elem != nullptr ? elem->value : KEL_OBJ_NULL;
}

void delete_from(kel_obj_dict_t *dict, qstr qst) {
    kel_obj_dict_delete(KEL_OBJ_FROM_PTR(dict), KEL_OBJ_NEW_QSTR(qst));
}

} // namespace

// Resolves a name in the order locals, globals, built-ins, leaving the last two to
// kel_load_global, which also raises NameError when all of them fail.
kel_obj_t kel_load_name(qstr qst) {
    kel_obj_dict_t *locals = kel_locals_get();
    if (locals == kel_globals_get()) {
        // Module-level code: its names are the globals.
        kel_obj_t value =
            kel_global_cache_load(locals, qst, KEL_STATE_VM(kel_module_builtins_override_dict) == nullptr);
        if (value != KEL_OBJ_NULL) {
            return value;
        }
    } else {
        // Inside a class body or an exec with separate locals, the two dictionaries differ. The
        // locals are searched directly, because the cache is used for globals only.
        kel_map_elem_t *elem = dict_lookup(locals, qst);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    // For module-level code only the cache has been asked so far, so the dictionary search happens
    // once, in kel_load_global, which also fills the cache.
    return kel_load_global(qst);
}

// Tries the cache, then the globals, then the built-ins. A global therefore hides a built-in of
// the same name, and only a name found in neither raises NameError.
kel_obj_t kel_load_global(qstr qst) {
    kel_obj_dict_t *globals = kel_globals_get();
    // Read once and used twice: the cache is told whether built-ins are overridden, and the same
    // answer decides below whether a built-in found by search may be remembered.
    bool no_override = KEL_STATE_VM(kel_module_builtins_override_dict) == nullptr;
    kel_obj_t value = kel_global_cache_load(globals, qst, no_override);
    if (value != KEL_OBJ_NULL) {
        return value;
    }
    kel_map_elem_t *elem = dict_lookup(globals, qst);
    if (elem != nullptr) {
        // The cache receives the entry itself along with the dictionary and name, not a copy of
        // the value.
        kel_global_cache_add_global(globals, qst, elem);
        return elem->value;
    }
    value = load_builtin(qst);
    if (value == KEL_OBJ_NULL) {
        kel_raise_msg_varg(&kel_type_NameError, KEL_ERROR_TEXT("name '%q' isn't defined"), qst);
    }
    // A cached built-in also implies that the globals lack the name. It is remembered only without
    // overrides and for a globals map that is not fixed and holds nothing but qstr keys; in other
    // cases each load repeats the search.
    if (no_override && !globals->map.is_fixed && globals->map.all_keys_are_qstrs) {
        kel_global_cache_add_builtin(globals, qst, value);
    }
    return value;
}

void kel_store_name(qstr qst, kel_obj_t obj) {
    kel_obj_dict_t *locals = kel_locals_get();
    // A true result means that the cache has already done the store. Otherwise the ordinary
    // dictionary store runs, which can also add a new name.
    if (locals == kel_globals_get() && kel_global_cache_store(locals, qst, obj)) {
        return;
    }
    kel_obj_dict_store(KEL_OBJ_FROM_PTR(locals), KEL_OBJ_NEW_QSTR(qst), obj);
}

void kel_store_global(qstr qst, kel_obj_t obj) {
    kel_obj_dict_t *globals = kel_globals_get();
    // Unlike kel_store_name, this needs no comparison with the locals, because the target is the
    // globals dictionary in any case.
    if (kel_global_cache_store(globals, qst, obj)) {
        return;
    }
    kel_obj_dict_store(KEL_OBJ_FROM_PTR(globals), KEL_OBJ_NEW_QSTR(qst), obj);
}

void kel_delete_name(qstr qst) {
    delete_from(kel_locals_get(), qst);
}

void kel_delete_global(qstr qst) {
    delete_from(kel_globals_get(), qst);
}

kel_obj_t kel_load_build_class(void) {
    // Searched among the built-ins only, so a module global called __build_class__ has no effect
    // on class statements, while an entry in the override dictionary does.
    kel_obj_t build_class = load_builtin(KEL_QSTR___build_class__);
    if (build_class == KEL_OBJ_NULL) {
        kel_raise_NotImplementedError(KEL_ERROR_TEXT("class definitions aren't supported yet"));
    }
    return build_class;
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
    // An in-place operator is reported under its plain form, so a failing `a -= b` gives the same
    // text as `a - b`.
    if (op >= KEL_BINARY_OP_INPLACE_OR && op <= KEL_BINARY_OP_INPLACE_POWER) {
        op = (kel_binary_op_t)(op + KEL_BINARY_OP_INPLACE_TO_PLAIN);
    }
    kel_raise_TypeError_varg(KEL_ERROR_TEXT("unsupported types for %q: '%q', '%q'"),
        (qstr)kel_binary_op_method_name[op], kel_obj_get_type_qstr(lhs), kel_obj_get_type_qstr(rhs));
}

// The operation redone by the int type's own operation, which handles
// results beyond the small range (it takes a small left operand as it is).
kel_obj_t big_path(kel_binary_op_t op, kel_int_t lhs, kel_obj_t rhs) {
    return kel_obj_int_binary_op(op, KEL_OBJ_NEW_SMALL_INT(lhs), rhs);
}

// Both operands small integers. Returns null for operators the fast path
// does not define.
kel_obj_t small_int_binary_op(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs) {
    kel_obj_t quick;
    // The fast path is offered the operator as it came, in-place forms included. What it declines,
    // such as a sum outside the small range, is worked out in full below.
    if (kel_small_int_fast_op(op, lhs, rhs, &quick)) {
        return quick;
    }
    kel_int_t a = KEL_OBJ_SMALL_INT_VALUE(lhs);
    kel_int_t b = KEL_OBJ_SMALL_INT_VALUE(rhs);
    // Integers are immutable, so `a += b` computes the same value as `a + b` and one set of cases
    // serves both forms.
    if (op >= KEL_BINARY_OP_INPLACE_OR && op <= KEL_BINARY_OP_INPLACE_POWER) {
        op = (kel_binary_op_t)(op + KEL_BINARY_OP_INPLACE_TO_PLAIN);
    }
    switch (op) {
        case KEL_BINARY_OP_LSHIFT:
            if (b < 0) {
                kel_raise_ValueError(KEL_ERROR_TEXT("negative shift count"));
            }
            // Zero stays zero for any count. Answering here keeps a large count such as `0 <<
            // 1000000` away from the arbitrary-size path.
            if (a == 0) {
                return lhs;
            }
            // A count of 31 cannot keep a nonzero value small; below it the
            // bounds are exact (MIN >> b is -2^(30-b)).
            if (b < 31 && a >= (KEL_SMALL_INT_MIN >> b) && a <= (KEL_SMALL_INT_MAX >> b)) {
                // Shifted as unsigned because older C++ standards leave the left shift of a
                // negative value undefined. For b = 3 the largest a allowed here is 2^27 - 1,
                // which gives 2^30 - 8; 2^27 would give 2^30, one past the small range.
                return KEL_OBJ_NEW_SMALL_INT((kel_int_t)((kel_uint_t)a << b));
            }
            if (b <= 32) { // |a| < 2^30: the result fits 63 bits
                return kel_obj_new_int_from_ll((long long)((unsigned long long)(long long)a << b));
            }
            // Counts above 32 could overflow 64 bits, so `1 << 40` is computed by the int type.
            return big_path(op, a, rhs);
        case KEL_BINARY_OP_RSHIFT:
            if (b < 0) {
                kel_raise_ValueError(KEL_ERROR_TEXT("negative shift count"));
            }
            // Shifting a 32-bit value by 32 or more is undefined, so the count stops at 31. By
            // then only the sign is left: `5 >> 100` is 0 and `-5 >> 100` is -1.
            return KEL_OBJ_NEW_SMALL_INT(a >> (b > 31 ? 31 : b));
        case KEL_BINARY_OP_ADD: // beyond a small integer: the fast path declined
            return kel_obj_new_int(a + b); // cannot overflow 32 bits
        case KEL_BINARY_OP_SUBTRACT:
            // The extremes are -2^31 + 1 and 2^31 - 1, so the difference fits 32 bits as well,
            // though it may need a heap integer.
            return kel_obj_new_int(a - b);
        case KEL_BINARY_OP_MULTIPLY: {
            // Widened before multiplying, so the product is exact. 40000 * 40000 = 1,600,000,000
            // still fits 32 bits and takes the second return; 100000 * 100000 does not and takes
            // the first.
            long long p = (long long)a * b;
            if (p != (kel_int_t)p) {
                return kel_obj_new_int_from_ll(p); // exact: |p| < 2^60
            }
            return kel_obj_new_int((kel_int_t)p);
        }
        case KEL_BINARY_OP_FLOOR_DIVIDE:
            if (b == 0) {
                kel_raise_ZeroDivisionError();
            }
            // One quotient leaves the small range: -2^30 // -1 is 2^30. That is why this goes
            // through kel_obj_new_int, while the remainder below, smaller in size than b, can be
            // made a small integer directly.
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
                // A negative exponent gives a fraction, so the float code takes over, with the
                // left operand passed last as a plain float: `2 ** -1` is 0.5.
                return kel_obj_float_binary_op(op, rhs, (float)a);
            }
            // Square and multiply over the exponent's bits, least significant first.
            kel_int_t result = 1, base = a, e = b;
            // For 3 ** 5 the exponent is 101 in binary: result becomes 3 and base 9; the zero bit
            // only squares base to 81; the last bit makes result 3 * 81 = 243. An exponent of 0
            // skips the loop and leaves 1.
            while (e > 0) {
                if (e & 1) {
                    long long p = (long long)result * base;
                    // Once a product leaves 32 bits, the partial result is dropped and the int
                    // type starts again from the original operands.
                    if (p != (kel_int_t)p) {
                        return big_path(op, a, rhs);
                    }
                    result = (kel_int_t)p;
                }
                e >>= 1;
                // Leaving before the next squaring matters: with no bits left that square is
                // unused, yet it could overflow and send a fitting result to the slow path. `46341
                // ** 1` is such a case, as 46341 squared exceeds 2^31 - 1.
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
            // Floor semantics apply to both parts: divmod(-7, 2) gives (-4, 1). The quotient may
            // need a heap integer, the remainder does not.
            kel_obj_t items[2] = {kel_obj_new_int(kel_small_int_floor_divide(a, b)),
                KEL_OBJ_NEW_SMALL_INT(kel_small_int_modulo(a, b))};
            return kel_obj_new_tuple(2, items);
        }
        default:
            // Null tells kel_binary_op that the operator has no meaning for two integers, and it
            // raises the TypeError.
            return KEL_OBJ_NULL;
    }
}

// Decides whether an except clause applies. rhs is one exception class or a tuple of them; a value
// of another kind reaches the TypeError at the end.
kel_obj_t exception_match(kel_obj_t lhs, kel_obj_t rhs) {
    if (kel_obj_is_exception_type(rhs)) {
        return KEL_OBJ_NEW_BOOL(kel_obj_exception_match(lhs, KEL_OBJ_TO_PTR<const kel_obj_type_t>(rhs)));
    }
    if (kel_obj_is_type(rhs, &kel_type_tuple)) {
        size_t n;
        kel_obj_t *items;
        kel_obj_tuple_get(rhs, &n, &items);
        // An empty tuple catches nothing. It needs its own answer, because a loop that runs zero
        // times would fall through to the TypeError.
        if (n == 0) {
            return kel_const_false;
        }
        for (size_t i = 0; i < n; ++i) {
            // Elements are checked only as they are reached. With `except (ValueError, 5)`, a
            // ValueError matches before the 5 is seen, while a KeyError reaches it and gets the
            // TypeError.
            if (!kel_obj_is_exception_type(items[i])) {
                break;
            }
            if (kel_obj_exception_match(lhs, KEL_OBJ_TO_PTR<const kel_obj_type_t>(items[i]))) {
                return kel_const_true;
            }
            // The negative answer is given from inside the loop, so that leaving the loop can only
            // mean a bad element.
            if (i + 1 == n) {
                return kel_const_false;
            }
        }
    }
    kel_raise_TypeError(
        KEL_ERROR_TEXT("catching classes that don't inherit from BaseException isn't allowed"));
}

} // namespace

// Applies a unary operator: `not` through the truth test, small integers in the switch, string
// hashes directly, and the rest through the type's unary_op slot. When the slot gives null, the
// last switch picks the default or raises.
kel_obj_t kel_unary_op(kel_unary_op_t op, kel_obj_t arg) {
    if (op == KEL_UNARY_OP_NOT) {
        return KEL_OBJ_NEW_BOOL(!kel_obj_is_true(arg));
    }
    if (KEL_OBJ_IS_SMALL_INT(arg)) {
        kel_int_t v = KEL_OBJ_SMALL_INT_VALUE(arg);
        switch (op) {
            case KEL_UNARY_OP_POSITIVE:
            // A small integer is its own hash, its own int() value and its own `+x`, so the
            // operand is returned unchanged.
            case KEL_UNARY_OP_HASH:
            case KEL_UNARY_OP_INT_MAYBE:
                return arg;
            case KEL_UNARY_OP_BOOL:
                return KEL_OBJ_NEW_BOOL(v != 0);
            case KEL_UNARY_OP_NEGATIVE:
                return kel_obj_new_int(-v); // -(-2^30) becomes a heap integer
            case KEL_UNARY_OP_INVERT:
                // The small range maps onto itself under inversion: ~(-2^30) is 2^30 - 1. No heap
                // integer can be needed, unlike for negation.
                return KEL_OBJ_NEW_SMALL_INT(~v);
            case KEL_UNARY_OP_ABS:
                return v >= 0 ? arg : kel_obj_new_int(-v);
            case KEL_UNARY_OP_FLOAT_MAYBE:
                return kel_obj_new_float((float)v);
            // Null is returned here, not a TypeError as at the end of the function, so a caller
            // that may pass another operator for a small integer has to check for it.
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
        // A null result falls to the defaults below. For a hash this means TypeError: a type that
        // has the slot but declines to hash is unhashable.
        if (result != KEL_OBJ_NULL) {
            return result;
        }
    } else if (op == KEL_UNARY_OP_HASH) {
        // Reached only by types without a unary_op slot; they hash by the object reference itself.
        return KEL_OBJ_NEW_SMALL_INT((kel_int_t)arg); // identity
    }
    switch (op) {
        case KEL_UNARY_OP_BOOL:
            return kel_const_true;
        // The conversions with MAYBE in their name report "not supported" as null, so that the
        // caller can try something else or word its own error.
        case KEL_UNARY_OP_INT_MAYBE:
        case KEL_UNARY_OP_FLOAT_MAYBE:
        case KEL_UNARY_OP_COMPLEX_MAYBE:
            return KEL_OBJ_NULL;
        default:
            raise_unsupported_unary(op, arg);
    }
}

// Runs a binary operator. Equality, identity and exception matching are settled first and small
// integers on the left take a short path. Everything else goes through the operand types' slots,
// then a retry with a native base object, and for containment a search by iteration.
kel_obj_t kel_binary_op(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs) {
    if (op == KEL_BINARY_OP_EQUAL || op == KEL_BINARY_OP_NOT_EQUAL) {
        return kel_obj_equal_not_equal(op, lhs, rhs);
    }
    if (op == KEL_BINARY_OP_IS) {
        return KEL_OBJ_NEW_BOOL(lhs == rhs);
    }
    if (op == KEL_BINARY_OP_IS_NOT) {
        return KEL_OBJ_NEW_BOOL(lhs != rhs);
    }
    if (op == KEL_BINARY_OP_NOT_IN) {
        // Computed as the negation of `in`, so a container needs to answer only the one question.
        return KEL_OBJ_NEW_BOOL(!kel_obj_is_true(kel_binary_op(KEL_BINARY_OP_IN, lhs, rhs)));
    }
    if (op == KEL_BINARY_OP_EXCEPTION_MATCH) {
        return exception_match(lhs, rhs);
    }

    // `in` is left out because its left operand is the item: in `3 in [1, 3]` the list has to
    // answer, not the integer.
    if (KEL_OBJ_IS_SMALL_INT(lhs) && op != KEL_BINARY_OP_IN) {
        kel_obj_t r = KEL_OBJ_NULL;
        if (KEL_OBJ_IS_SMALL_INT(rhs)) {
            r = small_int_binary_op(op, lhs, rhs);
        } else if (kel_obj_is_float(rhs)) {
            // A comparison receives the integer object itself, whereas arithmetic converts it to a
            // float first. Single-precision floats cannot represent every small integer exactly,
            // for example 16777217.
            r = kel_binary_op_is_comparison(op)
                ? kel_obj_float_compare_int(op, kel_obj_float_get(rhs), lhs, false)
                : kel_obj_float_binary_op(op, rhs, (float)KEL_OBJ_SMALL_INT_VALUE(lhs));
        } else {
            // The right operand may be a large integer or an instance with a reflected method, so
            // the whole fallback sequence below has to run.
            goto general;
        }
        if (r == KEL_OBJ_NULL) {
            raise_unsupported_binary(op, lhs, rhs);
        }
        return r;
    }

general:
    // The operands are swapped so that the container becomes lhs and its type's slot is asked.
    // From here on lhs is the container, which the iteration search below relies on.
    if (op == KEL_BINARY_OP_IN) {
        op = KEL_BINARY_OP_CONTAINS;
        kel_obj_t t = lhs;
        lhs = rhs;
        rhs = t;
    }
    {
        kel_binary_op_t try_op = op;
        kel_obj_t a = lhs, b = rhs;
        // Tries up to three calls. For `x += y` these are in-place add on x, plain add on x, then
        // reflected add on y with the operands exchanged. A reflected code is in neither range, so
        // the loop ends; containment and comparisons end after one try.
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
        // A built-in left operand and an instance of a subclass of its type
        // on the right ("q" + S("x"), 1 + I(2)): when nothing else answered,
        // the built-in operation takes the instance's native object.
        const kel_obj_type_t *type = kel_obj_get_type(lhs);
        if (!kel_obj_is_instance_type(type) && KEL_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
            kel_obj_t native = kel_obj_cast_to_native_base(rhs, KEL_OBJ_FROM_PTR(type));
            // If the cast returned rhs itself, the call would only repeat one that has already
            // been declined.
            if (native != KEL_OBJ_NULL && native != rhs) {
                // The slot has already declined the in-place form, so the retry uses the plain
                // one. The original op is kept for the error message.
                kel_binary_op_t plain = op >= KEL_BINARY_OP_INPLACE_OR && op <= KEL_BINARY_OP_INPLACE_POWER
                    ? (kel_binary_op_t)(op + KEL_BINARY_OP_INPLACE_TO_PLAIN)
                    : op;
                kel_obj_t r = KEL_OBJ_TYPE_GET_SLOT(type, binary_op)(plain, lhs, native);
                if (r != KEL_OBJ_NULL) {
                    return r;
                }
            }
        }
    }

    if (op == KEL_BINARY_OP_CONTAINS) {
        // No slot answered: search by iterating the container (lhs).
        kel_obj_iter_buf_t iter_buf;
        // iter_buf lives in this C frame, which gives the iterator a place without a heap
        // allocation; it must not outlive this call. The search stops at the first equal item, and
        // an endless iterator without one keeps it running.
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

namespace {

// Calling a checked function: the first argument must be of its type, or an
// instance of a class statement's subclass of it, whose native part the
// built-in then works on (`list.append(self, v)` in a subclass of list).
kel_obj_t checked_fun_call(kel_obj_t self_in, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    kel_obj_checked_fun_t *self = KEL_OBJ_TO_PTR<kel_obj_checked_fun_t>(self_in);
    // The comparison is for the exact type. A call without arguments skips the check and is left
    // to the wrapped function to judge.
    if (n_args > 0 && kel_obj_get_type(args[0]) != self->type) {
        // Only instances of class statements can contain a native object. Any other mismatch
        // becomes null and so the TypeError: `list.append(5, 1)` ends there.
        kel_obj_t native = kel_obj_is_instance_type(kel_obj_get_type(args[0]))
            ? kel_obj_cast_to_native_base(args[0], KEL_OBJ_FROM_PTR(self->type))
            : KEL_OBJ_NULL;
        if (native == KEL_OBJ_NULL) {
            kel_raise_TypeError_varg(KEL_ERROR_TEXT("argument '%q' has wrong type: expected '%q', got '%q'"),
                (qstr)KEL_QSTR_self, (qstr)self->type->name, kel_obj_get_type_qstr(args[0]));
        }
        // Each keyword argument takes two words, name and value. The array is copied because the
        // caller's is constant and only the first argument has to change.
        size_t n = n_args + 2 * n_kw;
        kel_obj_t *with_native = m_new(kel_obj_t, n);
        memcpy(with_native, args, n * sizeof(kel_obj_t));
        with_native[0] = native;
        return kel_call_function_n_kw(self->fun, n_args, n_kw, with_native);
    }
    return kel_call_function_n_kw(self->fun, n_args, n_kw, args);
}

// Shared by staticmethod and classmethod. Both store just the wrapped function; the type recorded
// in the object is what kel_convert_member_lookup later tells them apart by.
kel_obj_t static_class_method_make_new(
    const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    if (n_args != 1 || n_kw != 0) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("%q takes 1 argument"), (qstr)type->name);
    }
    kel_obj_static_class_method_t *o = kel_obj_malloc(kel_obj_static_class_method_t, type);
    o->fun = args[0];
    return KEL_OBJ_FROM_PTR(o);
}

// property(fget=None, fset=None, fdel=None, *, doc=None); the doc text is not kept.
kel_obj_t property_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    if (n_args > 3) {
        kel_raise_TypeError(KEL_ERROR_TEXT("property takes at most 3 positional arguments"));
    }
    for (size_t k = 0; k < n_kw; ++k) {
        // Keyword names are interned, so comparing the object words is enough. The pairs start
        // right after the positional arguments, with names at even offsets.
        if (args[n_args + 2 * k] != KEL_OBJ_NEW_QSTR(KEL_QSTR_doc)) {
            kel_raise_TypeError(KEL_ERROR_TEXT("property accepts only the keyword argument 'doc'"));
        }
    }
    kel_obj_property_t *o = kel_obj_malloc(kel_obj_property_t, type);
    for (size_t i = 0; i < 3; ++i) {
        // Omitted functions are stored as None, and the attribute code tests for None to detect a
        // missing getter, setter or deleter.
        o->proxy[i] = i < n_args ? args[i] : kel_const_none;
    }
    return KEL_OBJ_FROM_PTR(o);
}

// A copy of the property with function slot i (0 get, 1 set, 2 delete) replaced.
kel_obj_t property_with(kel_obj_t self_in, size_t i, kel_obj_t fun) {
    // `@x.setter` must not change x itself, which another class may still refer to, so a new
    // property is made and the two other functions are copied over.
    kel_obj_property_t *o = kel_obj_malloc(kel_obj_property_t, &kel_type_property);
    memcpy(o->proxy, KEL_OBJ_TO_PTR<kel_obj_property_t>(self_in)->proxy, sizeof(o->proxy));
    o->proxy[i] = fun;
    return KEL_OBJ_FROM_PTR(o);
}
kel_obj_t property_getter(kel_obj_t self_in, kel_obj_t fun) {
    return property_with(self_in, 0, fun);
}
kel_obj_t property_setter(kel_obj_t self_in, kel_obj_t fun) {
    return property_with(self_in, 1, fun);
}
kel_obj_t property_deleter(kel_obj_t self_in, kel_obj_t fun) {
    return property_with(self_in, 2, fun);
}
KEL_DEFINE_CONST_FUN_OBJ_2(property_getter_obj, property_getter);
KEL_DEFINE_CONST_FUN_OBJ_2(property_setter_obj, property_setter);
KEL_DEFINE_CONST_FUN_OBJ_2(property_deleter_obj, property_deleter);

constexpr kel_rom_map_elem_t property_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_deleter), KEL_ROM_PTR(&property_deleter_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_getter), KEL_ROM_PTR(&property_getter_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_setter), KEL_ROM_PTR(&property_setter_obj)},
};
KEL_DEFINE_CONST_DICT(property_locals_dict, property_locals_table);

// `next` for objects whose type iterates natively (their `__next__`).
kel_obj_t native_next(kel_obj_t self_in) {
    // Bridges two conventions: native iteration reports its end with a sentinel, but Python code
    // calling `__next__` expects a StopIteration carrying the iterator's return value.
    kel_obj_t item = kel_iternext_allow_raise(self_in);
    if (item == KEL_OBJ_STOP_ITERATION) {
        kel_raise_StopIteration(KEL_STATE_THREAD(stop_iteration_arg));
    }
    return item;
}
KEL_DEFINE_CONST_FUN_OBJ_1(native_next_obj, native_next);

kel_obj_t op_contains(kel_obj_t container, kel_obj_t value) {
    const kel_obj_type_t *type = kel_obj_get_type(container);
    if (KEL_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
        kel_obj_t r = KEL_OBJ_TYPE_GET_SLOT(type, binary_op)(KEL_BINARY_OP_CONTAINS, container, value);
        if (r != KEL_OBJ_NULL) {
            return r;
        }
    }
    // Reached when the slot gave no answer. kel_binary_op then goes as far as iterating the
    // container.
    return kel_binary_op(KEL_BINARY_OP_CONTAINS, container, value);
}

bool is_class_statement_type(const kel_obj_type_t *type) {
    return (type->flags & KEL_TYPE_FLAG_INSTANCE_TYPE) != 0;
}

// Finds attr in type's dictionary and then its parents' (depth first);
// null when absent.
kel_obj_t lookup_in_type(const kel_obj_type_t *type, qstr attr) {
    // A chain of single parents is followed by the loop without using more C stack; only a tuple
    // of bases recurses, and this check bounds that depth.
    kel_cstack_check(); // several bases recurse
    for (;;) {
        if (KEL_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
            const kel_obj_dict_t *locals = KEL_OBJ_TYPE_GET_SLOT(type, locals_dict);
            kel_map_elem_t *elem =
                kel_map_lookup(const_cast<kel_map_t *>(&locals->map), KEL_OBJ_NEW_QSTR(attr), KEL_MAP_LOOKUP);
            if (elem != nullptr) {
                return elem->value;
            }
        }
        if (!KEL_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return KEL_OBJ_NULL;
        }
        const void *parent = KEL_OBJ_TYPE_GET_SLOT(type, parent);
        // The parent slot can be present and still hold null, so both conditions are tested.
        if (parent == nullptr) {
            return KEL_OBJ_NULL;
        }
        const kel_obj_base_t *base = static_cast<const kel_obj_base_t *>(parent);
        // The slot holds either one type or a tuple of types. Both start with an object header, so
        // the header's type tells which it is.
        if (base->type == &kel_type_tuple) {
            // Several bases: each in turn.
            size_t n;
            kel_obj_t *items;
            kel_obj_tuple_get(KEL_OBJ_FROM_PTR(parent), &n, &items);
            // Each base is searched together with all its ancestors before the next one: with
            // bases (B, C), a name in a parent of B wins over the same name in C. A miss in all of
            // them ends the search.
            for (size_t i = 0; i < n; ++i) {
                kel_obj_t found = lookup_in_type(KEL_OBJ_TO_PTR<const kel_obj_type_t>(items[i]), attr);
                if (found != KEL_OBJ_NULL) {
                    return found;
                }
            }
            return KEL_OBJ_NULL;
        }
        type = static_cast<const kel_obj_type_t *>(parent);
    }
}

// lookup_in_type through the class lookup cache for types in read-only
// memory: their dictionaries and bases never change and they never die, so
// an entry stays right (until the cache forgets it). Types on the heap (built
// at run time) are searched every time.
kel_obj_t lookup_in_type_cached(const kel_obj_type_t *type, qstr attr) {
    // Only qstrs that fit 16 bits go through the cache; larger ones are searched for directly each
    // time.
    if (attr > 0xffff) {
        return lookup_in_type(type, attr);
    }
    const kel_class_cache_entry_t *entry = kel_class_cache_find(type, attr);
    if (entry != nullptr) {
        // The member may be null: the entry then records that the type lacks this name, and the
        // caller sees the same result as from a search.
        return entry->member;
    }
    kel_obj_t member = lookup_in_type(type, attr);
    if (!gc_ptr_on_heap(type)) {
        // Failed searches are recorded too, with a null type and member, so asking a built-in type
        // again for a missing name does not walk its bases again.
        kel_class_cache_add(type, attr, member != KEL_OBJ_NULL ? type : nullptr, member);
    }
    return member;
}

} // namespace

// The type binds self but does not carry the built-in function flag, so a checked function found
// as a class member takes the last binding case of kel_convert_member_lookup.
KEL_DEFINE_CONST_OBJ_TYPE(
    kel_type_checked_fun, KEL_QSTR_function, KEL_TYPE_FLAG_BINDS_SELF, call, checked_fun_call);
KEL_DEFINE_CONST_OBJ_TYPE(
    kel_type_staticmethod, KEL_QSTR_staticmethod, KEL_TYPE_FLAG_NONE, make_new, static_class_method_make_new);
KEL_DEFINE_CONST_OBJ_TYPE(
    kel_type_classmethod, KEL_QSTR_classmethod, KEL_TYPE_FLAG_NONE, make_new, static_class_method_make_new);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_property, KEL_QSTR_property, KEL_TYPE_FLAG_NONE, make_new,
    property_make_new, locals_dict, &property_locals_dict);
KEL_DEFINE_CONST_FUN_OBJ_2(kel_op_contains_obj, op_contains);

// Turns a raw class member into what an attribute load yields: dest[0] is the value or function
// and dest[1] the self to pass. dest[1] is written only when there is a self, so callers set it to
// null beforehand. A null obj means that the lookup was made on the class itself.
void kel_convert_member_lookup(kel_obj_t obj, const kel_obj_type_t *type, kel_obj_t member, kel_obj_t *dest) {
    const kel_obj_type_t *member_type = kel_obj_get_type(member);
    if (member_type->flags & KEL_TYPE_FLAG_BINDS_SELF) {
        if ((member_type->flags & KEL_TYPE_FLAG_BUILTIN_FUN) && is_class_statement_type(type)) {
            dest[0] = member; // a native method reached through a class: unbound
        } else if ((member_type->flags & KEL_TYPE_FLAG_BUILTIN_FUN) && obj == KEL_OBJ_NULL &&
            type != &kel_type_object) {
            // `list.append` taken from the class has no self yet, so it is wrapped with its type
            // and checked_fun_call verifies the first argument. Methods of `object` are excepted,
            // as they apply to every type.
            kel_obj_checked_fun_t *checked = kel_obj_malloc(kel_obj_checked_fun_t, &kel_type_checked_fun);
            checked->type = type;
            checked->fun = member;
            dest[0] = KEL_OBJ_FROM_PTR(checked);
        } else {
            dest[0] = member;
            // When obj is null this leaves the function unbound, and the caller passes self
            // explicitly.
            dest[1] = obj;
        }
    } else if (member_type == &kel_type_staticmethod) {
        dest[0] = KEL_OBJ_TO_PTR<kel_obj_static_class_method_t>(member)->fun;
    } else if (member_type == &kel_type_classmethod) {
        dest[0] = KEL_OBJ_TO_PTR<kel_obj_static_class_method_t>(member)->fun;
        // The class method receives the class it was reached through: the looked-up type when
        // there is no object, the object itself if it is a class, otherwise the object's own type.
        // A subclass therefore sees itself and not the defining class.
        if (obj == KEL_OBJ_NULL) {
            dest[1] = KEL_OBJ_FROM_PTR(type);
        } else if (kel_obj_is_type(obj, &kel_type_type)) {
            dest[1] = obj;
        } else {
            dest[1] = KEL_OBJ_FROM_PTR(kel_obj_get_type(obj));
        }
    } else if (member_type == &kel_type_property && !is_class_statement_type(type) && obj != KEL_OBJ_NULL) {
        // The getter runs during the lookup, so loading an attribute here can execute Python code
        // and raise. Class-statement types are kept out by the condition above and receive the
        // property object itself.
        kel_obj_t getter = KEL_OBJ_TO_PTR<kel_obj_property_t>(member)->proxy[0];
        if (getter == kel_const_none) {
            kel_raise_AttributeError(KEL_ERROR_TEXT("unreadable attribute"));
        }
        dest[0] = kel_call_function_1(getter, obj);
    } else {
        // Plain data, and properties that do not act here, are returned as they are without a
        // self.
        dest[0] = member;
    }
}

namespace {

// A method of a built-in type (list.append, str.join, ...) from a current
// class cache entry: the member binds to obj as kel_convert_member_lookup
// would bind it. False when the cache does not answer.
inline bool load_builtin_method_cached(
    kel_obj_t obj, const kel_obj_type_t *type, qstr attr, kel_obj_t *dest) {
    // Excluded are types whose attribute slot must be asked first, class-statement types, names
    // too large for the cache, and the two names that kel_load_method_maybe answers itself.
    if (KEL_OBJ_TYPE_HAS_SLOT(type, attr) || is_class_statement_type(type) || attr > 0xffff ||
        attr == KEL_QSTR___class__ || attr == KEL_QSTR___next__) {
        return false;
    }
    const kel_class_cache_entry_t *entry = kel_class_cache_find(type, attr);
    // A recorded miss is treated like no entry. dest has not been touched, so the caller can go on
    // to the full lookup.
    if (entry == nullptr || entry->member == KEL_OBJ_NULL) {
        return false;
    }
    kel_obj_t member = entry->member;
    // Only self-binding members have the simple result below. Static methods, class methods and
    // properties need kel_convert_member_lookup.
    if (!KEL_OBJ_IS_OBJ(member) || !(kel_obj_get_type(member)->flags & KEL_TYPE_FLAG_BINDS_SELF)) {
        return false;
    }
    dest[0] = member;
    dest[1] = obj;
    return true;
}

} // namespace

// Looks an attribute up without raising when it is absent. Afterwards a null dest[0] means not
// found, and a non-null dest[1] is the self for the function in dest[0]. Getters and attribute
// slots can still raise.
void kel_load_method_maybe(kel_obj_t obj, qstr attr, kel_obj_t *dest) {
    const kel_obj_type_t *type = kel_obj_get_type(obj);
    if (load_builtin_method_cached(obj, type, attr, dest)) {
        return;
    }
    dest[0] = KEL_OBJ_NULL;
    dest[1] = KEL_OBJ_NULL;
    if (attr == KEL_QSTR___class__) {
        dest[0] = KEL_OBJ_FROM_PTR(type);
        return;
    }
    // `__next__` of natively iterating types is in no dictionary, so it is answered with the
    // shared native_next function bound to the object.
    if (attr == KEL_QSTR___next__ && (type->flags & KEL_TYPE_FLAG_ITER_IS_STREAM) != 0) {
        dest[0] = KEL_OBJ_FROM_PTR(&native_next_obj);
        dest[1] = obj;
        return;
    }
    if (KEL_OBJ_TYPE_HAS_SLOT(type, attr)) {
        auto slot = KEL_OBJ_TYPE_GET_SLOT(type, attr);
        if (slot == kel_obj_instance_attr) {
            kel_obj_instance_load_attr(obj, attr, dest); // never asks to go on
            return;
        }
        slot(obj, attr, dest);
        // A slot that leaves the sentinel in dest[1] asks for the search to go on in the type's
        // dictionary; any other value means its answer is final, even "not found".
        if (dest[1] != KEL_OBJ_SENTINEL) {
            return;
        }
        // The sentinel has to be cleared, because kel_convert_member_lookup leaves dest[1] alone
        // for members without a self, and the caller would take the sentinel for one.
        dest[1] = KEL_OBJ_NULL;
    }
    if (!KEL_OBJ_TYPE_HAS_SLOT(type, locals_dict) && !KEL_OBJ_TYPE_HAS_SLOT(type, parent)) {
        return;
    }
    kel_obj_t member = lookup_in_type_cached(type, attr);
    if (member == KEL_OBJ_NULL) {
        return;
    }
    if (kel_obj_is_type(member, &kel_type_property) && !(type->flags & KEL_TYPE_FLAG_HAS_SPECIAL_ACCESSORS)) {
        return; // properties act only on types that ask for them
    }
    kel_convert_member_lookup(obj, type, member, dest);
}

// As kel_load_method_maybe, but absence raises AttributeError. The quick routes for instances,
// plain functions of classes and cached built-in methods come first; each must give the same
// result as the general one.
void kel_load_method(kel_obj_t base, qstr attr, kel_obj_t *dest) {
    const kel_obj_type_t *type = kel_obj_get_type(base);
    if (KEL_OBJ_TYPE_HAS_SLOT(type, attr) && KEL_OBJ_TYPE_GET_SLOT(type, attr) == kel_obj_instance_attr &&
        attr != KEL_QSTR___class__ && attr != KEL_QSTR___next__) {
        // An instance: its attribute slot's load, as kel_load_method_maybe would call it.
        dest[0] = KEL_OBJ_NULL;
        dest[1] = KEL_OBJ_NULL;
        kel_obj_instance_load_attr(base, attr, dest);
    } else if (type == &kel_type_type && attr != KEL_QSTR___class__ && attr != KEL_QSTR___next__ &&
        kel_obj_class_load_function_cached(KEL_OBJ_TO_PTR<const kel_obj_type_t>(base), attr, dest)) {
        // A plain function of a class (`Base.method(self)`), as the type's attribute slot finds it.
    } else if (!load_builtin_method_cached(base, type, attr, dest)) {
        kel_load_method_maybe(base, attr, dest);
    }
    // Only the instance shortcut and the general lookup can arrive here empty-handed; the other
    // two routes are taken only when they found something.
    if (dest[0] == KEL_OBJ_NULL) {
        if (kel_obj_is_type(base, &kel_type_type)) {
            kel_raise_AttributeError_varg(KEL_ERROR_TEXT("type object '%q' has no attribute '%q'"),
                (qstr)KEL_OBJ_TO_PTR<const kel_obj_type_t>(base)->name, attr);
        }
        kel_raise_AttributeError_varg(
            KEL_ERROR_TEXT("'%q' object has no attribute '%q'"), kel_obj_get_type_qstr(base), attr);
    }
}

// Like kel_load_method_maybe, except that an AttributeError raised by a getter or slot counts as
// "not found". With catch_all every exception does.
void kel_load_method_protected(kel_obj_t obj, qstr attr, kel_obj_t *dest, bool catch_all) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kel_load_method_maybe(obj, attr, dest);
        // The handler record is in this C frame, so it must be removed before returning; a later
        // raise would otherwise jump into a dead frame.
        nlr_pop();
        return;
    }
    kel_obj_t exc = KEL_OBJ_FROM_PTR(nlr.ret_val);
    // Errors that do not mean "no such attribute" are passed on unchanged to the next handler.
    if (!catch_all && !kel_obj_exception_match(exc, &kel_type_AttributeError)) {
        nlr_jump(nlr.ret_val);
    }
    // The interrupted lookup may have written part of dest, so both words are reset to the "not
    // found" state.
    dest[0] = KEL_OBJ_NULL;
    dest[1] = KEL_OBJ_NULL;
}

kel_obj_t kel_load_attr(kel_obj_t base, qstr attr) {
    kel_obj_t getter = KEL_OBJ_NULL;
    kel_obj_t value = kel_load_attr_or_getter(base, attr, &getter);
    // A null value means that a property getter was found but not run yet, and it is run here. An
    // absent attribute has already raised, so getter is set whenever value is null.
    return value != KEL_OBJ_NULL ? value : kel_call_function_1(getter, base);
}

namespace {

// The rest of kel_load_attr_or_getter, after the member map of an instance
// was searched without a hit (member_missing) or none was searched.
KEL_NOINLINE kel_obj_t load_attr_or_getter_rest(
    kel_obj_t base, qstr attr, kel_obj_t *getter, bool member_missing) {
    if (member_missing) {
        // Not a member: the class answers, as the attribute slot would go on.
        *getter = kel_obj_instance_property_getter(base, attr);
        if (*getter != KEL_OBJ_NULL) {
            return KEL_OBJ_NULL;
        }
        kel_obj_t dest[2] = {KEL_OBJ_NULL, KEL_OBJ_NULL};
        kel_obj_instance_load_attr_from_class(base, attr, dest);
        // The sentinel means that the class lookup wants the search to continue, and then the
        // general kel_load_method below takes over.
        if (dest[1] != KEL_OBJ_SENTINEL) {
            if (dest[0] == KEL_OBJ_NULL) {
                kel_raise_AttributeError_varg(
                    KEL_ERROR_TEXT("'%q' object has no attribute '%q'"), kel_obj_get_type_qstr(base), attr);
            }
            // A method read as a value needs an object to hold function and self together. Callers
            // that only want to call it use kel_load_method and avoid this allocation.
            return dest[1] == KEL_OBJ_NULL ? dest[0] : kel_obj_new_bound_meth(dest[0], dest[1]);
        }
    }
    kel_obj_t dest[2];
    kel_load_method(base, attr, dest);
    if (dest[1] == KEL_OBJ_NULL) {
        return dest[0];
    }
    return kel_obj_new_bound_meth(dest[0], dest[1]);
}

} // namespace

kel_obj_t kel_load_attr_or_getter(kel_obj_t base, qstr attr, kel_obj_t *getter) {
    // An instance's own member answers first (as its attribute slot does),
    // so a hit there needs none of the general lookup.
    bool member_missing = false;
    if (KEL_OBJ_IS_OBJ(base)) {
        const kel_obj_type_t *type = kel_obj_get_type(base);
        // Class-statement types: their attribute slot is the instances' one.
        if (is_class_statement_type(type) && attr != KEL_QSTR___class__ &&
            !(attr == KEL_QSTR___next__ && (type->flags & KEL_TYPE_FLAG_ITER_IS_STREAM) != 0)) {
            kel_map_elem_t *elem =
                kel_obj_instance_find_member(KEL_OBJ_TO_PTR<kel_obj_instance_t>(base), attr);
            if (elem != nullptr) {
                // An entry whose value is null does not answer. member_missing stays false in that
                // case, so the complete lookup runs instead of the class-only part.
                if (elem->value != KEL_OBJ_NULL) {
                    return elem->value;
                }
            } else {
                member_missing = true;
            }
        }
    }
    return load_attr_or_getter_rest(base, attr, getter, member_missing);
}

// Stores an attribute, or deletes it when value is null. Whatever finds no way to do so ends in
// the one AttributeError at the bottom.
void kel_store_attr(kel_obj_t base, qstr attr, kel_obj_t value) {
    const kel_obj_type_t *type = kel_obj_get_type(base);
    // Deletion skips this shortcut, and the shortcut itself may decline by returning false; both
    // then go through the attribute slot.
    if (is_class_statement_type(type) && value != KEL_OBJ_NULL &&
        kel_obj_instance_store_member(base, attr, value)) {
        return; // a plain member store, as the instance's attribute slot would do it
    }
    if (KEL_OBJ_TYPE_HAS_SLOT(type, attr)) {
        // The sentinel in dest[0] tells the slot that this is a store or delete and not a load.
        // The slot confirms success by setting dest[0] to null.
        kel_obj_t dest[2] = {KEL_OBJ_SENTINEL, value};
        KEL_OBJ_TYPE_GET_SLOT(type, attr)(base, attr, dest);
        if (dest[0] == KEL_OBJ_NULL) {
            return;
        }
    } else if (KEL_OBJ_TYPE_HAS_SLOT(type, locals_dict) || KEL_OBJ_TYPE_HAS_SLOT(type, parent)) {
        // A property with a setter (store) or deleter (delete).
        kel_obj_t member = lookup_in_type(type, attr);
        if (member != KEL_OBJ_NULL && kel_obj_is_type(member, &kel_type_property)) {
            kel_obj_t *proxy = KEL_OBJ_TO_PTR<kel_obj_property_t>(member)->proxy;
            // A None setter does not match, so writing to a read-only property falls through to
            // the AttributeError. Index 1 is the setter, index 2 the deleter.
            if (value != KEL_OBJ_NULL && proxy[1] != kel_const_none) {
                kel_call_function_2(proxy[1], base, value);
                return;
            }
            if (value == KEL_OBJ_NULL && proxy[2] != kel_const_none) {
                kel_call_function_1(proxy[2], base);
                return;
            }
        }
    }
    kel_raise_AttributeError_varg(KEL_ERROR_TEXT("can't set attribute '%q'"), attr);
}

// ---------------------------------------------------------------------------
// Calls.
// ---------------------------------------------------------------------------

kel_obj_t kel_call_function_n_kw(kel_obj_t fun, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    // The common call gate. args holds n_args positional values followed by n_kw name and value
    // pairs, and the type's call slot interprets them.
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
    // The argument array is the parameter itself, so it exists only until the call returns.
    return kel_call_function_n_kw(fun, 1, 0, &arg);
}

kel_obj_t kel_call_function_2(kel_obj_t fun, kel_obj_t arg1, kel_obj_t arg2) {
    kel_obj_t args[2] = {arg1, arg2};
    return kel_call_function_n_kw(fun, 2, 0, args);
}

kel_obj_t kel_call_method_n_kw(size_t n_args, size_t n_kw, const kel_obj_t *args) {
    // args[1] is self, or null for a call without one.
    bool has_self = args[1] != KEL_OBJ_NULL;
    // Chooses where the argument list starts. For two arguments, a call with self passes three
    // values from args + 1; one without passes two from args + 2, skipping the null slot.
    return kel_call_function_n_kw(args[0], n_args + has_self, n_kw, args + 2 - has_self);
}

namespace {

// The flat argument array of a star call: the newest frame-stack block, so it
// grows in place.
struct arg_buf_t {
    // Start of the block. The first len words are filled, alloc is the capacity in words, and len
    // <= alloc holds between calls.
    kel_obj_t *items;
    size_t alloc;
    size_t len;
};

void arg_buf_reserve(arg_buf_t *buf, size_t extra) {
    if (buf->len + extra <= buf->alloc) {
        return;
    }
    // Doubling keeps repeated single pushes cheap; a larger request gets just what it needs. With
    // alloc and len at 4, one more item gives 8, while ten more give 14.
    size_t new_alloc = buf->alloc * 2;
    if (new_alloc < buf->len + extra) {
        new_alloc = buf->len + extra;
    }
    // The limit counts words, of which a positional argument takes one and a keyword argument two.
    if (new_alloc > KEL_OBJ_FUN_ARGS_MAX * 2) {
        kel_raise_TypeError(KEL_ERROR_TEXT("too many arguments"));
    }
    // Releasing only moves the top back and leaves the contents alone, so the allocation that
    // follows extends the block in place. This relies on the buffer being the newest block:
    // anything still in use above it would be released too.
    kel_pystack_free(buf->items);
    kel_obj_t *grown = (kel_obj_t *)kel_pystack_alloc(new_alloc * sizeof(kel_obj_t));
    if (grown != buf->items) {
        memmove(grown, buf->items, buf->len * sizeof(kel_obj_t));
        buf->items = grown;
    }
    buf->alloc = new_alloc;
}

void arg_buf_push(arg_buf_t *buf, kel_obj_t o) {
    arg_buf_reserve(buf, 1);
    buf->items[buf->len++] = o;
}

void arg_buf_push_kw(arg_buf_t *buf, kel_obj_t key, kel_obj_t value) {
    if (!KEL_OBJ_IS_QSTR(key)) {
        if (!kel_obj_is_str(key)) {
            kel_raise_TypeError(KEL_ERROR_TEXT("keywords must be strings"));
        }
        // Callees compare keyword names as qstrs, so a string built at run time is interned before
        // it is passed on.
        key = kel_obj_str_intern_checked(key);
    }
    arg_buf_reserve(buf, 2);
    buf->items[buf->len++] = key;
    buf->items[buf->len++] = value;
}

void expand_star(arg_buf_t *buf, kel_obj_t arg) {
    if (kel_obj_is_type(arg, &kel_type_tuple) || kel_obj_is_type(arg, &kel_type_list)) {
        size_t n;
        kel_obj_t *items;
        kel_obj_get_array(arg, &n, &items);
        // The whole length is reserved at once, so that a single copy suffices.
        arg_buf_reserve(buf, n);
        memcpy(buf->items + buf->len, items, n * sizeof(kel_obj_t));
        buf->len += n;
        return;
    }
    kel_obj_iter_buf_t iter_buf;
    // The length is unknown here, so items are pushed one by one and the buffer grows as needed.
    // An exception from the iterator leaves through the caller.
    kel_obj_t iter = kel_getiter(arg, &iter_buf);
    for (kel_obj_t item; (item = kel_iternext(iter)) != KEL_OBJ_STOP_ITERATION;) {
        arg_buf_push(buf, item);
    }
}

void expand_double_star(arg_buf_t *buf, kel_obj_t mapping) {
    if (kel_obj_is_dict_or_ordereddict(mapping)) {
        kel_obj_dict_t *dict = KEL_OBJ_TO_PTR<kel_obj_dict_t>(mapping);
        size_t cur = 0;
        for (kel_map_elem_t *e; (e = kel_dict_iter_next(dict, &cur)) != nullptr;) {
            arg_buf_push_kw(buf, e->key, e->value);
        }
        return;
    }
    // Any other mapping: keys(), then __getitem__ for each key.
    kel_obj_t keys_meth[2];
    // The result of keys() may be any iterable; it is not required to be a list.
    kel_load_method(mapping, KEL_QSTR_keys, keys_meth);
    kel_obj_t keys = kel_call_method_n_kw(0, 0, keys_meth);
    kel_obj_t getitem[3];
    // The method is looked up once. Its function and self stay in the first two words, and only
    // the third changes for each key.
    kel_load_method(mapping, KEL_QSTR___getitem__, getitem);
    kel_obj_iter_buf_t iter_buf;
    kel_obj_t iter = kel_getiter(keys, &iter_buf);
    for (kel_obj_t key; (key = kel_iternext(iter)) != KEL_OBJ_STOP_ITERATION;) {
        getitem[2] = key;
        kel_obj_t value = kel_call_method_n_kw(1, 0, getitem);
        arg_buf_push_kw(buf, key, value);
    }
}

// Bit i of the star bitmap (bits 0-29; later arguments are never starred).
bool is_star(kel_uint_t star_map, size_t i) {
    // The range test comes first because a shift by 32 or more would be undefined, and up to 255
    // arguments can be encoded.
    return i < 30 && ((star_map >> i) & 1) != 0;
}

} // namespace

// Calls a function whose arguments contain `*` or `**`. args holds the function, optionally a self
// slot, the positional values, the keyword pairs and finally the star bitmap. All of it is
// flattened into one array on the frame stack and passed to kel_call_function_n_kw.
kel_obj_t kel_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const kel_obj_t *args) {
    // Both counts are packed one byte each: 0x0203 means three positional arguments and two
    // keyword pairs.
    size_t n_args = n_args_n_kw & 0xff;
    size_t n_kw = (n_args_n_kw >> 8) & 0xff;
    kel_obj_t fun = args[0];
    // With have_self set the slot may still be null, when a method lookup found a plain function.
    // It is then not passed, but pos skips it all the same.
    kel_obj_t self = have_self ? args[1] : KEL_OBJ_NULL;
    const kel_obj_t *pos = args + 1 + (have_self ? 1 : 0);
    const kel_obj_t *kw = pos + n_args;
    kel_uint_t star_map = (kel_uint_t)KEL_OBJ_SMALL_INT_VALUE(kw[2 * n_kw]);

    // Size estimate: room for self, the plain arguments, the known lengths
    // of `*` arguments and the entries of `**` dicts.
    size_t estimate = 1 + n_args;
    for (size_t i = 0; i < n_args; ++i) {
        if (is_star(star_map, i)) {
            // Null means that the length is not known in advance, as for a generator. The estimate
            // is then too low and the buffer grows during expansion.
            kel_obj_t len = kel_obj_len_maybe(pos[i]);
            if (len != KEL_OBJ_NULL) {
                estimate += (size_t)KEL_OBJ_SMALL_INT_VALUE(len);
            }
            // The starred value itself is not passed, only its items. For `f(x, *[1, 2, 3])` the
            // estimate is 1 + 2 + 3 - 1 = 5: the self slot, x and three items.
            estimate -= 1;
        }
    }
    size_t kw_words = n_kw;
    for (size_t i = 0; i < n_kw; ++i) {
        // A null key marks a `**` argument, whose mapping is in the value word. kw_words counts
        // pairs at this stage and is doubled afterwards.
        if (kw[2 * i] == KEL_OBJ_NULL && kel_obj_is_type(kw[2 * i + 1], &kel_type_dict)) {
            kw_words += kel_obj_dict_len(kw[2 * i + 1]);
            kw_words -= 1;
        }
    }
    estimate += 2 * kw_words;

    arg_buf_t buf;
    buf.alloc = estimate;
    buf.len = 0;
    buf.items = (kel_obj_t *)kel_pystack_alloc(estimate * sizeof(kel_obj_t));

    if (self != KEL_OBJ_NULL) {
        // Stored without a reserve: the estimate includes one word for self however the starred
        // arguments turn out.
        buf.items[buf.len++] = self;
    }
    for (size_t i = 0; i < n_args; ++i) {
        if (is_star(star_map, i)) {
            expand_star(&buf, pos[i]);
        } else {
            arg_buf_push(&buf, pos[i]);
        }
    }
    // Taken before any keyword is added, so it includes self and all expanded items. Everything
    // after this index comes in pairs.
    size_t n_pos = buf.len;
    for (size_t i = 0; i < n_kw; ++i) {
        if (kw[2 * i] == KEL_OBJ_NULL) {
            expand_double_star(&buf, kw[2 * i + 1]);
        } else {
            arg_buf_push_kw(&buf, kw[2 * i], kw[2 * i + 1]);
        }
    }
    size_t n_kw_total = (buf.len - n_pos) / 2;
    kel_obj_t result = kel_call_function_n_kw(fun, n_pos, n_kw_total, buf.items);
    // The array must stay in place until the callee has returned. If the call raises, this line is
    // skipped and the handler's saved frame-stack top releases the block.
    kel_pystack_free(buf.items);
    return result;
}

// ---------------------------------------------------------------------------
// Iteration.
// ---------------------------------------------------------------------------

namespace {

// The item-protocol iterator: o[0], o[1], ... until IndexError or
// StopIteration (exactly those types; anything else propagates).
kel_obj_t subscript_iternext(kel_obj_t self_in) {
    kel_obj_polymorph_iter_t *self = KEL_OBJ_TO_PTR<kel_obj_polymorph_iter_t>(self_in);
    kel_obj_t index = KEL_OBJ_NEW_SMALL_INT((kel_int_t)self->cur);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kel_obj_t dest[3];
        // The method is looked up again for each item, so a `__getitem__` replaced during
        // iteration takes effect.
        kel_load_method(self->obj, KEL_QSTR___getitem__, dest);
        dest[2] = index;
        kel_obj_t item = kel_call_method_n_kw(1, 0, dest);
        nlr_pop();
        // The index advances only after success. At the end it stays put, so another call asks for
        // the same index again.
        self->cur += 1;
        return item;
    }
    kel_obj_t exc = KEL_OBJ_FROM_PTR(nlr.ret_val);
    const kel_obj_type_t *exc_type = kel_obj_get_type(exc);
    if (exc_type == &kel_type_IndexError || exc_type == &kel_type_StopIteration) {
        return KEL_OBJ_STOP_ITERATION;
    }
    nlr_jump(nlr.ret_val);
}

kel_obj_t new_subscript_iter(kel_obj_t o, kel_obj_iter_buf_t *iter_buf) {
    // Without a caller's buffer the iterator goes on the heap. With one it lives exactly as long
    // as that buffer, so it must not be kept beyond it.
    if (iter_buf == nullptr) {
        iter_buf = m_new0(kel_obj_iter_buf_t, 1);
    }
    // The iterator record is laid over the general buffer. Its type is the shared polymorph
    // iterator, which finds the step function in the record itself.
    kel_obj_polymorph_iter_t *it = (kel_obj_polymorph_iter_t *)(void *)iter_buf;
    it->base.type = &kel_type_polymorph_iter;
    it->iternext = subscript_iternext;
    it->obj = o;
    it->cur = 0;
    return KEL_OBJ_FROM_PTR(it);
}

// The iterate-next function of a type with native iteration. Stream types
// keep their line reader in the slot like iterate-next types.
kel_iternext_fun_t native_iternext(const kel_obj_type_t *type) {
    if ((type->flags & KEL_TYPE_FLAG_ITER_IS_STREAM) == KEL_TYPE_FLAG_ITER_IS_CUSTOM) {
        return KEL_OBJ_TYPE_GET_ITER_CUSTOM(type)->iternext;
    }
    return KEL_OBJ_TYPE_GET_ITERNEXT(type);
}

bool has_native_iteration(const kel_obj_type_t *type) {
    // Types that only provide a getiter function have none of these flag bits set, so they are not
    // mistaken for iterators.
    return (type->flags & KEL_TYPE_FLAG_ITER_IS_STREAM) != 0 && KEL_OBJ_TYPE_HAS_SLOT(type, iter);
}

} // namespace

// Returns an iterator for o, trying in turn: o itself, the type's iter slot, and indexing through
// `__getitem__`. The iterator may be placed in iter_buf; callers that keep it longer than that
// buffer pass null to get heap storage.
kel_obj_t kel_getiter(kel_obj_t o, kel_obj_iter_buf_t *iter_buf) {
    KEL_ASSERT(o != KEL_OBJ_NULL && "kel_getiter: null is never a Python value");
    const kel_obj_type_t *type = kel_obj_get_type(o);
    // KEL_TYPE_FLAG_ITER_IS_STREAM doubles as the mask for the iteration kind, so the kinds are
    // compared after masking and not tested as separate bits.
    if ((type->flags & KEL_TYPE_FLAG_ITER_IS_STREAM) == KEL_TYPE_FLAG_ITER_IS_ITERNEXT ||
        (type->flags & KEL_TYPE_FLAG_ITER_IS_STREAM) == KEL_TYPE_FLAG_ITER_IS_STREAM) {
        return o; // its own iterator
    }
    if (KEL_OBJ_TYPE_HAS_SLOT(type, iter)) {
        // Class-statement types are passed the null on, while the other types get a heap buffer to
        // build their iterator in.
        if (iter_buf == nullptr && !is_class_statement_type(type)) {
            iter_buf = m_new0(kel_obj_iter_buf_t, 1);
        }
        kel_getiter_fun_t getiter = (type->flags & KEL_TYPE_FLAG_ITER_IS_CUSTOM)
            ? KEL_OBJ_TYPE_GET_ITER_CUSTOM(type)->getiter
            : KEL_OBJ_TYPE_GET_SLOT(type, iter);
        kel_obj_t it = getiter(o, iter_buf);
        // A null answer means that the slot found no iterator, for example in a class without
        // `__iter__`, and the item protocol gets its turn.
        if (it != KEL_OBJ_NULL) {
            return it;
        }
    }
    kel_obj_t dest[2];
    // Only the presence of the method matters here; subscript_iternext loads it afresh at each
    // step.
    kel_load_method_maybe(o, KEL_QSTR___getitem__, dest);
    if (dest[0] != KEL_OBJ_NULL) {
        return new_subscript_iter(o, iter_buf);
    }
    kel_raise_TypeError_varg(KEL_ERROR_TEXT("'%q' object isn't iterable"), (qstr)type->name);
}

// Advances an iterator without installing an exception handler. The end may show as the sentinel
// or as a raised StopIteration, so callers must cope with both.
kel_obj_t kel_iternext_allow_raise(kel_obj_t o) {
    const kel_obj_type_t *type = kel_obj_get_type(o);
    if (has_native_iteration(type)) {
        // Cleared first, so that a value left by an earlier iterator is not taken for this one's
        // return value.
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

// Advances an iterator and reports the end only by the sentinel when `__next__` is a Python-level
// method, by converting its StopIteration. Other exceptions pass through.
kel_obj_t kel_iternext(kel_obj_t o) {
    // Iterators can wrap one another, and each level uses more C stack.
    kel_cstack_check();
    const kel_obj_type_t *type = kel_obj_get_type(o);
    if (has_native_iteration(type)) {
        KEL_STATE_THREAD(stop_iteration_arg) = KEL_OBJ_NULL;
        // Native functions signal their end by the sentinel, so the cost of a handler is spared
        // here, and whatever they raise goes straight to the caller.
        return native_iternext(type)(o);
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kel_obj_t r = kel_iternext_allow_raise(o);
        nlr_pop();
        return r;
    }
    kel_obj_t exc = KEL_OBJ_FROM_PTR(nlr.ret_val);
    if (kel_obj_exception_match(exc, &kel_type_StopIteration)) {
        // The exception object is dropped, but the value it carried is kept for `yield from`,
        // which uses it as the result of the expression.
        KEL_STATE_THREAD(stop_iteration_arg) = kel_obj_exception_get_value(exc);
        return KEL_OBJ_STOP_ITERATION;
    }
    nlr_jump(nlr.ret_val);
}

// ---------------------------------------------------------------------------
// Unpacking.
// ---------------------------------------------------------------------------

namespace {

[[noreturn]] void raise_too_few(size_t got) {
    kel_raise_ValueError_varg(KEL_ERROR_TEXT("need more than %d values to unpack"), (int)got);
}

[[noreturn]] void raise_too_many(size_t wanted) {
    kel_raise_ValueError_varg(KEL_ERROR_TEXT("too many values to unpack (expected %d)"), (int)wanted);
}

// The items of a tuple or list, the sequences unpacked without iterating;
// false for any other object.
bool fixed_items(kel_obj_t seq, size_t *len, kel_obj_t **items) {
    if (!kel_obj_is_type(seq, &kel_type_tuple) && !kel_obj_is_type(seq, &kel_type_list)) {
        return false;
    }
    kel_obj_get_array(seq, len, items);
    return true;
}

// Unpacked values go on the stack last first: dest[n - 1 - i] = src[i].
void store_reversed(kel_obj_t *dest, const kel_obj_t *src, size_t n) {
    // Reversed so that the first target's value ends up on top of the stack: 1, 2, 3 is stored as
    // 3, 2, 1.
    for (size_t i = 0; i < n; ++i) {
        dest[n - 1 - i] = src[i];
    }
}

// The next n values of iter, stored as store_reversed does; ValueError when
// the iterator ends first.
void take_reversed(kel_obj_t iter, size_t n, kel_obj_t *dest) {
    for (size_t i = 0; i < n; ++i) {
        kel_obj_t item = kel_iternext(iter);
        if (item == KEL_OBJ_STOP_ITERATION) {
            // i equals the number of values received so far, which is the figure the message
            // reports.
            raise_too_few(i);
        }
        dest[n - 1 - i] = item;
    }
}

} // namespace

// Unpacks exactly num values into items, last one first. Tuples and lists are checked for length
// before anything is stored, while an iterable may have filled part of items when the error is
// raised.
void kel_unpack_sequence(kel_obj_t seq, size_t num, kel_obj_t *items) {
    size_t len;
    kel_obj_t *seq_items;
    if (fixed_items(seq, &len, &seq_items)) {
        if (len < num) {
            raise_too_few(len);
        }
        if (len > num) {
            raise_too_many(num);
        }
        store_reversed(items, seq_items, num);
        return;
    }
    kel_obj_iter_buf_t iter_buf;
    kel_obj_t iter = kel_getiter(seq, &iter_buf);
    take_reversed(iter, num, items);
    // One extra step is needed to tell "exactly enough" from "too many", so an iterator that is
    // too long loses that additional item.
    if (kel_iternext(iter) != KEL_OBJ_STOP_ITERATION) {
        raise_too_many(num);
    }
}

// Unpacks with one starred target. The low byte of num_in counts targets before the star, the next
// byte those after it. For `a, *b, c = [1, 2, 3, 4]` items becomes 4, [2, 3], 1.
void kel_unpack_ex(kel_obj_t seq, size_t num_in, kel_obj_t *items) {
    size_t num_left = num_in & 0xff;
    size_t num_right = (num_in >> 8) & 0xff;
    size_t len;
    kel_obj_t *seq_items;
    if (fixed_items(seq, &len, &seq_items)) {
        if (len < num_left + num_right) {
            raise_too_few(len);
        }
        store_reversed(items, seq_items + len - num_right, num_right);
        // The list sits between the trailing and the leading values. If nothing is left over its
        // length is 0, and the starred target still gets a list.
        items[num_right] = kel_obj_new_list(len - num_left - num_right, seq_items + num_left);
        store_reversed(items + num_right + 1, seq_items, num_left);
        return;
    }
    // Any iterable: the leading values, then everything else into the middle
    // list, whose end gives the trailing values.
    kel_obj_iter_buf_t iter_buf;
    kel_obj_t iter = kel_getiter(seq, &iter_buf);
    // The leading values go to the far end of items, leaving the first num_right + 1 places for
    // the trailing values and the list.
    take_reversed(iter, num_left, items + num_right + 1);
    kel_obj_t rest = kel_obj_new_list(0, nullptr);
    for (kel_obj_t item; (item = kel_iternext(iter)) != KEL_OBJ_STOP_ITERATION;) {
        kel_obj_list_append(rest, item);
    }
    size_t rest_len;
    kel_obj_t *rest_items;
    kel_obj_list_get(rest, &rest_len, &rest_items);
    if (rest_len < num_right) {
        // The leading values already taken are counted in: `a, *b, c, d` over two items reports
        // "need more than 2 values".
        raise_too_few(num_left + rest_len);
    }
    // Copied out before the list is shortened, as shortening gives up exactly these entries.
    store_reversed(items, rest_items + rest_len - num_right, num_right);
    kel_obj_list_set_len(rest, rest_len - num_right);
    items[num_right] = rest;
}

// ---------------------------------------------------------------------------
// Resuming for `yield from`.
// ---------------------------------------------------------------------------

namespace {

// Calls the method `name` of o with one argument (or none when arg is null);
// false when o has no such method.
bool call_method_if_present(kel_obj_t o, qstr name, kel_obj_t arg, kel_obj_t *result) {
    kel_obj_t dest[3];
    kel_load_method_maybe(o, name, dest);
    if (dest[0] == KEL_OBJ_NULL) {
        return false;
    }
    // Set even when arg is null; the argument count of 0 then keeps the call from reading it.
    dest[2] = arg;
    *result = kel_call_method_n_kw(arg == KEL_OBJ_NULL ? 0 : 1, 0, dest);
    return true;
}

bool is_generator(const kel_obj_type_t *type) {
    return type == &kel_type_gen_instance || type == &kel_type_coro_instance;
}

} // namespace

// Advances the inner iterator of a `yield from` by a sent value or a thrown exception. The return
// kind says whether *ret_val is a yielded value, the final result or an exception to raise.
// Exceptions raised by the methods called here are not caught but leave as ordinary jumps.
kel_vm_return_kind_t kel_resume(
    kel_obj_t self_in, kel_obj_t send_value, kel_obj_t throw_value, kel_obj_t *ret_val) {
    KEL_ASSERT((send_value == KEL_OBJ_NULL) != (throw_value == KEL_OBJ_NULL) &&
        "kel_resume: exactly one of send_value and throw_value");
    const kel_obj_type_t *type = kel_obj_get_type(self_in);
    if (is_generator(type)) {
        return kel_obj_gen_resume(self_in, send_value, throw_value, ret_val);
    }
    // Sending None is the same as asking for the next item, which a native iterator can do without
    // a method call.
    if (send_value == kel_const_none && has_native_iteration(type)) {
        KEL_STATE_THREAD(stop_iteration_arg) = KEL_OBJ_NULL;
        kel_obj_t item = native_iternext(type)(self_in);
        if (item != KEL_OBJ_STOP_ITERATION) {
            *ret_val = item;
            return KEL_VM_RETURN_YIELD;
        }
        // What the iterator returned becomes the value of the `yield from` expression; null,
        // meaning no value, becomes None.
        kel_obj_t arg = KEL_STATE_THREAD(stop_iteration_arg);
        *ret_val = arg != KEL_OBJ_NULL ? arg : kel_const_none;
        return KEL_VM_RETURN_NORMAL;
    }
    if (send_value == kel_const_none) {
        // An object with `__next__` is advanced by it; only one without falls back to send(None),
        // and if that is absent too, the AttributeError comes from kel_load_method.
        if (!call_method_if_present(self_in, KEL_QSTR___next__, KEL_OBJ_NULL, ret_val)) {
            kel_obj_t dest[3];
            kel_load_method(self_in, KEL_QSTR_send, dest);
            dest[2] = send_value;
            *ret_val = kel_call_method_n_kw(1, 0, dest);
        }
        return KEL_VM_RETURN_YIELD;
    }
    // None has been dealt with above, so this is a real value, which only `send` can accept. There
    // is no fallback.
    if (send_value != KEL_OBJ_NULL) {
        kel_obj_t dest[3];
        kel_load_method(self_in, KEL_QSTR_send, dest);
        dest[2] = send_value;
        *ret_val = kel_call_method_n_kw(1, 0, dest);
        return KEL_VM_RETURN_YIELD;
    }
    // throw
    if (kel_obj_exception_match(throw_value, &kel_type_GeneratorExit)) {
        // Closing ends the inner iterator for good, so its result counts as a normal return and
        // not as another yielded value.
        if (call_method_if_present(self_in, KEL_QSTR_close, KEL_OBJ_NULL, ret_val)) {
            return KEL_VM_RETURN_NORMAL;
        }
    } else if (call_method_if_present(self_in, KEL_QSTR_throw, throw_value, ret_val)) {
        return KEL_VM_RETURN_YIELD;
    }
    // Nothing on the inner object could take the exception, so it goes back to the caller. A
    // StopIteration is replaced by RuntimeError, since passing it on would look like a normal end
    // of iteration.
    if (kel_obj_exception_match(throw_value, &kel_type_StopIteration)) {
        *ret_val = kel_obj_new_exception_msg(
            &kel_type_RuntimeError, KEL_ERROR_TEXT("generator raised StopIteration"));
    } else {
        *ret_val = kel_make_raise_obj(throw_value);
    }
    return KEL_VM_RETURN_EXCEPTION;
}

// ---------------------------------------------------------------------------
// Import statements.
// ---------------------------------------------------------------------------

kel_obj_t kel_import_name(qstr name, kel_obj_t fromlist, kel_obj_t level) {
    kel_obj_t args[5] = {
        KEL_OBJ_NEW_QSTR(name), KEL_OBJ_FROM_PTR(kel_globals_get()), kel_const_none, fromlist, level};
    // An __import__ assigned to builtins replaces the import function.
    kel_obj_dict_t *override = KEL_STATE_VM(kel_module_builtins_override_dict);
    if (override != nullptr) {
        // The replacement receives the same five arguments as the built-in: name, globals, None
        // for the locals, fromlist and level.
        kel_map_elem_t *elem = dict_lookup(override, KEL_QSTR___import__);
        if (elem != nullptr) {
            return kel_call_function_n_kw(elem->value, 5, 0, args);
        }
    }
    return kel_builtin___import__(5, args);
}

// Implements `from module import name`: first as an attribute, then, if module is a package, as a
// sub-module still to be imported. ImportError is raised when neither applies.
kel_obj_t kel_import_from(kel_obj_t module, qstr name) {
    kel_obj_t dest[2];
    kel_load_method_maybe(module, name, dest);
    // A self in dest[1] means that a method was found, and the imported name has to hold function
    // and self in one object.
    if (dest[1] != KEL_OBJ_NULL) {
        return kel_obj_new_bound_meth(dest[0], dest[1]);
    }
    if (dest[0] != KEL_OBJ_NULL) {
        return dest[0];
    }
    // A package's sub-module: import "<package>.<name>" absolutely.
    if (kel_obj_is_type(module, &kel_type_module)) {
        kel_obj_dict_t *globals = kel_obj_module_get_globals(module);
        kel_map_elem_t *path = dict_lookup(globals, KEL_QSTR___path__);
        kel_map_elem_t *pkg = dict_lookup(globals, KEL_QSTR___name__);
        // `__path__` is what distinguishes a package from a plain module, and only packages can
        // have sub-modules.
        if (path != nullptr && pkg != nullptr) {
            size_t pkg_len;
            const char *pkg_name = kel_obj_str_get_data(pkg->value, &pkg_len);
            size_t name_len;
            const char *sub = (const char *)qstr_data(name, &name_len);
            size_t len = pkg_len + 1 + name_len;
            // Scratch space for the joined name: "pkg" and "sub" give 3 + 1 + 3 = 7 bytes. No
            // terminator is needed because the length is passed on.
            char *full = (char *)kel_pystack_alloc(len);
            memcpy(full, pkg_name, pkg_len);
            full[pkg_len] = '.';
            memcpy(full + pkg_len + 1, sub, name_len);
            qstr full_q = qstr_from_strn(full, len);
            // Released as soon as the name is interned, which copies the text. The import below
            // may run a whole module, so the block should not stay under its frames.
            kel_pystack_free(full);
            kel_obj_t fromlist = KEL_OBJ_NEW_QSTR(name);
            // In Python a non-empty fromlist makes `__import__` return the named sub-module
            // instead of the top package, and level 0 makes the name absolute.
            kel_obj_t args[5] = {KEL_OBJ_NEW_QSTR(full_q), kel_const_none, kel_const_none,
                kel_obj_new_tuple(1, &fromlist), KEL_OBJ_NEW_SMALL_INT(0)};
            return kel_builtin___import__(5, args);
        }
    }
    kel_raise_msg_varg(&kel_type_ImportError, KEL_ERROR_TEXT("can't import name %q"), name);
}

void kel_import_all(kel_obj_t module) {
    if (!kel_obj_is_type(module, &kel_type_module)) {
        kel_raise_TypeError(KEL_ERROR_TEXT("import * needs a module"));
    }
    kel_obj_dict_t *globals = kel_obj_module_get_globals(module);
    size_t cur = 0;
    for (kel_map_elem_t *e; (e = kel_dict_iter_next(globals, &cur)) != nullptr;) {
        // Keys that are not qstrs cannot be passed to kel_store_name, which takes a name as a
        // qstr.
        if (!KEL_OBJ_IS_QSTR(e->key)) {
            continue;
        }
        size_t len;
        const byte *text = qstr_data(KEL_OBJ_QSTR_VALUE(e->key), &len);
        if (len > 0 && text[0] == '_') {
            continue;
        }
        // Goes into the current locals, which at module level are the importing module's globals,
        // and replaces names already there.
        kel_store_name(KEL_OBJ_QSTR_VALUE(e->key), e->value);
    }
}

// ---------------------------------------------------------------------------
// Executing source.
// ---------------------------------------------------------------------------

namespace {

// Restores the namespaces when a raise unwinds past kel_parse_compile_execute.
struct namespace_restore_t {
    // Must stay the first member: restore_namespaces receives the node's address and converts it
    // back to the whole record.
    nlr_jump_callback_node_t node;
    kel_obj_dict_t *globals;
    kel_obj_dict_t *locals;
};

void restore_namespaces(void *node) {
    namespace_restore_t *saved = static_cast<namespace_restore_t *>(node);
    kel_globals_set(saved->globals);
    kel_locals_set(saved->locals);
}

} // namespace

// Parses and compiles the source of lex. With globals given it runs the code there and returns its
// result; without, it returns the compiled function unexecuted. The caller's namespaces are back
// in place either way.
kel_obj_t kel_parse_compile_execute(
    kel_lexer_t *lex, kel_parse_input_kind_t input_kind, kel_obj_dict_t *globals, kel_obj_dict_t *locals) {
    namespace_restore_t saved;
    saved.globals = kel_globals_get();
    saved.locals = kel_locals_get();
    // Registered before the namespaces change, so that a syntax error or an exception from the
    // executed code also restores them.
    nlr_push_jump_callback(&saved.node, restore_namespaces);
    if (globals != nullptr) {
        kel_globals_set(globals);
        // Missing locals default to the globals, which makes the code run as module-level code.
        kel_locals_set(locals != nullptr ? locals : globals);
    }
    // Read before the lexer is handed to kel_parse, so that lex need not be touched afterwards.
    qstr source_name = lex->source_name;
    kel_parse_tree_t tree = kel_parse(lex, input_kind);
    kel_obj_t fun = kel_compile(&tree, source_name, input_kind == KEL_PARSE_SINGLE_INPUT);
    kel_obj_t result = globals != nullptr ? kel_call_function_0(fun) : fun;
    // The true argument runs the callback while removing it, so the normal path restores the
    // namespaces through the same code as a raise.
    nlr_pop_jump_callback(true);
    return result;
}
