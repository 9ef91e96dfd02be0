// Generic object operations: type of a word, truth, equality, length,
// number conversions, sequence access, subscripts, buffers and printing,
// each reaching the object's behaviour only through its type's slots.
#include <string.h>

#include "py/objcomplex.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objlist.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

// Special-method names of the operators (one qstr byte each, 0 = none).
const uint8_t kel_unary_op_method_name[KEL_UNARY_OP_NUM_OPS] = {
    KEL_QSTR___pos__,
    KEL_QSTR___neg__,
    KEL_QSTR___invert__,
    0,
    KEL_QSTR___bool__,
    KEL_QSTR___len__,
    KEL_QSTR___hash__,
    KEL_QSTR___abs__,
    KEL_QSTR___int__,
    KEL_QSTR___float__,
    KEL_QSTR___complex__,
    0,
};

// Indexed directly by operator code, so the order must follow the enum: += is code 14, plain + is
// 14 + 13 = 27 and reflected + is 27 + 15 = 42. The table ends at code 49, so NOT_IN (50) and
// IS_NOT (51) must be rewritten before any lookup here. Among the in-place forms just += and -=
// carry a name.
const uint8_t kel_binary_op_method_name[KEL_BINARY_OP_REVERSE_POWER + 1] = {
    KEL_QSTR___lt__,
    KEL_QSTR___gt__,
    KEL_QSTR___eq__,
    KEL_QSTR___le__,
    KEL_QSTR___ge__,
    KEL_QSTR___ne__,
    0,
    0,
    0,
    // In-place forms 9-21.
    0,
    0,
    0,
    0,
    0,
    KEL_QSTR___iadd__,
    KEL_QSTR___isub__,
    0,
    0,
    0,
    0,
    0,
    0,
    // Plain forms 22-36.
    KEL_QSTR___or__,
    KEL_QSTR___xor__,
    KEL_QSTR___and__,
    KEL_QSTR___lshift__,
    KEL_QSTR___rshift__,
    KEL_QSTR___add__,
    KEL_QSTR___sub__,
    KEL_QSTR___mul__,
    KEL_QSTR___matmul__,
    KEL_QSTR___floordiv__,
    KEL_QSTR___truediv__,
    KEL_QSTR___mod__,
    KEL_QSTR___pow__,
    KEL_QSTR___divmod__,
    KEL_QSTR___contains__,
    // Reflected forms 37-49.
    KEL_QSTR___ror__,
    KEL_QSTR___rxor__,
    KEL_QSTR___rand__,
    KEL_QSTR___rlshift__,
    KEL_QSTR___rrshift__,
    KEL_QSTR___radd__,
    KEL_QSTR___rsub__,
    KEL_QSTR___rmul__,
    KEL_QSTR___rmatmul__,
    KEL_QSTR___rfloordiv__,
    KEL_QSTR___rtruediv__,
    KEL_QSTR___rmod__,
    KEL_QSTR___rpow__,
};

// Expects a word that is no pointer; kel_obj_get_type sorts those out first. A pointer passed here
// would fall through to the float answer.
const kel_obj_type_t *kel_obj_get_immediate_type(kel_obj_t o) {
    // Types of interned strings and immediates, by bits 3-4 of the word.
    static const kel_obj_type_t *const immediate_types[4] = {
        &kel_type_str,
        &kel_type_NoneType,
        &kel_type_str,
        &kel_type_bool,
    };
    if (KEL_OBJ_IS_SMALL_INT(o)) {
        return &kel_type_int;
    }
    // The mask leaves out bit 3, so interned strings (ending 0x6) and immediates (ending 0xe) both
    // match. None 0x0e gives index 1; False 0x1e and True 0x3e give 3. A string word has bit 3
    // clear and gives 0 or 2 depending on whether its qstr is even or odd, which is why str stands
    // in the table twice.
    if ((o & 0xff800007u) == 0x6) {
        return immediate_types[(o >> 3) & 3];
    }
    return &kel_type_float;
}

qstr kel_obj_get_type_qstr(kel_obj_t o) {
    return kel_obj_get_type(o)->name;
}

const char *kel_obj_get_type_str(kel_obj_t o) {
    return qstr_str(kel_obj_get_type_qstr(o));
}

