// Generic runtime operations shared by the interpreter and all built-in code:
// interpreter start-up, name lookup, unary and binary operators, attribute and
// method lookup, calls (with star arguments), the iteration protocol,
// sequence unpacking, resuming iterators for `yield from` and import.
#ifndef KEL_PY_RUNTIME_H
#define KEL_PY_RUNTIME_H

#include "py/exception.h"
#include "py/map.h"
#include "py/obj.h"
#include "py/parse.h"
#include "py/state.h"
#include "py/vm.h"

// Resets the interned strings, the pending exception, the pre-built exceptions,
// the module registry, the __main__ dictionary (current globals and locals),
// the built-ins override, sys.path [""] and sys.argv []. kel_deinit does nothing.
void kel_init(void);
void kel_deinit(void);

// ---------------------------------------------------------------------------
// Namespaces and names.
// ---------------------------------------------------------------------------

inline kel_obj_dict_t *kel_locals_get(void) {
    return KEL_STATE_THREAD(dict_locals);
}
inline void kel_locals_set(kel_obj_dict_t *d) {
    KEL_STATE_THREAD(dict_locals) = d;
}
inline kel_obj_dict_t *kel_globals_get(void) {
    return KEL_STATE_THREAD(dict_globals);
}
inline void kel_globals_set(kel_obj_dict_t *d) {
    KEL_STATE_THREAD(dict_globals) = d;
}

// Locals (when they are not the globals), then kel_load_global.
kel_obj_t kel_load_name(qstr qst);
// Globals, then the built-ins override dict, then the builtins table;
// NameError naming qst.
kel_obj_t kel_load_global(qstr qst);
void kel_store_name(qstr qst, kel_obj_t obj);
void kel_store_global(qstr qst, kel_obj_t obj);
// A missing name raises KeyError with the name.
void kel_delete_name(qstr qst);
void kel_delete_global(qstr qst);
// __build_class__ from the override dict, else the built-in one
// (NotImplementedError while classes are not available).
kel_obj_t kel_load_build_class(void);

// ---------------------------------------------------------------------------
// Operators.
// ---------------------------------------------------------------------------

kel_obj_t kel_unary_op(kel_unary_op_t op, kel_obj_t arg);
kel_obj_t kel_binary_op(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs);

// ---------------------------------------------------------------------------
// Attributes. A method pair: dest[0] = the callable (null when not found),
// dest[1] = the object to pass as first argument, or null for none.
// ---------------------------------------------------------------------------

void kel_load_method_maybe(kel_obj_t obj, qstr attr, kel_obj_t *dest);
void kel_load_method(kel_obj_t base, qstr attr, kel_obj_t *dest); // AttributeError
// As _maybe under a handler: AttributeError (any exception with catch_all)
// leaves dest null; other exceptions propagate.
void kel_load_method_protected(kel_obj_t obj, qstr attr, kel_obj_t *dest, bool catch_all);
// Turns a member found in type's dictionary into dest[0] / dest[1]; obj is
// null when the member was looked up on the type itself.
void kel_convert_member_lookup(kel_obj_t obj, const kel_obj_type_t *type, kel_obj_t member, kel_obj_t *dest);
// The attribute value; a method comes back as a bound method.
kel_obj_t kel_load_attr(kel_obj_t base, qstr attr);
// As kel_load_attr, except when the load would call the getter of a property
// of an instance's class: then null, with the getter in *getter for the caller
// to call with base (the interpreter runs it as a called function).
kel_obj_t kel_load_attr_or_getter(kel_obj_t base, qstr attr, kel_obj_t *getter);
// Stores value (null deletes) or raises AttributeError.
void kel_store_attr(kel_obj_t base, qstr attr, kel_obj_t value);
inline void kel_delete_attr(kel_obj_t base, qstr attr) {
    kel_store_attr(base, attr, KEL_OBJ_NULL);
}

// A built-in method looked up on its class: calling it checks that the first
// argument's type is exactly `type`.
typedef struct _kel_obj_checked_fun_t {
    kel_obj_base_t base;
    const kel_obj_type_t *type;
    kel_obj_t fun;
} kel_obj_checked_fun_t;
extern const kel_obj_type_t kel_type_checked_fun;

