// Generic runtime operations shared by the interpreter and all built-in code:
// interpreter start-up, unary and binary operators, attribute and method
// lookup, calls and the iteration protocol, each dispatched through slots.
#ifndef KEL_PY_RUNTIME_H
#define KEL_PY_RUNTIME_H

#include "py/exception.h"
#include "py/map.h"
#include "py/obj.h"
#include "py/state.h"

// Resets the interned strings, the pending exception, the pre-built exceptions
// and the interpreter's dictionaries. kel_deinit does nothing.
void kel_init(void);
void kel_deinit(void);

kel_obj_t kel_unary_op(kel_unary_op_t op, kel_obj_t arg);
kel_obj_t kel_binary_op(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs);

// dest[0] = callable or null when not found, dest[1] = self to pass or null.
void kel_load_method_maybe(kel_obj_t obj, qstr attr, kel_obj_t *dest);
void kel_load_method(kel_obj_t base, qstr attr, kel_obj_t *dest);  // AttributeError
// Turns a member found in type's dictionary into dest[0] / dest[1].
void kel_convert_member_lookup(kel_obj_t obj, const kel_obj_type_t *type, kel_obj_t member,
    kel_obj_t *dest);

kel_obj_t kel_call_function_0(kel_obj_t fun);
kel_obj_t kel_call_function_1(kel_obj_t fun, kel_obj_t arg);
kel_obj_t kel_call_function_2(kel_obj_t fun, kel_obj_t arg1, kel_obj_t arg2);
kel_obj_t kel_call_function_n_kw(kel_obj_t fun, size_t n_args, size_t n_kw, const kel_obj_t *args);
// items: fun, self (null for none), n_args positional values, n_kw key/value pairs.
kel_obj_t kel_call_method_n_kw(size_t n_args, size_t n_kw, const kel_obj_t *args);

// The iterator of o; iter_buf (may be null) is room for a simple one.
kel_obj_t kel_getiter(kel_obj_t o, kel_obj_iter_buf_t *iter_buf);
// The next item or KEL_OBJ_STOP_ITERATION.
kel_obj_t kel_iternext(kel_obj_t o);
kel_obj_t kel_iternext_allow_raise(kel_obj_t o);  // __next__'s StopIteration propagates

#endif // KEL_PY_RUNTIME_H