// Tries the cheap constant words first, then the type's own truth test, then its length; an object
// with neither counts as true.
bool kel_obj_is_true(kel_obj_t o) {
    if (o == kel_const_false || o == kel_const_none) {
        return false;
    }
    if (o == kel_const_true) {
        return true;
    }
    if (KEL_OBJ_IS_SMALL_INT(o)) {
        return KEL_OBJ_SMALL_INT_VALUE(o) != 0;
    }
    const kel_obj_type_t *type = kel_obj_get_type(o);
    if (KEL_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        kel_obj_t result = KEL_OBJ_TYPE_GET_SLOT(type, unary_op)(KEL_UNARY_OP_BOOL, o);
        if (result != KEL_OBJ_NULL) {
            // The slot has to answer with the exact word kel_const_true; another non-null word,
            // even small integer 1, reads as false. Null means the type has no opinion and the
            // length decides.
            return result == kel_const_true;
        }
    }
    kel_obj_t len = kel_obj_len_maybe(o);
    if (len != KEL_OBJ_NULL) {
        // Comparing words is enough because a zero length has one encoding, the word 1, which also
        // differs from KEL_OBJ_NULL.
        return len != KEL_OBJ_NEW_SMALL_INT(0);
    }
    return true;
}

bool kel_obj_is_callable(kel_obj_t o) {
    const kel_obj_type_t *type = kel_obj_get_type(o);
    if (!KEL_OBJ_TYPE_HAS_SLOT(type, call)) {
        return false;
    }
    // The call slot of an instance type says nothing about the particular class, so the object
    // itself is asked for __call__.
    if (type->flags & KEL_TYPE_FLAG_INSTANCE_TYPE) {
        kel_obj_t dest[2];
        kel_load_method_maybe(o, KEL_QSTR___call__, dest);
        return dest[0] != KEL_OBJ_NULL;
    }
    return true;
}

// Answers both == and !=; yes and no are already swapped for !=, so the shortcuts below need not
// look at op again. What the shortcuts leave open goes to the binary_op slots, first a's and then
// b's.
kel_obj_t kel_obj_equal_not_equal(kel_binary_op_t op, kel_obj_t a, kel_obj_t b) {
    const kel_obj_t yes = op == KEL_BINARY_OP_EQUAL ? kel_const_true : kel_const_false;
    const kel_obj_t no = op == KEL_BINARY_OP_EQUAL ? kel_const_false : kel_const_true;

    // The same word means equal unless the type is flagged as not reflexive, as NaN requires; such
    // a type must be asked through its slot.
    if (a == b &&
        (KEL_OBJ_IS_SMALL_INT(a) || !(kel_obj_get_type(a)->flags & KEL_TYPE_FLAG_EQ_NOT_REFLEXIVE))) {
        return yes;
    }
    if (KEL_OBJ_IS_QSTR(a) && KEL_OBJ_IS_QSTR(b)) {
        return no; // two interned strings are equal only when they are the same
    }

    // Two plain tuples (hash-table keys such as coordinates): item by item,
    // identical words being equal as in the general sequence comparison, and
    // two different small integers unequal without a call.
    if (kel_obj_is_type(a, &kel_type_tuple) && kel_obj_is_type(b, &kel_type_tuple)) {
        const kel_obj_tuple_t *ta = KEL_OBJ_TO_PTR<kel_obj_tuple_t>(a);
        const kel_obj_tuple_t *tb = KEL_OBJ_TO_PTR<kel_obj_tuple_t>(b);
        if (ta->len != tb->len) {
            return no;
        }
        kel_cstack_check(); // items may be tuples nested deeper than the stack holds
        for (size_t i = 0; i < ta->len; ++i) {
            kel_obj_t x = ta->items[i], y = tb->items[i];
            // Identity wins here without asking the type, so two separate tuples that each hold
            // the NaN word compare equal although NaN itself need not equal NaN.
            if (x == y) {
                continue;
            }
            // Small integers with different words have different values. Other pairs go through
            // kel_obj_equal, which comes back to this loop for nested tuples.
            if ((KEL_OBJ_IS_SMALL_INT(x) && KEL_OBJ_IS_SMALL_INT(y)) || !kel_obj_equal(x, y)) {
                return no;
            }
        }
        return yes;
    }

    // Pass 0 asks a's type, pass 1 asks b's with the operands exchanged. Starting at 1 skips a
    // slot that cannot help.
    int pass = 0;
    if (kel_obj_is_str(a)) {
        if (kel_obj_is_str(b)) {
            return kel_obj_str_equal(a, b) ? yes : no;
        }
        pass = 1; // only b's type is asked
    } else if (KEL_OBJ_IS_SMALL_INT(a)) {
        // Equal small integers have the same word and returned above, so two that get here differ.
        if (KEL_OBJ_IS_SMALL_INT(b)) {
            return no;
        }
        pass = 1;
    }

    for (; pass < 2; ++pass) {
        if (pass == 1) {
            kel_obj_t t = a;
            a = b;
            b = t;
        }
        const kel_obj_type_t *type = kel_obj_get_type(a);
        if (!KEL_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
            continue;
        }
        // Without EQ_CHECKS_OTHER_TYPE a slot is shown just operands of its own exact type, so it
        // may rely on that for b.
        if (!(type->flags & KEL_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE) && kel_obj_get_type(b) != type) {
            continue;
        }
        kel_binary_op_fun_t slot = KEL_OBJ_TYPE_GET_SLOT(type, binary_op);
        // A type's own != is preferred; if it returns null, the == slot is asked and its answer
        // negated below.
        if (op == KEL_BINARY_OP_NOT_EQUAL && (type->flags & KEL_TYPE_FLAG_EQ_HAS_NEQ_TEST)) {
            kel_obj_t r = slot(KEL_BINARY_OP_NOT_EQUAL, a, b);
            if (r != KEL_OBJ_NULL) {
                return r;
            }
        }
        kel_obj_t r = slot(KEL_BINARY_OP_EQUAL, a, b);
        if (r != KEL_OBJ_NULL) {
            if (op == KEL_BINARY_OP_EQUAL) {
                // Handed back unchanged, so the result of == may be something other than True or
                // False. For != the negation always yields one of the two.
                return r;
            }
            return kel_obj_is_true(r) ? kel_const_false : kel_const_true;
        }
    }

    // No slot gave an answer, so equality falls back to identity.
    return a == b ? yes : no;
}

