// Simulated kernel objects: events, mutexes, semaphores, message queues and
// poll signals. All state changes happen with the processor held and wake
// every waiter, which then re-checks its own condition.
#include <cstring>

#include <zephyr/kernel.h>

#include "kernel_core.h"

using namespace sim::detail;

namespace {

// Waits (processor held) until `ready()` or the deadline; false on time-out.
// Never returns on a reboot of the main thread.
template <typename Ready>
bool wait_until(int64_t deadline, Ready ready) {
    // The condition is tested before the deadline, so an object that is free can be taken even
    // with a deadline that has already passed. Looping is needed because another waiter may run
    // first and use up the change that woke this one.
    while (!ready()) {
        if (now_ticks() >= deadline) return false;
        if (cpu_wait(deadline) == Wake::Reboot) reboot_now();
    }
    return true;
}

// An interrupt handler cannot block, so its time-out becomes K_NO_WAIT. Callers convert before
// they compute the deadline or compare with K_NO_WAIT, so a handler gets the same error code as a
// thread that asked not to wait.
k_timeout_t isr_safe(k_timeout_t timeout) {
    return k_is_in_isr() ? K_NO_WAIT : timeout;
}

// Changes only the bits selected by mask and returns the whole word as it was before. With 0b0101
// stored, events 0b0010 and mask 0b0011 keep 0b0100, add 0b0010 and store 0b0110.
uint32_t event_update(struct k_event *event, uint32_t events, uint32_t mask) {
    CpuHold hold;
    uint32_t previous = event->events;
    event->events = (previous & ~mask) | (events & mask);
    kernel_changed();
    return previous;
}

uint32_t event_wait(struct k_event *event, uint32_t events, bool reset, k_timeout_t timeout, bool all) {
    if (reboot_pending_for_me()) reboot_now();
    int64_t deadline = deadline_of(isr_safe(timeout));
    // Taken and released by hand, not through CpuHold, because the wait may end in reboot_now(),
    // which does not return here and releases the processor itself.
    cpu_enter();
    // Cleared once, before the wait, so only events posted from now on can satisfy it. A
    // successful wait leaves the matched bits set.
    if (reset) event->events = 0;
    uint32_t matched = 0;
    // The return value is not needed because matched is 0 after a time-out. With only 0b01 set,
    // waiting for all of 0b11 keeps matched at 0, while waiting for any of them yields 0b01.
    wait_until(deadline, [&] {
        uint32_t have = event->events & events;
        matched = all ? (have == events ? have : 0) : have;
        return matched != 0;
    });
    cpu_exit();
    return matched;
}

} // namespace

