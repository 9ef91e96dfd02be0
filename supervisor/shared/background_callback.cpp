// The background-callback queue: a doubly linked list of caller-owned
// records, changed only inside the critical section so that interrupt
// handlers may queue work, and run on the main thread with the section released.
#include "supervisor/shared/background_callback.h"

#include "py/gc.h"
#include "supervisor/port.h"
#include "supervisor/shared/critical_section.h"

namespace {

background_callback_t *callback_head = nullptr;
background_callback_t *callback_tail = nullptr;
// Nonzero while the queue is being run further up the stack.
int background_prevention_count = 0;

bool on_heap(const void *ptr) {
    return ptr != nullptr && gc_alloc_possible() && gc_ptr_on_heap(ptr);
}

} // namespace

void background_callback_add_core(background_callback_t *cb) {
    common_hal_mcu_disable_interrupts();
    if (cb->prev != nullptr || callback_head == cb) {
        common_hal_mcu_enable_interrupts();
        return;
    }
    cb->next = nullptr;
    cb->prev = callback_tail;
    if (callback_tail != nullptr) {
        callback_tail->next = cb;
    } else {
        callback_head = cb;
    }
    callback_tail = cb;
    common_hal_mcu_enable_interrupts();
    port_wake_main_task();
}

void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data) {
    cb->fun = fun;
    cb->data = data;
    background_callback_add_core(cb);
}

void background_callback_run_all(void) {
    // (The port's own background task hook does nothing on this board.)
    if (callback_head == nullptr) {
        return;
    }
    common_hal_mcu_disable_interrupts();
    if (background_prevention_count != 0) {
        common_hal_mcu_enable_interrupts();
        return;
    }
    background_prevention_count = 1;
    background_callback_t *cb = callback_head;
    callback_head = callback_tail = nullptr;
    while (cb != nullptr) {
        background_callback_t *next = cb->next;
        cb->next = cb->prev = nullptr;
        background_callback_fun fun = cb->fun;
        void *data = cb->data;
        common_hal_mcu_enable_interrupts();
        if (fun != nullptr) {
            fun(data);
        }
        common_hal_mcu_disable_interrupts();
        cb = next;
    }
    background_prevention_count--;
    common_hal_mcu_enable_interrupts();
}

void background_callback_reset(void) {
    common_hal_mcu_disable_interrupts();
    background_callback_t *cb = callback_head;
    callback_head = callback_tail = nullptr;
    while (cb != nullptr) {
        background_callback_t *next = cb->next;
        cb->next = cb->prev = nullptr;
        if (!on_heap(cb) && !on_heap(cb->data)) {
            cb->prev = callback_tail;
            if (callback_tail != nullptr) {
                callback_tail->next = cb;
            } else {
                callback_head = cb;
            }
            callback_tail = cb;
        }
        cb = next;
    }
    background_prevention_count = 0;
    common_hal_mcu_enable_interrupts();
}

void background_callback_init(void) {
    common_hal_mcu_disable_interrupts();
    callback_head = callback_tail = nullptr;
    background_prevention_count = 0;
    common_hal_mcu_enable_interrupts();
}

void background_callback_gc_collect(void) {
    // Runs inside a collection on the main thread; the section keeps handlers
    // from relinking the queue under the walk.
    common_hal_mcu_disable_interrupts();
    for (background_callback_t *cb = callback_head; cb != nullptr; cb = cb->next) {
        gc_collect_ptr(cb->data);
    }
    common_hal_mcu_enable_interrupts();
}

bool background_callback_pending(void) {
    return callback_head != nullptr;
}