bool kel_obj_equal(kel_obj_t a, kel_obj_t b) {
    return kel_obj_is_true(kel_obj_equal_not_equal(KEL_BINARY_OP_EQUAL, a, b));
}

kel_obj_t kel_obj_len_maybe(kel_obj_t o) {
    if (kel_obj_is_type(o, &kel_type_bytes)) {
        return KEL_OBJ_NEW_SMALL_INT((kel_int_t)KEL_OBJ_TO_PTR<kel_obj_str_t>(o)->len);
    }
    // The stored len counts bytes, which equals the number of characters when the text is known to
    // be ASCII. Interned strings are not pointers, so they fail this exact type test and take the
    // slot, as does text without the flag.
    if (kel_obj_is_type(o, &kel_type_str) && (KEL_OBJ_TO_PTR<kel_obj_str_t>(o)->hash & KEL_STR_FLAG_ASCII)) {
        return KEL_OBJ_NEW_SMALL_INT((kel_int_t)KEL_OBJ_TO_PTR<kel_obj_str_t>(o)->len); // known ASCII
    }
    const kel_obj_type_t *type = kel_obj_get_type(o);
    if (KEL_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        return KEL_OBJ_TYPE_GET_SLOT(type, unary_op)(KEL_UNARY_OP_LEN, o);
    }
    return KEL_OBJ_NULL;
}

kel_obj_t kel_obj_len(kel_obj_t o) {
    kel_obj_t len = kel_obj_len_maybe(o);
    if (len == KEL_OBJ_NULL) {
        kel_raise_TypeError_varg(
            KEL_ERROR_TEXT("object of type '%q' has no len()"), kel_obj_get_type_qstr(o));
    }
    return len;
}

