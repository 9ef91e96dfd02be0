// Exception objects, traceback records and the built-in exception types.
#ifndef KEL_PY_OBJEXCEPT_H
#define KEL_PY_OBJEXCEPT_H

#include "py/obj.h"
#include "py/objtuple.h"

// A traceback record: data holds len words of triples (file qstr, line, block
// qstr or 0) in unwinding order: the first triple is where the exception was
// raised, the last the outermost frame. alloc and len count words; the record
// grows by exactly one triple at a time.
struct kel_obj_traceback_t {
    kel_obj_base_t base;
    uint16_t alloc;
    uint16_t len;
    size_t *data;
};

static_assert(sizeof(kel_obj_traceback_t) == 3 * sizeof(void *), "traceback record is three words");

// An exception instance (or the native part of an instance of a class-statement
// subclass). args is never null (the empty tuple when there are none);
// traceback is never null (the shared empty traceback when there is none).
// marked is set only while printing chains, to stop at cycles.
struct kel_obj_exception_t {
    kel_obj_base_t base;
    kel_obj_tuple_t *args;
    kel_obj_traceback_t *traceback;
    kel_obj_exception_t *cause;
    kel_obj_exception_t *context;
    bool suppress_context;
    bool marked;
};

static_assert(offsetof(kel_obj_exception_t, args) == 1 * sizeof(void *), "exception layout");
static_assert(offsetof(kel_obj_exception_t, traceback) == 2 * sizeof(void *), "exception layout");
static_assert(offsetof(kel_obj_exception_t, cause) == 3 * sizeof(void *), "exception layout");
static_assert(offsetof(kel_obj_exception_t, context) == 4 * sizeof(void *), "exception layout");
static_assert(offsetof(kel_obj_exception_t, suppress_context) == 5 * sizeof(void *), "exception layout");
static_assert(offsetof(kel_obj_exception_t, marked) == 5 * sizeof(void *) + 1, "exception layout");

// The type of traceback records and the shared read-only empty traceback.
extern const kel_obj_type_t kel_type_traceback;
extern const kel_obj_traceback_t kel_const_empty_traceback_obj;

// The 33 built-in exception types.
extern const kel_obj_type_t kel_type_BaseException;
extern const kel_obj_type_t kel_type_Exception;
extern const kel_obj_type_t kel_type_GeneratorExit;
extern const kel_obj_type_t kel_type_KeyboardInterrupt;
extern const kel_obj_type_t kel_type_ReloadException;
extern const kel_obj_type_t kel_type_SystemExit;
extern const kel_obj_type_t kel_type_ArithmeticError;
extern const kel_obj_type_t kel_type_AssertionError;
extern const kel_obj_type_t kel_type_AttributeError;
extern const kel_obj_type_t kel_type_EOFError;
extern const kel_obj_type_t kel_type_ImportError;
extern const kel_obj_type_t kel_type_LookupError;
extern const kel_obj_type_t kel_type_MemoryError;
extern const kel_obj_type_t kel_type_NameError;
extern const kel_obj_type_t kel_type_OSError;
extern const kel_obj_type_t kel_type_RuntimeError;
extern const kel_obj_type_t kel_type_StopAsyncIteration;
extern const kel_obj_type_t kel_type_StopIteration;
extern const kel_obj_type_t kel_type_SyntaxError;
extern const kel_obj_type_t kel_type_TypeError;
extern const kel_obj_type_t kel_type_ValueError;
extern const kel_obj_type_t kel_type_Warning;
extern const kel_obj_type_t kel_type_OverflowError;
extern const kel_obj_type_t kel_type_ZeroDivisionError;
extern const kel_obj_type_t kel_type_IndexError;
extern const kel_obj_type_t kel_type_KeyError;
extern const kel_obj_type_t kel_type_ConnectionError;
extern const kel_obj_type_t kel_type_TimeoutError;
extern const kel_obj_type_t kel_type_BrokenPipeError;
extern const kel_obj_type_t kel_type_NotImplementedError;
extern const kel_obj_type_t kel_type_IndentationError;
extern const kel_obj_type_t kel_type_UnicodeError;
extern const kel_obj_type_t kel_type_FutureWarning;

// The slots every exception type shares.
kel_obj_t kel_obj_exception_make_new(
    const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args);
void kel_obj_exception_print(const kel_print_t *print, kel_obj_t o, kel_print_kind_t kind);
void kel_obj_exception_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest);

// The print slot of traceback records: "<traceback object at 0x...>".
void kel_obj_traceback_print(const kel_print_t *print, kel_obj_t o, kel_print_kind_t kind);

// The native exception record of an exception instance (itself for a built-in one).
kel_obj_exception_t *kel_obj_exception_get_native(kel_obj_t self_in);

#endif // KEL_PY_OBJEXCEPT_H
