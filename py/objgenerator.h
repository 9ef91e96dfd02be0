// Generators and coroutines: a bytecode frame kept alive inside an object and
// resumed by send, throw, close and iteration.
#ifndef KEL_PY_OBJGENERATOR_H
#define KEL_PY_OBJGENERATOR_H

#include "py/obj.h"
#include "py/objfun.h"
#include "py/vm.h"

// A generator or coroutine. pend_exc is None while idle, null while running,
// otherwise the exception registered by pend_throw for the next resumption.
// code_state is the embedded frame (S state words, E exception entries); its
// ip is null once the generator has finished.
typedef struct _kel_obj_gen_instance_t {
    kel_obj_base_t base;
    kel_obj_t pend_exc;
    kel_code_state_t code_state;
} kel_obj_gen_instance_t;
static_assert(sizeof(kel_obj_gen_instance_t) == 7 * sizeof(kel_obj_t));

// Types of generator and async functions (calling them makes an instance)
// and of the instances.
extern const kel_obj_type_t kel_type_gen_wrap;
extern const kel_obj_type_t kel_type_coro_wrap;
extern const kel_obj_type_t kel_type_gen_instance;
extern const kel_obj_type_t kel_type_coro_instance;

// Resumes self_in with send_value (a plain resume; None for next) or, when
// throw_value is not null, by raising throw_value at the suspension point.
// *ret_val: the yielded value, the return value, or the escaping exception
// (a StopIteration escaping the generator becomes RuntimeError).
kel_vm_return_kind_t kel_obj_gen_resume(
    kel_obj_t self_in, kel_obj_t send_value, kel_obj_t throw_value, kel_obj_t *ret_val);

#endif // KEL_PY_OBJGENERATOR_H
