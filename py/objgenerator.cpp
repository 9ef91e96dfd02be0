// Generators and coroutines: calling a generator function binds its arguments
// into a frame embedded in a new generator object; send, throw, close and
// iteration resume that frame until it yields, returns or raises.
#include "py/objgenerator.h"

#include "py/exception.h"
#include "py/gc.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

namespace {

kel_obj_gen_instance_t *gen(kel_obj_t o) {
    return KEL_OBJ_TO_PTR<kel_obj_gen_instance_t>(o);
}

// Calling a generator or async function: no code runs yet.
kel_obj_t gen_wrap_call(kel_obj_t self_in, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    kel_obj_fun_bc_t *fun = KEL_OBJ_TO_PTR<kel_obj_fun_bc_t>(self_in);
    const uint8_t *ip = fun->bytecode;
    kel_bytecode_sig_t sig;
    kel_bytecode_sig_decode(&ip, &sig);
    const kel_obj_type_t *type =
        fun->base.type == &kel_type_coro_wrap ? &kel_type_coro_instance : &kel_type_gen_instance;
    size_t frame_bytes = sig.n_state * sizeof(kel_obj_t) + sig.n_exc_stack * sizeof(kel_exc_stack_t);
    kel_obj_gen_instance_t *o = kel_obj_malloc_var(kel_obj_gen_instance_t, uint8_t, frame_bytes, type);
    o->pend_exc = kel_const_none;
    o->code_state.fun_bc = fun;
    o->code_state.n_state = (uint16_t)sig.n_state;
    kel_setup_code_state(&o->code_state, n_args, n_kw, args);
    return KEL_OBJ_FROM_PTR(o);
}

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_gen_wrap, KEL_QSTR_generator, KEL_TYPE_FLAG_BINDS_SELF, call,
    gen_wrap_call, print, kel_obj_fun_bc_print, attr, kel_obj_fun_bc_attr);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_coro_wrap, KEL_QSTR_coroutine, KEL_TYPE_FLAG_BINDS_SELF, call,
    gen_wrap_call, print, kel_obj_fun_bc_print, attr, kel_obj_fun_bc_attr);

kel_vm_return_kind_t kel_obj_gen_resume(
    kel_obj_t self_in, kel_obj_t send_value, kel_obj_t throw_value, kel_obj_t *ret_val) {
    kel_cstack_check();
    kel_obj_gen_instance_t *self = gen(self_in);
    kel_code_state_t *cs = &self->code_state;
    // 1. Finished.
    if (cs->ip == nullptr) {
        *ret_val = kel_const_none;
        return KEL_VM_RETURN_NORMAL;
    }
    // 2. Running.
    if (self->pend_exc == KEL_OBJ_NULL) {
        kel_raise_ValueError(KEL_ERROR_TEXT("generator already executing"));
    }
    // 3. The sent value replaces the yielded one, where the suspended yield
    // expects its result. A throw sends nothing.
    if (send_value == KEL_OBJ_NULL) {
        send_value = kel_const_none;
    }
    if (cs->sp == &cs->state[0] - 1) {
        if (send_value != kel_const_none) {
            kel_raise_TypeError(KEL_ERROR_TEXT("can't send non-None value to a just-started generator"));
        }
    } else {
        *cs->sp = send_value;
    }
    // 4. Run with the module's globals; a pend_throw exception takes precedence.
    kel_obj_t pend = self->pend_exc;
    kel_obj_t inject = pend != kel_const_none ? pend : throw_value;
    self->pend_exc = KEL_OBJ_NULL;
    cs->old_globals = KEL_STATE_THREAD(dict_globals);
    KEL_STATE_THREAD(dict_globals) = cs->fun_bc->context->module.globals;
    kel_vm_return_kind_t kind = kel_execute_bytecode(cs, inject);
    KEL_STATE_THREAD(dict_globals) = cs->old_globals;
    self->pend_exc = kel_const_none;

    // 5.
    switch (kind) {
        case KEL_VM_RETURN_YIELD:
            *ret_val = *cs->sp;
            *cs->sp = kel_const_none;
            break;
        case KEL_VM_RETURN_NORMAL:
            cs->ip = nullptr;
            *ret_val = *cs->sp;
            break;
        case KEL_VM_RETURN_EXCEPTION:
        default:
            cs->ip = nullptr;
            *ret_val = cs->state[0];
            if (kel_obj_exception_match(*ret_val, &kel_type_StopIteration)) {
                *ret_val = kel_obj_new_exception_msg(
                    &kel_type_RuntimeError, KEL_ERROR_TEXT("generator raised StopIteration"));
            }
            kind = KEL_VM_RETURN_EXCEPTION;
            break;
    }
    return kind;
}

