// The _asyncio module: TaskQueue (tasks on a pairing heap ordered by wake-up
// time) and Task (a coroutine with its scheduling state, awaitable and
// cancellable), the fast paths of the asyncio package's event loop. That
// Python code is reached through the names cur_task, _task_queue and
// CancelledError of the package's globals, which a Task constructed with two
// arguments registers as the asyncio context.
#include "extmod/asyncio/pairheap.h"
#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "supervisor/shared/tick.h"

namespace {

// Wake-up times are milliseconds in the 29-bit tick space of supervisor.ticks_ms().
constexpr kel_uint_t TICKS_PERIOD = 1u << 29;
constexpr kel_uint_t TICKS_MAX = TICKS_PERIOD - 1;
constexpr kel_uint_t TICKS_HALFPERIOD = TICKS_PERIOD / 2;

struct kel_obj_task_t {
    kel_pairheap_t pairheap;
    kel_obj_t coro;
    kel_obj_t data; // what it waits on, or its final result or exception
    kel_obj_t state; // True running; a TaskQueue of waiters; None done; False done and awaited
    kel_obj_t ph_key; // wake-up time
};

struct kel_obj_task_queue_t {
    kel_obj_base_t base;
    kel_obj_task_t *heap;
};

extern const kel_obj_type_t task_queue_type;
extern const kel_obj_type_t task_type;

kel_pairheap_t *heap_node(kel_obj_task_t *t) {
    return t == nullptr ? nullptr : &t->pairheap;
}

kel_obj_t ticks_now(void) {
    return KEL_OBJ_NEW_SMALL_INT((kel_int_t)((supervisor_ticks_ms64() + 0x1fff0000u) & TICKS_MAX));
}

// a - b in the wrapping tick space, as a signed value in -2^28 ... 2^28 - 1.
kel_int_t ticks_diff(kel_obj_t a, kel_obj_t b) {
    kel_uint_t d =
        ((kel_uint_t)KEL_OBJ_SMALL_INT_VALUE(a) - (kel_uint_t)KEL_OBJ_SMALL_INT_VALUE(b) + TICKS_HALFPERIOD) &
        TICKS_MAX;
    return (kel_int_t)d - (kel_int_t)TICKS_HALFPERIOD;
}

bool task_lt(kel_pairheap_t *a, kel_pairheap_t *b) {
    kel_uint_t ka = (kel_uint_t)KEL_OBJ_SMALL_INT_VALUE(((kel_obj_task_t *)a)->ph_key);
    kel_uint_t kb = (kel_uint_t)KEL_OBJ_SMALL_INT_VALUE(((kel_obj_task_t *)b)->ph_key);
    return ((ka - kb) & TICKS_HALFPERIOD) != 0; // bit 28: a is earlier
}

bool task_is_done(const kel_obj_task_t *t) {
    return t->state == kel_const_none || t->state == kel_const_false;
}

kel_obj_task_t *as_task(kel_obj_t o) {
    kel_arg_validate_type(o, &task_type, KEL_QSTR_task);
    return KEL_OBJ_TO_PTR<kel_obj_task_t>(o);
}

// A name of the asyncio context (the package's globals); RuntimeError when no
// Task registered one yet.
kel_obj_t context_get(qstr name) {
    kel_obj_t ctx = KEL_STATE_VM(asyncio_context);
    if (ctx == KEL_OBJ_NULL) {
        kel_raise_RuntimeError(KEL_ERROR_TEXT("asyncio is not running"));
    }
    kel_map_elem_t *e = kel_map_lookup(kel_obj_dict_get_map(ctx), KEL_OBJ_NEW_QSTR(name), KEL_MAP_LOOKUP);
    if (e == nullptr) {
        kel_raise_type_arg(&kel_type_KeyError, KEL_OBJ_NEW_QSTR(name));
    }
    return e->value;
}

// ---------------------------------------------------------------------------
// TaskQueue.
// ---------------------------------------------------------------------------

kel_obj_task_queue_t *queue_of(kel_obj_t o) {
    return KEL_OBJ_TO_PTR<kel_obj_task_queue_t>(o);
}

kel_obj_t task_queue_new(void) {
    kel_obj_task_queue_t *q = kel_obj_malloc(kel_obj_task_queue_t, &task_queue_type);
    q->heap = nullptr;
    return KEL_OBJ_FROM_PTR(q);
}

kel_obj_t task_queue_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    if (n_args != 0 || n_kw != 0) {
        kel_raise_TypeError(KEL_ERROR_TEXT("TaskQueue() takes no arguments"));
    }
    return task_queue_new();
}

