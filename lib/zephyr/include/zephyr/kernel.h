// The kernel API: uptime, threads, timers, events, mutexes, semaphores,
// message queues and poll signals. Calls that can fail return 0 or a negative
// errno; objects are plain records owned by the caller (no allocation).
#pragma once

#include <errno.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <zephyr/autoconf.h>
#include <zephyr/irq.h>
#include <zephyr/spinlock.h>
#include <zephyr/sys/util.h>
#include <zephyr/sys_clock.h>
#include <zephyr/toolchain.h>

/* ---- threads ---- */

// Stack bounds of a thread: [start, start + size); `delta` is the part at the
// top reserved by the kernel (usable top = start + size - delta).
struct _thread_stack_info {
    uintptr_t start;
    size_t size;
    size_t delta;
};

struct k_thread {
    struct _thread_stack_info stack_info;
    int prio;
    const char *name;
    void *sim; // the simulator's per-thread state
};
typedef struct k_thread *k_tid_t;

#define K_PRIO_COOP(x) (-(CONFIG_NUM_COOP_PRIORITIES - (x)))
#define K_PRIO_PREEMPT(x) (x)
#define K_LOWEST_THREAD_PRIO CONFIG_NUM_PREEMPT_PRIORITIES
#define K_LOWEST_APPLICATION_THREAD_PRIO (K_LOWEST_THREAD_PRIO - 1)
#define K_HIGHEST_THREAD_PRIO (-CONFIG_NUM_COOP_PRIORITIES)

extern "C" {
k_tid_t k_current_get(void);
int k_thread_priority_get(k_tid_t thread);
void k_thread_priority_set(k_tid_t thread, int prio);
int k_thread_name_set(k_tid_t thread, const char *name);
// Stack space never used so far: not tracked here, -ENOSYS.
int k_thread_stack_space_get(const struct k_thread *thread, size_t *unused_ptr);

// Scheduler lock: counted per thread; interrupts still run.
void k_sched_lock(void);
void k_sched_unlock(void);
void k_yield(void);

// True while running in interrupt context (timer expiry, GPIO, UART, SPI
// completion handlers).
bool k_is_in_isr(void);

// Sleeps; returns 0 (the milliseconds left when woken early: never here).
int32_t k_sleep(k_timeout_t timeout);
int32_t k_msleep(int32_t ms);
int32_t k_usleep(int32_t us);
// Waits without giving up the processor (interrupt locks stay held).
void k_busy_wait(uint32_t usec_to_wait);

/* ---- time ---- */

int64_t k_uptime_ticks(void);
uint32_t k_cycle_get_32(void);
uint64_t k_cycle_get_64(void);
}

static inline int64_t k_uptime_get(void) {
    return k_ticks_to_ms_floor64(k_uptime_ticks());
}
static inline uint32_t k_uptime_get_32(void) {
    return (uint32_t)k_uptime_get();
}
static inline int64_t k_uptime_delta(int64_t *reftime) {
    int64_t now = k_uptime_get(), delta = now - *reftime;
    *reftime = now;
    return delta;
}
static inline uint32_t sys_clock_hw_cycles_per_sec(void) {
    return CONFIG_SYS_CLOCK_HW_CYCLES_PER_SEC;
}

/* ---- timers ---- */

struct k_timer;
typedef void (*k_timer_expiry_t)(struct k_timer *timer);
typedef void (*k_timer_stop_t)(struct k_timer *timer);

// Invariant: `linked` is set exactly while the timer is on the kernel's
// active list; `next_tick` is its next expiry in ticks since boot.
struct k_timer {
    k_timer_expiry_t expiry_fn;
    k_timer_stop_t stop_fn;
    void *user_data;
    uint32_t status; // expiries since the status was last read
    int64_t next_tick;
    int64_t period; // 0: one-shot
    struct k_timer *next;
    bool linked;
};

#define K_TIMER_DEFINE(name, expiry, stop) \
    struct k_timer name = {expiry, stop, nullptr, 0, 0, 0, nullptr, false}

extern "C" {
void k_timer_init(struct k_timer *timer, k_timer_expiry_t expiry_fn, k_timer_stop_t stop_fn);
// Starts (or restarts) the timer: first expiry after `duration`, then every
// `period` (K_NO_WAIT or K_FOREVER: one-shot). A duration of K_FOREVER does
// not start it.
void k_timer_start(struct k_timer *timer, k_timeout_t duration, k_timeout_t period);
void k_timer_stop(struct k_timer *timer);
uint32_t k_timer_status_get(struct k_timer *timer);
k_ticks_t k_timer_remaining_ticks(const struct k_timer *timer);
}
static inline void k_timer_user_data_set(struct k_timer *timer, void *user_data) {
    timer->user_data = user_data;
}
static inline void *k_timer_user_data_get(const struct k_timer *timer) {
    return timer->user_data;
}

/* ---- events ---- */