// staticmethod / classmethod wrappers found in a type's dictionary.
typedef struct _kel_obj_static_class_method_t {
    kel_obj_base_t base;
    kel_obj_t fun;
} kel_obj_static_class_method_t;
extern const kel_obj_type_t kel_type_staticmethod;
extern const kel_obj_type_t kel_type_classmethod;

// A property: getter, setter, deleter (None when absent). Found in a type's
// dictionary, it is honoured only for types with
// KEL_TYPE_FLAG_HAS_SPECIAL_ACCESSORS.
typedef struct _kel_obj_property_t {
    kel_obj_base_t base;
    kel_obj_t proxy[3];
} kel_obj_property_t;
extern const kel_obj_type_t kel_type_property;

// __contains__(container, value) through the container's binary_op slot.
struct _kel_obj_fun_builtin_fixed_t;
extern const struct _kel_obj_fun_builtin_fixed_t kel_op_contains_obj;

// ---------------------------------------------------------------------------
// Calls.
// ---------------------------------------------------------------------------

kel_obj_t kel_call_function_0(kel_obj_t fun);
kel_obj_t kel_call_function_1(kel_obj_t fun, kel_obj_t arg);
kel_obj_t kel_call_function_2(kel_obj_t fun, kel_obj_t arg1, kel_obj_t arg2);
// args: n_args positional values, then n_kw (key, value) pairs. TypeError
// naming the type when it has no call slot.
kel_obj_t kel_call_function_n_kw(kel_obj_t fun, size_t n_args, size_t n_kw, const kel_obj_t *args);
// args: fun, self (null for none), n_args positional values, n_kw key/value pairs.
kel_obj_t kel_call_method_n_kw(size_t n_args, size_t n_kw, const kel_obj_t *args);
// The star-argument call. n_args_n_kw = n_args + 256 * n_kw. args: fun, then
// (when have_self) self, n_args values, n_kw (key, value) pairs (a null key is
// a `**` argument whose mapping is the value), then a small int whose bit i
// marks positional value i as a `*` iterable.
kel_obj_t kel_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const kel_obj_t *args);

// ---------------------------------------------------------------------------
// Iteration and unpacking.
// ---------------------------------------------------------------------------

// The iterator of o; iter_buf (may be null) is room for a simple one.
kel_obj_t kel_getiter(kel_obj_t o, kel_obj_iter_buf_t *iter_buf);
// The next item or KEL_OBJ_STOP_ITERATION (a StopIteration's value is kept in
// stop_iteration_arg).
kel_obj_t kel_iternext(kel_obj_t o);
kel_obj_t kel_iternext_allow_raise(kel_obj_t o); // __next__'s StopIteration propagates

// Writes the num values of seq into items in reverse order (the first value
// ends on top of the value stack); ValueError on a count mismatch.
void kel_unpack_sequence(kel_obj_t seq, size_t num, kel_obj_t *items);
// a, *b, c = seq with num_in = left + 256 * right: items receive from the
// bottom the right trailing values (last first), the middle list, then the
// left leading values (first on top).
void kel_unpack_ex(kel_obj_t seq, size_t num_in, kel_obj_t *items);

// ---------------------------------------------------------------------------
// Import (built-in modules; the file system joins later).
// ---------------------------------------------------------------------------

// __import__(name, globals, None, fromlist, level) with the current globals.
kel_obj_t kel_import_name(qstr name, kel_obj_t fromlist, kel_obj_t level);
kel_obj_t kel_import_from(kel_obj_t module, qstr name);
// Every global of module not starting with '_' into the current locals.
void kel_import_all(kel_obj_t module);

// The default __import__(name, globals=None, locals=None, fromlist=None, level=0):
// the top-level module when fromlist is None, else the innermost one.
kel_obj_t kel_builtin___import__(size_t n_args, const kel_obj_t *args);

// ---------------------------------------------------------------------------
// Resuming an iterator for `yield from`: exactly one of send_value and
// throw_value is not null. *ret_val receives the yielded value (YIELD), the
// final value (NORMAL) or the exception to raise (EXCEPTION).
// ---------------------------------------------------------------------------