// Returns false, with *value untouched, when the object is no integer. It can still raise: a heap
// integer beyond 31 bits gives OverflowError from kel_obj_int_get_checked.
bool kel_obj_get_int_maybe(kel_obj_t o, kel_int_t *value) {
    if (o == kel_const_false) {
        *value = 0;
    } else if (o == kel_const_true) {
        *value = 1;
    } else if (KEL_OBJ_IS_SMALL_INT(o)) {
        *value = KEL_OBJ_SMALL_INT_VALUE(o);
    } else if (kel_obj_is_type(o, &kel_type_int)) {
        *value = kel_obj_int_get_checked(o);
    } else {
        // A class-statement __int__, then the same conversion of its result.
        const kel_obj_type_t *type = kel_obj_get_type(o);
        // Floats are refused by name, so 2.0 is not silently taken where an integer is required.
        if (!KEL_OBJ_TYPE_HAS_SLOT(type, unary_op) || type == &kel_type_float) {
            return false;
        }
        kel_obj_t r = KEL_OBJ_TYPE_GET_SLOT(type, unary_op)(KEL_UNARY_OP_INT_MAYBE, o);
        // The result of __int__ is not converted a second time; it must be a small or heap
        // integer, and even a bool is refused.
        if (r == KEL_OBJ_NULL || !(KEL_OBJ_IS_SMALL_INT(r) || kel_obj_is_type(r, &kel_type_int))) {
            return false;
        }
        *value = KEL_OBJ_IS_SMALL_INT(r) ? KEL_OBJ_SMALL_INT_VALUE(r) : kel_obj_int_get_checked(r);
    }
    return true;
}

kel_int_t kel_obj_get_int(kel_obj_t o) {
    kel_int_t value;
    if (!kel_obj_get_int_maybe(o, &value)) {
        kel_raise_TypeError_int_conversion(o);
    }
    return value;
}

// Just a heap integer passed in directly is truncated; a large one returned by __int__ still goes
// through the checked conversion and overflows.
kel_int_t kel_obj_get_int_truncated(kel_obj_t o) {
    if (kel_obj_is_type(o, &kel_type_int)) {
        return kel_obj_int_get_truncated(o);
    }
    return kel_obj_get_int(o);
}

// Integers are rounded to single precision, so 16777217 becomes 16777216.0. On false *value is
// left alone.
bool kel_obj_get_float_maybe(kel_obj_t o, float *value) {
    if (o == kel_const_false) {
        *value = 0.0f;
    } else if (o == kel_const_true) {
        *value = 1.0f;
    } else if (KEL_OBJ_IS_SMALL_INT(o)) {
        *value = (float)KEL_OBJ_SMALL_INT_VALUE(o);
    } else if (kel_obj_is_float(o)) {
        *value = kel_obj_float_get(o);
    } else if (kel_obj_is_type(o, &kel_type_int)) {
        *value = kel_obj_int_as_float_impl(o);
    } else {
        const kel_obj_type_t *type = kel_obj_get_type(o);
        if (!KEL_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
            return false;
        }
        kel_obj_t r = KEL_OBJ_TYPE_GET_SLOT(type, unary_op)(KEL_UNARY_OP_FLOAT_MAYBE, o);
        // Here the slot must deliver a float; an integer result is refused.
        if (r == KEL_OBJ_NULL || !kel_obj_is_float(r)) {
            return false;
        }
        *value = kel_obj_float_get(r);
    }
    return true;
}

float kel_obj_get_float(kel_obj_t o) {
    float value;
    if (!kel_obj_get_float_maybe(o, &value)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("can't convert %q to float"), kel_obj_get_type_qstr(o));
    }
    return value;
}

// Real numbers are accepted with a zero imaginary part. On false neither output has been written.
bool kel_obj_get_complex_maybe(kel_obj_t o, float *real, float *imag) {
    if (KEL_OBJ_IS_OBJ(o) && o != KEL_OBJ_NULL && kel_obj_is_type(o, &kel_type_complex)) {
        kel_obj_complex_get(o, real, imag);
        return true;
    }
    if (kel_obj_get_float_maybe(o, real)) {
        *imag = 0.0f;
        return true;
    }
    return false;
}

void kel_obj_get_complex(kel_obj_t o, float *real, float *imag) {
    if (!kel_obj_get_complex_maybe(o, real, imag)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("can't convert %q to complex"), kel_obj_get_type_qstr(o));
    }
}

void kel_obj_get_array(kel_obj_t o, size_t *len, kel_obj_t **items) {
    const kel_obj_type_t *type = kel_obj_get_type(o);
    // Tuples are recognised by their get-iterator function, so other types sharing that slot are
    // accepted as well. The two iteration flags must be tested first, because under them the slot
    // holds something other than a get-iterator.
    if (KEL_OBJ_IS_OBJ(o) && KEL_OBJ_TYPE_HAS_SLOT(type, iter) &&
        !(type->flags & (KEL_TYPE_FLAG_ITER_IS_ITERNEXT | KEL_TYPE_FLAG_ITER_IS_CUSTOM)) &&
        KEL_OBJ_TYPE_GET_SLOT(type, iter) == kel_obj_tuple_getiter) {
        kel_obj_tuple_get(o, len, items);
    } else if (type == &kel_type_list) {
        kel_obj_list_get(o, len, items);
    } else {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("object '%q' isn't a tuple or list"), type->name);
    }
}