void task_queue_push_key(kel_obj_task_queue_t *q, kel_obj_task_t *t, kel_obj_t key) {
    // A task already in a heap would corrupt both heaps.
    if (t->pairheap.next != nullptr || t == q->heap) {
        kel_raise_RuntimeError(KEL_ERROR_TEXT("task already queued"));
    }
    t->data = kel_const_none;
    t->ph_key = key;
    q->heap = (kel_obj_task_t *)kel_pairheap_push(task_lt, heap_node(q->heap), &t->pairheap);
}

kel_obj_t task_queue_peek(kel_obj_t self_in) {
    kel_obj_task_queue_t *q = queue_of(self_in);
    return q->heap == nullptr ? kel_const_none : KEL_OBJ_FROM_PTR(q->heap);
}
KEL_DEFINE_CONST_FUN_OBJ_1(task_queue_peek_obj, task_queue_peek);

kel_obj_t task_queue_push(size_t n_args, const kel_obj_t *args) {
    kel_obj_t key;
    if (n_args > 2) {
        key = KEL_OBJ_NEW_SMALL_INT(kel_obj_get_int(args[2]) & (kel_int_t)TICKS_MAX);
    } else {
        key = ticks_now();
    }
    task_queue_push_key(queue_of(args[0]), as_task(args[1]), key);
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(task_queue_push_obj, 2, 3, task_queue_push);

kel_obj_t task_queue_pop(kel_obj_t self_in) {
    kel_obj_task_queue_t *q = queue_of(self_in);
    kel_obj_task_t *t = q->heap;
    if (t == nullptr) {
        kel_raise_IndexError(KEL_ERROR_TEXT("empty queue"));
    }
    q->heap = (kel_obj_task_t *)kel_pairheap_pop(task_lt, &t->pairheap);
    return KEL_OBJ_FROM_PTR(t);
}
KEL_DEFINE_CONST_FUN_OBJ_1(task_queue_pop_obj, task_queue_pop);

void task_queue_remove_task(kel_obj_task_queue_t *q, kel_obj_task_t *t) {
    // A detached task (not the root, no parent link) is in no heap.
    if (q->heap == nullptr || (t != q->heap && t->pairheap.next == nullptr)) {
        return;
    }
    q->heap = (kel_obj_task_t *)kel_pairheap_delete(task_lt, heap_node(q->heap), &t->pairheap);
}

kel_obj_t task_queue_remove(kel_obj_t self_in, kel_obj_t task) {
    task_queue_remove_task(queue_of(self_in), as_task(task));
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_2(task_queue_remove_obj, task_queue_remove);

constexpr kel_rom_map_elem_t task_queue_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_peek), KEL_ROM_PTR(&task_queue_peek_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_push), KEL_ROM_PTR(&task_queue_push_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_pop), KEL_ROM_PTR(&task_queue_pop_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_remove), KEL_ROM_PTR(&task_queue_remove_obj)},
};
KEL_DEFINE_CONST_DICT(task_queue_locals_dict, task_queue_locals_table);

// ---------------------------------------------------------------------------
// Task.
// ---------------------------------------------------------------------------