namespace {

// Resumes and turns the outcome into a result: a yield gives its value, an
// exception is raised, a return raises StopIteration(value) or, for
// iteration, ends it with the value kept in stop_iteration_arg.
kel_obj_t gen_resume_and_raise(
    kel_obj_t self_in, kel_obj_t send_value, kel_obj_t throw_value, bool raise_stop_iteration) {
    kel_obj_t ret;
    switch (kel_obj_gen_resume(self_in, send_value, throw_value, &ret)) {
        case KEL_VM_RETURN_YIELD:
            return ret;
        case KEL_VM_RETURN_EXCEPTION:
            nlr_raise(ret);
        case KEL_VM_RETURN_NORMAL:
        default:
            if (raise_stop_iteration) {
                kel_raise_StopIteration(ret == kel_const_none ? KEL_OBJ_NULL : ret);
            }
            KEL_STATE_THREAD(stop_iteration_arg) = ret;
            return KEL_OBJ_STOP_ITERATION;
    }
}

kel_obj_t gen_iternext(kel_obj_t self_in) {
    return gen_resume_and_raise(self_in, kel_const_none, KEL_OBJ_NULL, false);
}

kel_obj_t gen_send(kel_obj_t self_in, kel_obj_t send_value) {
    return gen_resume_and_raise(self_in, send_value, KEL_OBJ_NULL, true);
}
KEL_DEFINE_CONST_FUN_OBJ_2(gen_send_obj, gen_send);

// throw(exc) or throw(type, value[, traceback]): the value when given and
// not None, otherwise the first argument.
kel_obj_t gen_throw(size_t n_args, const kel_obj_t *args) {
    kel_obj_t exc = args[1];
    if (n_args > 2 && args[2] != kel_const_none) {
        exc = args[2];
    }
    return gen_resume_and_raise(args[0], kel_const_none, exc, true);
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(gen_throw_obj, 2, 4, gen_throw);

kel_obj_t gen_close(kel_obj_t self_in) {
    // A fresh GeneratorExit for each close: the VM hangs heap tracebacks and
    // contexts on it, which a record outside the heap and the roots would not
    // keep alive. Creating it never raises MemoryError.
    kel_obj_t exit_exc = kel_obj_new_exception(&kel_type_GeneratorExit);
    kel_obj_t ret;
    switch (kel_obj_gen_resume(self_in, kel_const_none, exit_exc, &ret)) {
        case KEL_VM_RETURN_YIELD:
            kel_raise_RuntimeError(KEL_ERROR_TEXT("generator ignored GeneratorExit"));
        case KEL_VM_RETURN_EXCEPTION:
            if (kel_obj_exception_match(ret, &kel_type_GeneratorExit)) {
                return kel_const_none;
            }
            nlr_raise(ret);
        case KEL_VM_RETURN_NORMAL:
        default:
            return kel_const_none;
    }
}
KEL_DEFINE_CONST_FUN_OBJ_1(gen_close_obj, gen_close);

kel_obj_t gen_pend_throw(kel_obj_t self_in, kel_obj_t exc) {
    kel_obj_gen_instance_t *self = gen(self_in);
    if (self->pend_exc == KEL_OBJ_NULL) {
        kel_raise_ValueError(KEL_ERROR_TEXT("generator already executing"));
    }
    kel_obj_t prev = self->pend_exc;
    self->pend_exc = exc;
    return prev;
}
KEL_DEFINE_CONST_FUN_OBJ_2(gen_pend_throw_obj, gen_pend_throw);

kel_obj_t coro_await(kel_obj_t self_in) {
    return self_in;
}
KEL_DEFINE_CONST_FUN_OBJ_1(coro_await_obj, coro_await);

void gen_print(const kel_print_t *print, kel_obj_t o, kel_print_kind_t kind) {
    kel_obj_gen_instance_t *self = gen(o);
    const char *fmt = self->base.type == &kel_type_coro_instance ? "<coroutine object '%q' at %p>"
                                                                 : "<generator object '%q' at %p>";
    kel_printf(
        print, fmt, kel_obj_fun_get_name(KEL_OBJ_FROM_PTR(self->code_state.fun_bc)), KEL_OBJ_TO_PTR<void>(o));
}

const kel_rom_map_elem_t gen_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_close), KEL_ROM_PTR(&gen_close_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_send), KEL_ROM_PTR(&gen_send_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_throw), KEL_ROM_PTR(&gen_throw_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_pend_throw), KEL_ROM_PTR(&gen_pend_throw_obj)},
};
KEL_DEFINE_CONST_DICT(gen_locals_dict, gen_locals_table);

const kel_rom_map_elem_t coro_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_close), KEL_ROM_PTR(&gen_close_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_send), KEL_ROM_PTR(&gen_send_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_throw), KEL_ROM_PTR(&gen_throw_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_pend_throw), KEL_ROM_PTR(&gen_pend_throw_obj)},
    {KEL_ROM_QSTR(KEL_QSTR___await__), KEL_ROM_PTR(&coro_await_obj)},
};
KEL_DEFINE_CONST_DICT(coro_locals_dict, coro_locals_table);

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_gen_instance, KEL_QSTR_generator, KEL_TYPE_FLAG_ITER_IS_ITERNEXT, iternext,
    gen_iternext, print, gen_print, locals_dict, &gen_locals_dict);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_coro_instance, KEL_QSTR_coroutine, KEL_TYPE_FLAG_ITER_IS_ITERNEXT,
    iternext, gen_iternext, print, gen_print, locals_dict, &coro_locals_dict);