void kel_obj_get_array_fixed_n(kel_obj_t o, size_t n, kel_obj_t **items) {
    size_t len;
    kel_obj_get_array(o, &len, items);
    if (len != n) {
        kel_raise_ValueError_varg(
            KEL_ERROR_TEXT("requested length %d but object has length %d"), (int)n, (int)len);
    }
}

// Turns an index into an offset, counting negative ones from the end. With len 5, index -2 gives
// 3, while 5 raises IndexError; as slice bounds, -7 gives 0 and 9 gives 5. A slice bound may
// therefore equal len and must not be used to read an item.
size_t kel_get_index(const kel_obj_type_t *type, size_t len, kel_obj_t index, bool is_slice) {
    kel_int_t i;
    if (KEL_OBJ_IS_SMALL_INT(index)) {
        i = KEL_OBJ_SMALL_INT_VALUE(index);
    } else if (!kel_obj_get_int_maybe(index, &i)) {
        kel_raise_TypeError_varg(
            KEL_ERROR_TEXT("%q indices must be integers, not %q"), type->name, kel_obj_get_type_qstr(index));
    }
    // Work in 64 bits so that len + i cannot wrap.
    long long v = i;
    if (v < 0) {
        v += (long long)len;
    }
    if (is_slice) {
        if (v < 0) {
            v = 0;
        } else if (v > (long long)len) {
            v = (long long)len;
        }
    } else if (v < 0 || v >= (long long)len) {
        // The message shows the index as given, before len was added; for an empty sequence the
        // range reads 0..-1.
        kel_raise_IndexError_varg(
            KEL_ERROR_TEXT("%q index %d out of range 0..%d"), type->name, (int)i, (int)len - 1);
    }
    return (size_t)v;
}

// One entry for three operations, chosen by value: KEL_OBJ_SENTINEL loads, KEL_OBJ_NULL deletes,
// anything else stores. A slot reports an unsupported operation with null, so after a store or
// delete it must return a non-null word or the TypeError below is raised.
kel_obj_t kel_obj_subscr(kel_obj_t o, kel_obj_t index, kel_obj_t value) {
    const kel_obj_type_t *type = kel_obj_get_type(o);
    if (KEL_OBJ_TYPE_HAS_SLOT(type, subscr)) {
        kel_obj_t r = KEL_OBJ_TYPE_GET_SLOT(type, subscr)(o, index, value);
        if (r != KEL_OBJ_NULL) {
            return r;
        }
    }
    if (value == KEL_OBJ_NULL) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("'%q' object doesn't support item deletion"), type->name);
    } else if (value == KEL_OBJ_SENTINEL) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("'%q' object isn't subscriptable"), type->name);
    } else {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("'%q' object doesn't support item assignment"), type->name);
    }
}

namespace {

// Next item of a subscript iterator: subscr(index) while index < len(seq).
kel_obj_t generic_subscript_iternext(kel_obj_t self_in) {
    kel_obj_polymorph_iter_t *self = KEL_OBJ_TO_PTR<kel_obj_polymorph_iter_t>(self_in);
    // The length is read again at each step, so items added or removed during the loop are taken
    // into account.
    kel_obj_t len = kel_obj_len(self->obj);
    if ((kel_int_t)self->cur >= KEL_OBJ_SMALL_INT_VALUE(len)) {
        return KEL_OBJ_STOP_ITERATION;
    }
    kel_obj_t index = KEL_OBJ_NEW_SMALL_INT((kel_int_t)self->cur);
    // Advanced before the load, so an item whose load raises is not tried again by a later call.
    self->cur += 1;
    return kel_obj_subscr(self->obj, index, KEL_OBJ_SENTINEL);
}

} // namespace

// The iterator is built inside iter_buf, so the caller must keep that buffer alive and in place as
// long as the iterator is used.
kel_obj_t kel_obj_generic_subscript_getiter(kel_obj_t o, kel_obj_iter_buf_t *iter_buf) {
    return kel_obj_polymorph_iter_init(iter_buf, generic_subscript_iternext, o);
}