kel_obj_t task_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    if (n_kw != 0 || n_args < 1 || n_args > 2) {
        kel_raise_TypeError(KEL_ERROR_TEXT("Task(coro[, globals])"));
    }
    kel_obj_task_t *t = kel_obj_malloc(kel_obj_task_t, &task_type);
    kel_pairheap_init_node(&t->pairheap);
    t->coro = args[0];
    t->data = kel_const_none;
    t->state = kel_const_true;
    t->ph_key = KEL_OBJ_NEW_SMALL_INT(0);
    if (n_args == 2) {
        kel_arg_validate_type(args[1], &kel_type_dict, KEL_QSTR_globals);
        KEL_STATE_VM(asyncio_context) = args[1];
    }
    return KEL_OBJ_FROM_PTR(t);
}

kel_obj_t task_done(kel_obj_t self_in) {
    return KEL_OBJ_NEW_BOOL(task_is_done(KEL_OBJ_TO_PTR<kel_obj_task_t>(self_in)));
}
KEL_DEFINE_CONST_FUN_OBJ_1(task_done_obj, task_done);

kel_obj_t task_cancel(kel_obj_t self_in) {
    kel_obj_task_t *self = KEL_OBJ_TO_PTR<kel_obj_task_t>(self_in);
    if (task_is_done(self)) {
        return kel_const_false;
    }
    if (context_get(KEL_QSTR_cur_task) == self_in) {
        kel_raise_RuntimeError(KEL_ERROR_TEXT("can't cancel self"));
    }
    // The innermost task being awaited is the one to wake.
    kel_obj_task_t *t = self;
    while (KEL_OBJ_IS_OBJ(t->data) && kel_obj_is_type(t->data, &task_type)) {
        t = KEL_OBJ_TO_PTR<kel_obj_task_t>(t->data);
    }
    kel_obj_t cancelled = context_get(KEL_QSTR_CancelledError);
    kel_obj_t task_queue = context_get(KEL_QSTR__task_queue);
    kel_obj_t dest[3];
    kel_load_method_maybe(t->data, KEL_QSTR_remove, dest);
    if (dest[0] != KEL_OBJ_NULL) {
        dest[2] = KEL_OBJ_FROM_PTR(t);
        kel_call_method_n_kw(1, 0, dest); // it waits in a queue: take it out
    } else if (ticks_diff(t->ph_key, ticks_now()) <= 0) {
        // Already due on the run queue: it sees the error when it runs.
        t->data = cancelled;
        return kel_const_true;
    } else {
        task_queue_remove_task(queue_of(task_queue), t);
    }
    task_queue_push_key(queue_of(task_queue), t, ticks_now());
    t->data = cancelled;
    return kel_const_true;
}
KEL_DEFINE_CONST_FUN_OBJ_1(task_cancel_obj, task_cancel);

void task_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    kel_obj_task_t *self = KEL_OBJ_TO_PTR<kel_obj_task_t>(self_in);
    if (dest[0] == KEL_OBJ_NULL) {
        switch (attr) {
            case KEL_QSTR_coro:
                dest[0] = self->coro;
                return;
            case KEL_QSTR_data:
                dest[0] = self->data;
                return;
            case KEL_QSTR_state:
                dest[0] = self->state;
                return;
            case KEL_QSTR_ph_key:
                dest[0] = self->ph_key;
                return;
            default:
                dest[1] = KEL_OBJ_SENTINEL;
                return; // methods
        }
    }
    if (dest[1] == KEL_OBJ_NULL) {
        return; // no deletion
    }
    if (attr == KEL_QSTR_data) {
        self->data = dest[1];
        dest[0] = KEL_OBJ_NULL;
    } else if (attr == KEL_QSTR_state) {
        self->state = dest[1];
        dest[0] = KEL_OBJ_NULL;
    }
}