extern "C" {

/* ---- events ---- */

void k_event_init(struct k_event *event) {
    event->events = 0;
}
uint32_t k_event_post(struct k_event *event, uint32_t events) {
    // Using events as its own mask can only add bits, never clear one.
    return event_update(event, events, events);
}
uint32_t k_event_set(struct k_event *event, uint32_t events) {
    return event_update(event, events, ~0u);
}
uint32_t k_event_set_masked(struct k_event *event, uint32_t events, uint32_t mask) {
    return event_update(event, events, mask);
}
uint32_t k_event_clear(struct k_event *event, uint32_t events) {
    return event_update(event, 0, events);
}
uint32_t k_event_wait(struct k_event *event, uint32_t events, bool reset, k_timeout_t timeout) {
    return event_wait(event, events, reset, timeout, false);
}
uint32_t k_event_wait_all(struct k_event *event, uint32_t events, bool reset, k_timeout_t timeout) {
    return event_wait(event, events, reset, timeout, true);
}

/* ---- mutexes ---- */

int k_mutex_init(struct k_mutex *mutex) {
    mutex->owner = nullptr;
    mutex->lock_count = 0;
    return 0;
}

int k_mutex_lock(struct k_mutex *mutex, k_timeout_t timeout) {
    if (k_is_in_isr()) return -EPERM;
    if (reboot_pending_for_me()) reboot_now();
    struct k_thread *me = k_current_get();
    int64_t deadline = deadline_of(timeout);
    cpu_enter();
    // The owner locks again without waiting; two locks then need two unlocks before another thread
    // gets in.
    if (mutex->lock_count > 0 && mutex->owner == me) {
        mutex->lock_count++;
        cpu_exit();
        return 0;
    }
    // Tells a mutex that is busy when no wait was allowed (-EBUSY) from a wait that ran out
    // (-EAGAIN).
    if (mutex->lock_count > 0 && K_TIMEOUT_EQ(timeout, K_NO_WAIT)) {
        cpu_exit();
        return -EBUSY;
    }
    if (!wait_until(deadline, [&] { return mutex->lock_count == 0; })) {
        cpu_exit();
        return -EAGAIN;
    }
    mutex->owner = me;
    mutex->lock_count = 1;
    cpu_exit();
    return 0;
}

int k_mutex_unlock(struct k_mutex *mutex) {
    if (k_is_in_isr()) return -EPERM;
    CpuHold hold;
    if (mutex->lock_count == 0) return -EINVAL;
    if (mutex->owner != k_current_get()) return -EPERM;
    // Only the outermost unlock frees the mutex and wakes waiters; a count going from 2 to 1
    // leaves it owned.
    if (--mutex->lock_count == 0) {
        mutex->owner = nullptr;
        kernel_changed();
    }
    return 0;
}

/* ---- semaphores ---- */

int k_sem_init(struct k_sem *sem, unsigned int initial_count, unsigned int limit) {
    if (limit == 0 || initial_count > limit) return -EINVAL;
    sem->count = initial_count;
    sem->limit = limit;
    return 0;
}

int k_sem_take(struct k_sem *sem, k_timeout_t timeout) {
    if (reboot_pending_for_me()) reboot_now();
    timeout = isr_safe(timeout);
    int64_t deadline = deadline_of(timeout);
    cpu_enter();
    int result = 0;
    if (sem->count == 0 && K_TIMEOUT_EQ(timeout, K_NO_WAIT))
        result = -EBUSY;
    else if (!wait_until(deadline, [&] { return sem->count > 0; }))
        result = -EAGAIN;
    else
        sem->count--;
    cpu_exit();
    return result;
}

void k_sem_give(struct k_sem *sem) {
    CpuHold hold;
    // A give at the limit adds nothing: with limit 1, two gives in a row allow one take.
    if (sem->count < sem->limit) sem->count++;
    kernel_changed();
}

void k_sem_reset(struct k_sem *sem) {
    CpuHold hold;
    sem->count = 0;
    kernel_changed();
}

unsigned int k_sem_count_get(struct k_sem *sem) {
    CpuHold hold;
    return sem->count;
}

/* ---- message queues ---- */

void k_msgq_init(struct k_msgq *msgq, char *buffer, size_t msg_size, uint32_t max_msgs) {
    // The caller's buffer is used in place as a ring, so it must hold msg_size * max_msgs bytes
    // and outlive the queue. The two pointers are equal both when the queue is empty and when it
    // is full; used_msgs tells these apart.
    msgq->buffer_start = buffer;
    msgq->buffer_end = buffer + msg_size * max_msgs;
    msgq->read_ptr = buffer;
    msgq->write_ptr = buffer;
    msgq->msg_size = msg_size;
    msgq->max_msgs = max_msgs;
    msgq->used_msgs = 0;
}

int k_msgq_put(struct k_msgq *msgq, const void *data, k_timeout_t timeout) {
    if (reboot_pending_for_me()) reboot_now();
    timeout = isr_safe(timeout);
    int64_t deadline = deadline_of(timeout);
    cpu_enter();
    int result = 0;
    if (msgq->used_msgs >= msgq->max_msgs && K_TIMEOUT_EQ(timeout, K_NO_WAIT)) {
        result = -ENOMSG;
    } else if (!wait_until(deadline, [&] { return msgq->used_msgs < msgq->max_msgs; })) {
        result = -EAGAIN;
    } else {
        std::memcpy(msgq->write_ptr, data, msgq->msg_size);
        msgq->write_ptr += msgq->msg_size;
        // With three 4-byte messages, the third put moves write_ptr to offset 12, which is
        // buffer_end, and so back to offset 0.
        if (msgq->write_ptr >= msgq->buffer_end) msgq->write_ptr = msgq->buffer_start;
        msgq->used_msgs++;
        kernel_changed();
    }
    cpu_exit();
    return result;
}

int k_msgq_get(struct k_msgq *msgq, void *data, k_timeout_t timeout) {
    if (reboot_pending_for_me()) reboot_now();
    timeout = isr_safe(timeout);
    int64_t deadline = deadline_of(timeout);
    cpu_enter();
    int result = 0;
    if (msgq->used_msgs == 0 && K_TIMEOUT_EQ(timeout, K_NO_WAIT)) {
        result = -ENOMSG;
    } else if (!wait_until(deadline, [&] { return msgq->used_msgs > 0; })) {
        result = -EAGAIN;
    } else {
        std::memcpy(data, msgq->read_ptr, msgq->msg_size);
        msgq->read_ptr += msgq->msg_size;
        if (msgq->read_ptr >= msgq->buffer_end) msgq->read_ptr = msgq->buffer_start;
        msgq->used_msgs--;
        kernel_changed();
    }
    cpu_exit();
    return result;
}

int k_msgq_peek(struct k_msgq *msgq, void *data) {
    CpuHold hold;
    if (msgq->used_msgs == 0) return -ENOMSG;
    std::memcpy(data, msgq->read_ptr, msgq->msg_size);
    return 0;
}

void k_msgq_purge(struct k_msgq *msgq) {
    CpuHold hold;
    msgq->used_msgs = 0;
    // The next put writes at write_ptr, so read_ptr must start there too or the next get would
    // return a discarded message.
    msgq->read_ptr = msgq->write_ptr;
    kernel_changed();
}

uint32_t k_msgq_num_used_get(struct k_msgq *msgq) {
    CpuHold hold;
    return msgq->used_msgs;
}

uint32_t k_msgq_num_free_get(struct k_msgq *msgq) {
    CpuHold hold;
    return msgq->max_msgs - msgq->used_msgs;
}

/* ---- poll signals ---- */

void k_poll_signal_init(struct k_poll_signal *sig) {
    sig->signaled = 0;
    sig->result = 0;
}

void k_poll_signal_reset(struct k_poll_signal *sig) {
    CpuHold hold;
    sig->signaled = 0;
}

void k_poll_signal_check(struct k_poll_signal *sig, unsigned int *signaled, int *result) {
    CpuHold hold;
    *signaled = sig->signaled;
    *result = sig->result;
}

int k_poll_signal_raise(struct k_poll_signal *sig, int result) {
    CpuHold hold;
    // A later raise overwrites an unread result, and signaled stays 1 until it is reset.
    sig->result = result;
    sig->signaled = 1;
    kernel_changed();
    return 0;
}

} // extern "C"