bool kel_get_buffer(kel_obj_t o, kel_buffer_info_t *bufinfo, kel_uint_t flags) {
    const kel_obj_type_t *type = kel_obj_get_type(o);
    // The slot returns 0 for success. Masking with KEL_BUFFER_RW hides the raise flag from it,
    // since that flag is handled here.
    if (KEL_OBJ_TYPE_HAS_SLOT(type, buffer) &&
        KEL_OBJ_TYPE_GET_SLOT(type, buffer)(o, bufinfo, flags & KEL_BUFFER_RW) == 0) {
        return true;
    }
    if (flags & KEL_BUFFER_RAISE_IF_UNSUPPORTED) {
        kel_raise_TypeError_varg(
            KEL_ERROR_TEXT("object with buffer protocol required, not '%q'"), type->name);
    }
    return false;
}

void kel_get_buffer_raise(kel_obj_t o, kel_buffer_info_t *bufinfo, kel_uint_t flags) {
    kel_get_buffer(o, bufinfo, flags | KEL_BUFFER_RAISE_IF_UNSUPPORTED);
}

void kel_obj_print_helper(const kel_print_t *print, kel_obj_t o, kel_print_kind_t kind) {
    // Containers print their items through this function, so deep nesting has to be caught here.
    kel_cstack_check();
    background_callback_run_all();
    // Checked after the background callbacks, which may take a while or set it. Returning early
    // leaves the output cut short, and nested prints end the same way.
    if (KEL_STATE_THREAD(kel_pending_exception) != KEL_OBJ_NULL) {
        return; // an interrupt will be raised at the next safe point
    }
    if (o == KEL_OBJ_NULL) {
        kel_print_str(print, "(nil)");
        return;
    }
    const kel_obj_type_t *type = kel_obj_get_type(o);
    // JSON output is limited to types that declare support; otherwise a type's ordinary text could
    // end up in the document.
    if (kind == PRINT_JSON && !(type->flags & KEL_TYPE_FLAG_PRINT_JSON)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("can't convert %q to json"), type->name);
    }
    if (KEL_OBJ_TYPE_HAS_SLOT(type, print)) {
        KEL_OBJ_TYPE_GET_SLOT(type, print)(print, o, kind);
    } else {
        kel_printf(print, "<%q>", (qstr)type->name);
    }
}

void kel_obj_print(kel_obj_t o, kel_print_kind_t kind) {
    kel_obj_print_helper(&kel_sys_stdout_print, o, kind);
}

// The word itself serves as the identity. Pointers are converted as unsigned so that a high
// address does not give a negative number; other words are taken as signed, so False (0x1e) gives
// 30 and the small integer -1 (0xffffffff) gives -1.
kel_obj_t kel_obj_id(kel_obj_t o) {
    if (!KEL_OBJ_IS_OBJ(o)) {
        return kel_obj_new_int((kel_int_t)o);
    }
    return kel_obj_new_int_from_uint(o);
}

const void *kel_proto_get(uint16_t name, kel_obj_t o) {
    const kel_obj_type_t *type = kel_obj_get_type(o);
    if (!KEL_OBJ_TYPE_HAS_SLOT(type, protocol)) {
        return nullptr;
    }
    const void *proto = KEL_OBJ_TYPE_GET_SLOT(type, protocol);
    // Each protocol record must begin with its 16-bit id. The comparison keeps a caller from
    // reading the record of a different protocol through its own layout.
    if (proto == nullptr || *(const uint16_t *)proto != name) {
        return nullptr;
    }
    return proto;
}

namespace {

// The polymorphic iterator calls the function stored in its own record.
kel_obj_t polymorph_iternext(kel_obj_t self_in) {
    // Passes on the whole record, because the stored function keeps its sequence and position
    // there.
    kel_obj_polymorph_iter_t *self = KEL_OBJ_TO_PTR<kel_obj_polymorph_iter_t>(self_in);
    return self->iternext(self_in);
}

} // namespace

// One type serves every iterator made by kel_obj_polymorph_iter_init; they differ in the function
// stored in the record. The flag makes the iter slot read as an iterate-next function.
KEL_DEFINE_CONST_OBJ_TYPE(
    kel_type_polymorph_iter, KEL_QSTR_iterator, KEL_TYPE_FLAG_ITER_IS_ITERNEXT, iternext, polymorph_iternext);