// Awaiting a task: the first await of a running task gives it a queue of waiters.
kel_obj_t task_getiter(kel_obj_t self_in, kel_obj_iter_buf_t *iter_buf) {
    (void)iter_buf;
    kel_obj_task_t *self = KEL_OBJ_TO_PTR<kel_obj_task_t>(self_in);
    if (task_is_done(self)) {
        self->state = kel_const_false;
    } else if (self->state == kel_const_true) {
        self->state = task_queue_new();
    } else if (!(KEL_OBJ_IS_OBJ(self->state) && kel_obj_is_type(self->state, &task_queue_type))) {
        kel_raise_RuntimeError(KEL_ERROR_TEXT("can't wait"));
    }
    return self_in;
}

kel_obj_t task_iternext(kel_obj_t self_in) {
    kel_obj_task_t *self = KEL_OBJ_TO_PTR<kel_obj_task_t>(self_in);
    if (task_is_done(self)) {
        if (self->data == kel_const_none) {
            return KEL_OBJ_STOP_ITERATION;
        }
        if (kel_obj_is_exception_instance(self->data) &&
            kel_obj_exception_match(self->data, &kel_type_StopIteration)) {
            // The task's return value ends the await.
            KEL_STATE_THREAD(stop_iteration_arg) = kel_obj_exception_get_value(self->data);
            return KEL_OBJ_STOP_ITERATION;
        }
        nlr_raise(kel_make_raise_obj(self->data));
    }
    // Not finished: the awaiting task waits in this task's queue.
    if (self->state == kel_const_true) {
        task_getiter(self_in, nullptr);
    }
    if (!(KEL_OBJ_IS_OBJ(self->state) && kel_obj_is_type(self->state, &task_queue_type))) {
        kel_raise_RuntimeError(KEL_ERROR_TEXT("can't wait"));
    }
    kel_obj_t cur = context_get(KEL_QSTR_cur_task);
    kel_obj_task_t *waiter = as_task(cur);
    task_queue_push_key(queue_of(self->state), waiter, ticks_now());
    waiter->data = self_in;
    return kel_const_none;
}

// __await__ gives the task itself as its iterator, set up as get-iterator does
// (an await may iterate the result of __await__ without asking for an iterator).
kel_obj_t task_await(kel_obj_t self_in) {
    return task_getiter(self_in, nullptr);
}
KEL_DEFINE_CONST_FUN_OBJ_1(task_await_obj, task_await);

constexpr kel_getiter_iternext_custom_t task_getiter_iternext = {task_getiter, task_iternext};

constexpr kel_rom_map_elem_t task_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_done), KEL_ROM_PTR(&task_done_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_cancel), KEL_ROM_PTR(&task_cancel_obj)},
    {KEL_ROM_QSTR(KEL_QSTR___await__), KEL_ROM_PTR(&task_await_obj)},
};
KEL_DEFINE_CONST_DICT(task_locals_dict, task_locals_table);

KEL_DEFINE_CONST_OBJ_TYPE(task_queue_type, KEL_QSTR_TaskQueue, KEL_TYPE_FLAG_NONE, make_new,
    task_queue_make_new, locals_dict, &task_queue_locals_dict);

KEL_DEFINE_CONST_OBJ_TYPE(task_type, KEL_QSTR_Task, KEL_TYPE_FLAG_ITER_IS_CUSTOM, make_new, task_make_new,
    attr, task_attr, iter_custom, &task_getiter_iternext, locals_dict, &task_locals_dict);

constexpr kel_rom_map_elem_t asyncio_module_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR__asyncio)},
    {KEL_ROM_QSTR(KEL_QSTR_TaskQueue), KEL_ROM_PTR(&task_queue_type)},
    {KEL_ROM_QSTR(KEL_QSTR_Task), KEL_ROM_PTR(&task_type)},
};

} // namespace

KEL_DEFINE_CONST_DICT(asyncio_module_globals, asyncio_module_globals_table);
KEL_DEFINE_CONST_MODULE(kel_module__asyncio, asyncio_module_globals);
KEL_REGISTER_MODULE(KEL_QSTR__asyncio, kel_module__asyncio, KEL_MODULE_NON_EXTENSIBLE);
