// Creating, inspecting, printing and raising exceptions. Every raise helper
// builds an exception object and jumps to the innermost handler point.
#ifndef KEL_PY_EXCEPTION_H
#define KEL_PY_EXCEPTION_H

#include <stdarg.h>

#include "py/message.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/print.h"

// Raises the exception object exc: jumps to the innermost handler point.
NORETURN inline void nlr_raise(kel_obj_t exc) {
    nlr_jump(KEL_OBJ_TO_PTR(exc));
}

// Re-initialises the pre-built KeyboardInterrupt and ReloadException objects
// (no arguments, empty traceback, no cause or context); run at interpreter start.
void kel_exception_init(void);

// New exception objects; they never raise MemoryError (the emergency object and
// empty arguments stand in when memory is short). The type's constructor must be
// the exception constructor.
kel_obj_t kel_obj_new_exception(const kel_obj_type_t *exc_type);
kel_obj_t kel_obj_new_exception_args(const kel_obj_type_t *exc_type, size_t n_args, const kel_obj_t *args);
kel_obj_t kel_obj_new_exception_arg1(const kel_obj_type_t *exc_type, kel_obj_t arg);
// One str argument: the stored message as it is (no formatting); null msg: no arguments.
kel_obj_t kel_obj_new_exception_msg(const kel_obj_type_t *exc_type, kel_rom_error_text_t msg);
// One str argument formatted from a stored message format with kel_printf directives.
kel_obj_t kel_obj_new_exception_msg_varg(const kel_obj_type_t *exc_type, kel_rom_error_text_t fmt, ...);
kel_obj_t kel_obj_new_exception_msg_vlist(
    const kel_obj_type_t *exc_type, kel_rom_error_text_t fmt, va_list args);

bool kel_obj_is_exception_type(kel_obj_t o);
bool kel_obj_is_exception_instance(kel_obj_t o);
bool kel_obj_is_native_exception_instance(kel_obj_t o);
// exc (an instance or a type) is exc_type or a subclass of it: the `except` test.
bool kel_obj_exception_match(kel_obj_t exc, const kel_obj_type_t *exc_type);
// The first argument, or None without arguments (the value of StopIteration).
kel_obj_t kel_obj_exception_get_value(kel_obj_t exc);

void kel_obj_exception_add_traceback(kel_obj_t exc, qstr file, size_t line, qstr block);
// Records that exc passed through the instruction at ip of fun's bytecode
// (resolved to file, line and name when the traceback is read).
void kel_obj_exception_add_traceback_code(
    kel_obj_t exc, const struct _kel_obj_fun_bc_t *fun, const uint8_t *ip);
void kel_obj_exception_get_traceback(kel_obj_t exc, size_t *n, size_t **values);
void kel_obj_exception_clear_traceback(kel_obj_t exc);

// Prints exc with its chain and traceback, then "Type: message\n". limit 0
// prints every entry; k > 0 the k outermost, outermost first; -k the k innermost,
// innermost first.
void kel_obj_print_exception(const kel_print_t *print, kel_obj_t exc);
void kel_obj_print_exception_with_limit(const kel_print_t *print, kel_obj_t exc, kel_int_t limit);

// Calls fun(arg) under a handler; an escaping exception is printed to the
// platform console with its traceback and swallowed (the result is then null).
kel_obj_t kel_call_function_1_protected(kel_obj_t fun, kel_obj_t arg);

// The operand of a `raise` statement: a type is called with no arguments, an
// instance is used as is, anything else becomes a TypeError.
kel_obj_t kel_make_raise_obj(kel_obj_t o);

// Raise helpers. A null msg raises the exception with no arguments.
NORETURN void kel_raise_msg(const kel_obj_type_t *exc_type, kel_rom_error_text_t msg);
NORETURN void kel_raise_msg_varg(const kel_obj_type_t *exc_type, kel_rom_error_text_t fmt, ...);
NORETURN void kel_raise_msg_str(const kel_obj_type_t *exc_type, const char *msg);
NORETURN void kel_raise_type_arg(const kel_obj_type_t *exc_type, kel_obj_t arg);
NORETURN void kel_raise_ValueError(kel_rom_error_text_t msg);
NORETURN void kel_raise_ValueError_varg(kel_rom_error_text_t fmt, ...);
NORETURN void kel_raise_TypeError(kel_rom_error_text_t msg);
NORETURN void kel_raise_TypeError_varg(kel_rom_error_text_t fmt, ...);
NORETURN void kel_raise_AttributeError(kel_rom_error_text_t msg);
NORETURN void kel_raise_AttributeError_varg(kel_rom_error_text_t fmt, ...);
NORETURN void kel_raise_RuntimeError(kel_rom_error_text_t msg);
NORETURN void kel_raise_RuntimeError_varg(kel_rom_error_text_t fmt, ...);
NORETURN void kel_raise_IndexError(kel_rom_error_text_t msg);
NORETURN void kel_raise_IndexError_varg(kel_rom_error_text_t fmt, ...);
NORETURN void kel_raise_NotImplementedError(kel_rom_error_text_t msg);
NORETURN void kel_raise_NotImplementedError_varg(kel_rom_error_text_t fmt, ...);
NORETURN void kel_raise_OverflowError_varg(kel_rom_error_text_t fmt, ...);
NORETURN void kel_raise_OSError(int errno_);
NORETURN void kel_raise_OSError_msg(kel_rom_error_text_t msg);
NORETURN void kel_raise_OSError_errno_str(int errno_, kel_obj_t str);
NORETURN void kel_raise_ZeroDivisionError(void);
NORETURN void kel_raise_StopIteration(kel_obj_t arg);
NORETURN void kel_raise_recursion_depth(void);
NORETURN void kel_raise_TypeError_int_conversion(kel_obj_t o);

#endif // KEL_PY_EXCEPTION_H