struct k_event {
    uint32_t events;
};
#define K_EVENT_DEFINE(name) struct k_event name = {0}

extern "C" {
void k_event_init(struct k_event *event);
// Adds bits (post), replaces all bits (set), replaces the bits in a mask, or
// clears bits; each returns the previous bits and wakes waiters.
uint32_t k_event_post(struct k_event *event, uint32_t events);
uint32_t k_event_set(struct k_event *event, uint32_t events);
uint32_t k_event_set_masked(struct k_event *event, uint32_t events, uint32_t events_mask);
uint32_t k_event_clear(struct k_event *event, uint32_t events);
// Waits until any (wait) or all (wait_all) of `events` are set; with `reset`
// the bits are cleared first. Returns the matching bits, 0 on time-out.
uint32_t k_event_wait(struct k_event *event, uint32_t events, bool reset, k_timeout_t timeout);
uint32_t k_event_wait_all(struct k_event *event, uint32_t events, bool reset, k_timeout_t timeout);
}
static inline uint32_t k_event_test(struct k_event *event, uint32_t events_mask) {
    return __atomic_load_n(&event->events, __ATOMIC_SEQ_CST) & events_mask;
}

/* ---- mutexes ---- */

// Invariant: owner is null exactly when lock_count is 0.
struct k_mutex {
    struct k_thread *owner;
    uint32_t lock_count;
};
#define K_MUTEX_DEFINE(name) struct k_mutex name = {nullptr, 0}

extern "C" {
int k_mutex_init(struct k_mutex *mutex);
// 0 when taken (the owner may take it again, one level per call); -EBUSY when
// held by another thread and timeout is K_NO_WAIT; -EAGAIN when the wait timed
// out; -EPERM from interrupt context.
[[nodiscard]] int k_mutex_lock(struct k_mutex *mutex, k_timeout_t timeout);
// 0, -EPERM when the caller is not the owner, -EINVAL when not locked.
int k_mutex_unlock(struct k_mutex *mutex);
}

/* ---- semaphores ---- */

struct k_sem {
    unsigned int count;
    unsigned int limit;
};
#define K_SEM_MAX_LIMIT UINT32_MAX
#define K_SEM_DEFINE(name, initial, max) struct k_sem name = {initial, max}

extern "C" {
int k_sem_init(struct k_sem *sem, unsigned int initial_count, unsigned int limit);
// 0, -EBUSY (no wait, not available), -EAGAIN (timed out).
[[nodiscard]] int k_sem_take(struct k_sem *sem, k_timeout_t timeout);
void k_sem_give(struct k_sem *sem);
void k_sem_reset(struct k_sem *sem);
unsigned int k_sem_count_get(struct k_sem *sem);
}

/* ---- message queues ---- */

// A ring of max_msgs messages of msg_size bytes in a caller-provided buffer.
struct k_msgq {
    char *buffer_start;
    char *buffer_end;
    char *read_ptr;
    char *write_ptr;
    size_t msg_size;
    uint32_t max_msgs;
    uint32_t used_msgs;
};

#define K_MSGQ_DEFINE(name, q_msg_size, q_max_msgs, q_align)                                    \
    static char __aligned(q_align) _k_msgq_buf_##name[(q_max_msgs) * (q_msg_size)];             \
    struct k_msgq name = {_k_msgq_buf_##name, _k_msgq_buf_##name + (q_max_msgs) * (q_msg_size), \
        _k_msgq_buf_##name, _k_msgq_buf_##name, q_msg_size, q_max_msgs, 0}

extern "C" {
void k_msgq_init(struct k_msgq *msgq, char *buffer, size_t msg_size, uint32_t max_msgs);
// 0; -ENOMSG when full (get: empty) and not waiting; -EAGAIN on time-out.
// From interrupt context every time-out counts as K_NO_WAIT.
[[nodiscard]] int k_msgq_put(struct k_msgq *msgq, const void *data, k_timeout_t timeout);
[[nodiscard]] int k_msgq_get(struct k_msgq *msgq, void *data, k_timeout_t timeout);
int k_msgq_peek(struct k_msgq *msgq, void *data);
void k_msgq_purge(struct k_msgq *msgq);
uint32_t k_msgq_num_used_get(struct k_msgq *msgq);
uint32_t k_msgq_num_free_get(struct k_msgq *msgq);
}

/* ---- poll signals ---- */

struct k_poll_signal {
    unsigned int signaled;
    int result;
};
#define K_POLL_SIGNAL_INITIALIZER(obj) \
    { 0, 0 }

extern "C" {
void k_poll_signal_init(struct k_poll_signal *sig);
void k_poll_signal_reset(struct k_poll_signal *sig);
void k_poll_signal_check(struct k_poll_signal *sig, unsigned int *signaled, int *result);
// Marks the signal raised with `result`; 0. Safe from interrupt context.
int k_poll_signal_raise(struct k_poll_signal *sig, int result);
}