kel_vm_return_kind_t kel_resume(
    kel_obj_t self_in, kel_obj_t send_value, kel_obj_t throw_value, kel_obj_t *ret_val);

// ---------------------------------------------------------------------------
// Executing source.
// ---------------------------------------------------------------------------

// Parses and compiles lex (taking ownership) with globals and locals as the
// current namespaces (restored on every exit). With globals not null the
// module function is run and its result returned; otherwise the compiled
// function is returned.
kel_obj_t kel_parse_compile_execute(
    kel_lexer_t *lex, kel_parse_input_kind_t input_kind, kel_obj_dict_t *globals, kel_obj_dict_t *locals);

// The commonest operators on two small integers (comparisons, + - * // % >>
// & | ^ and their in-place forms), answered without an allocation: the
// interpreter's fast path and the start of the runtime's small-integer
// operations. False for any other operator, for a result that does not fit
// a small integer, and for what raises (division by zero, a negative shift).
inline bool kel_small_int_fast_op(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs, kel_obj_t *out) {
    kel_int_t a = KEL_OBJ_SMALL_INT_VALUE(lhs), b = KEL_OBJ_SMALL_INT_VALUE(rhs), v;
    switch (op) {
        case KEL_BINARY_OP_LESS:
            *out = KEL_OBJ_NEW_BOOL(a < b);
            return true;
        case KEL_BINARY_OP_MORE:
            *out = KEL_OBJ_NEW_BOOL(a > b);
            return true;
        case KEL_BINARY_OP_EQUAL:
            *out = KEL_OBJ_NEW_BOOL(a == b);
            return true;
        case KEL_BINARY_OP_LESS_EQUAL:
            *out = KEL_OBJ_NEW_BOOL(a <= b);
            return true;
        case KEL_BINARY_OP_MORE_EQUAL:
            *out = KEL_OBJ_NEW_BOOL(a >= b);
            return true;
        case KEL_BINARY_OP_NOT_EQUAL:
            *out = KEL_OBJ_NEW_BOOL(a != b);
            return true;
        case KEL_BINARY_OP_ADD:
        case KEL_BINARY_OP_INPLACE_ADD:
            v = a + b;
            break;
        case KEL_BINARY_OP_SUBTRACT:
        case KEL_BINARY_OP_INPLACE_SUBTRACT:
            v = a - b;
            break;
        case KEL_BINARY_OP_AND:
        case KEL_BINARY_OP_INPLACE_AND:
            v = a & b;
            break;
        case KEL_BINARY_OP_OR:
        case KEL_BINARY_OP_INPLACE_OR:
            v = a | b;
            break;
        case KEL_BINARY_OP_XOR:
        case KEL_BINARY_OP_INPLACE_XOR:
            v = a ^ b;
            break;
        case KEL_BINARY_OP_MULTIPLY:
        case KEL_BINARY_OP_INPLACE_MULTIPLY:
            if (__builtin_mul_overflow(a, b, &v)) {
                return false;
            }
            break;
        case KEL_BINARY_OP_FLOOR_DIVIDE:
        case KEL_BINARY_OP_INPLACE_FLOOR_DIVIDE:
            if (b == 0) {
                return false;
            }
            v = kel_small_int_floor_divide(a, b);
            break;
        case KEL_BINARY_OP_MODULO:
        case KEL_BINARY_OP_INPLACE_MODULO:
            if (b == 0) {
                return false;
            }
            v = kel_small_int_modulo(a, b);
            break;
        case KEL_BINARY_OP_RSHIFT:
        case KEL_BINARY_OP_INPLACE_RSHIFT:
            if (b < 0) {
                return false;
            }
            v = a >> (b > 31 ? 31 : b);
            break;
        default:
            return false;
    }
    if (!KEL_SMALL_INT_FITS(v)) {
        return false;
    }
    *out = KEL_OBJ_NEW_SMALL_INT(v);
    return true;
}

#endif // KEL_PY_RUNTIME_H
