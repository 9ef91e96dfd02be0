// Kernel of the emulated Cortex-M33 board: one thread (main) and interrupts.
// The tick is SysTick at the configured tick rate; timers expire in its
// handler. Holding the processor is PRIMASK; waiting is WFI with interrupts
// briefly let through, after which every waiter re-checks its condition.
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <zephyr/drivers/hwinfo.h>
#include <zephyr/kernel.h>
#include <zephyr/sys/reboot.h>

#include "lib/zephyr/m33/semihost.h"
#include "lib/zephyr/src/kernel_core.h"

extern "C" {
// Symbols for the two ends of the stack. Only their addresses mean anything; declaring them as
// arrays yields the address without reading memory.
extern char __main_stack_start[];
extern char __main_stack_end[];
void m33_systick_isr(void);
}

namespace {

// The emulated board's SysTick counts the 20 MHz system clock.
constexpr uint32_t kSysTickHz = 20000000;
// System clock cycles in one tick: 20000 at 1000 ticks a second. The counter passes through zero,
// so the register is loaded with one less.
constexpr uint32_t kReload = kSysTickHz / CONFIG_SYS_CLOCK_TICKS_PER_SEC;

// The order of the members is the hardware's register layout and must not change.
struct SysTick {
    volatile uint32_t ctrl, load, val, calib;
};
SysTick *const systick = reinterpret_cast<SysTick *>(0xE000E010);

// Written only by the tick handler. The 32-bit core reads it in two halves, so the main thread
// masks interrupts while reading.
volatile int64_t ticks;
int hold_depth; // nesting of the processor hold by the main thread
struct k_thread main_thread;
// Sorted by next_tick, which lets fire_due_timers stop at the first timer that is not due.
struct k_timer *timer_head;
int sched_lock_count;

inline uint32_t primask_get() {
    uint32_t v;
    __asm__ volatile("mrs %0, primask" : "=r"(v));
    return v;
}
inline void irq_off() {
    __asm__ volatile("cpsid i" ::: "memory");
}
inline void irq_on() {
    __asm__ volatile("cpsie i" ::: "memory");
}

// The low nine bits of IPSR are the number of the active exception, zero in thread mode.
bool in_isr() {
    uint32_t ipsr;
    __asm__ volatile("mrs %0, ipsr" : "=r"(ipsr));
    return (ipsr & 0x1ff) != 0;
}

// Safe to repeat, as the enable bit ends later calls early. It also fills in main_thread, which is
// why k_current_get calls it first.
void start_tick() {
    if (systick->ctrl & 1) return;
    systick->load = kReload - 1;
    systick->val = 0;
    systick->ctrl = 7; // processor clock, interrupt, enable
    main_thread.stack_info.start = reinterpret_cast<uintptr_t>(__main_stack_start);
    main_thread.stack_info.size = static_cast<size_t>(__main_stack_end - __main_stack_start);
    main_thread.prio = CONFIG_MAIN_THREAD_PRIORITY;
    main_thread.name = "main";
}

// A timer that is not in the list passes through unharmed; only its link fields are reset.
void unlink_timer(struct k_timer *timer) {
    for (struct k_timer **p = &timer_head; *p; p = &(*p)->next) {
        if (*p == timer) {
            *p = timer->next;
            break;
        }
    }
    timer->next = nullptr;
    timer->linked = false;
}

// Timers due at the same tick stay in the order they were linked. The timer must not be in the
// list already, or the chain would be corrupted.
void link_timer(struct k_timer *timer) {
    struct k_timer **p = &timer_head;
    while (*p && (*p)->next_tick <= timer->next_tick) p = &(*p)->next;
    timer->next = *p;
    *p = timer;
    timer->linked = true;
}

// Runs the expiry functions of the timers that are due (interrupt context).
void fire_due_timers(int64_t now) {
    while (timer_head && timer_head->next_tick <= now) {
        struct k_timer *t = timer_head;
        unlink_timer(t);
        t->status++;
        if (t->period > 0) {
            // Counting from the planned tick rather than from now avoids drift. With next_tick
            // 100, period 10 and now 135, 110 is already past, so the timer moves to 145 instead
            // of firing for each missed period.
            t->next_tick += t->period;
            if (t->next_tick <= now) t->next_tick = now + t->period; // after a stall: resume from now
            link_timer(t);
        }
        // Called last, after the list is consistent again, so the function may stop or restart its
        // own timer.
        if (t->expiry_fn) t->expiry_fn(t);
    }
}

} // namespace

extern "C" void m33_systick_isr(void) {
    int64_t now = ticks + 1;
    ticks = now;
    fire_due_timers(now);
}

namespace m33 {

void host_write(int fd, const char *data, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        // Gives up on an error or when nothing is accepted, since retrying could loop for ever;
        // the rest of the text is lost.
        if (n <= 0) return;
        data += n;
        len -= static_cast<size_t>(n);
    }
}

[[noreturn]] void host_exit(int status) {
    // _exit flushes nothing, so the console buffer and the C library's streams are emptied first.
    console_drain();
    fflush(nullptr);
    _exit(status);
}

} // namespace m33

namespace sim::detail {

void cpu_enter() {
    if (in_isr()) return;
    // Only the outermost hold masks interrupts, and only the matching exit unmasks them. Handlers
    // return early because the depth belongs to the main thread.
    if (hold_depth++ == 0) irq_off();
}

void cpu_exit() {
    if (in_isr()) return;
    if (hold_depth > 0 && --hold_depth == 0) irq_on();
}

Wake cpu_wait(int64_t deadline) {
    if (in_isr()) return Wake::Timeout;
    start_tick();
    // WFI wakes on a pending interrupt even while PRIMASK masks it; letting
    // interrupts through for a moment runs the handler.
    __asm__ volatile("wfi");
    irq_on();
    __asm__ volatile("isb");
    // Puts the mask back for a caller that holds the processor at any depth. Notified only means
    // that something woke the core, so the caller tests its condition again.
    if (hold_depth > 0) irq_off();
    return now_ticks() >= deadline ? Wake::Timeout : Wake::Notified;
}

void kernel_changed() {}

int64_t now_ticks() {
    start_tick();
    uint32_t key = primask_get();
    irq_off();
    int64_t now = ticks;
    // Unmasks only if interrupts were on at entry, so a caller's hold survives the call.
    if (!key) irq_on();
    return now;
}

int64_t deadline_of(k_timeout_t timeout) {
    if (timeout.ticks == K_TICKS_FOREVER) return INT64_MAX;
    // Values below K_TICKS_FOREVER encode an absolute tick, while the rest count from now.
    if (timeout.ticks < K_TICKS_FOREVER) return Z_TICK_ABS(timeout.ticks);
    return now_ticks() + timeout.ticks;
}

[[noreturn]] void reboot_now() {
    m33::host_exit(0);
}
bool reboot_pending_for_me() {
    return false;
}

void timer_link(struct k_timer *timer) {
    // Without a running tick the timer would never expire.
    start_tick();
    link_timer(timer);
}
void timer_unlink(struct k_timer *timer) {
    unlink_timer(timer);
}

} // namespace sim::detail

using namespace sim::detail;

extern "C" {

k_tid_t k_current_get(void) {
    start_tick();
    return &main_thread;
}
int k_thread_priority_get(k_tid_t thread) {
    return thread->prio;
}
void k_thread_priority_set(k_tid_t thread, int prio) {
    thread->prio = prio;
}
int k_thread_name_set(k_tid_t thread, const char *name) {
    thread->name = name;
    return 0;
}
int k_thread_stack_space_get(const struct k_thread *, size_t *) {
    return -ENOSYS;
}
void k_sched_lock(void) {
    sched_lock_count++;
}
void k_sched_unlock(void) {
    if (sched_lock_count > 0) sched_lock_count--;
}
void k_yield(void) {}
bool k_is_in_isr(void) {
    return in_isr();
}

unsigned int irq_lock(void) {
    unsigned int key = primask_get();
    irq_off();
    return key;
}
// A nested lock gets a nonzero key, so its unlock leaves interrupts off until the outer one is
// released.
void irq_unlock(unsigned int key) {
    if (!key) irq_on();
}

int64_t k_uptime_ticks(void) {
    return now_ticks();
}
int64_t sys_clock_tick_get(void) {
    return now_ticks();
}

uint64_t k_cycle_get_64(void) {
    start_tick();
    uint32_t key = irq_lock();
    int64_t t = ticks;
    uint32_t val = systick->val;
    if (systick->ctrl & (1u << 16)) { // wrapped since the handler last ran
        t++;
        val = systick->val;
    }
    irq_unlock(key);
    // The counter runs down, so the elapsed part is the reload value minus val. With kReload
    // 20000, t 3 and val 14999 this is 60000 + 5000 cycles, or 3.25 ms.
    uint64_t sys = static_cast<uint64_t>(t) * kReload + (kReload - 1 - val);
    return sys * (CONFIG_SYS_CLOCK_HW_CYCLES_PER_SEC / 1000000) / (kSysTickHz / 1000000);
}
uint32_t k_cycle_get_32(void) {
    return static_cast<uint32_t>(k_cycle_get_64());
}

int32_t k_sleep(k_timeout_t timeout) {
    if (in_isr()) return 0;
    int64_t deadline = deadline_of(timeout);
    // Interrupts stay masked from the time check to the WFI, so a tick arriving in between remains
    // pending and wakes the core instead of being missed.
    cpu_enter();
    while (now_ticks() < deadline) cpu_wait(deadline);
    cpu_exit();
    return 0;
}
int32_t k_msleep(int32_t ms) {
    return k_sleep(K_MSEC(ms));
}
int32_t k_usleep(int32_t us) {
    return k_sleep(K_USEC(us));
}

void k_busy_wait(uint32_t usec) {
    uint64_t end =
        k_cycle_get_64() + static_cast<uint64_t>(usec) * (CONFIG_SYS_CLOCK_HW_CYCLES_PER_SEC / 1000000);
    while (k_cycle_get_64() < end) {
    }
}

void sys_reboot(int) {
    reboot_now();
}

/* ---- hardware information ---- */

ssize_t hwinfo_get_device_id(uint8_t *buffer, size_t length) {
    static const char id[] = "orrery:m33-emulator";
    // Copies at most length bytes, without a terminating zero: a buffer of 8 receives "orrery:m"
    // and the result is 8.
    size_t n = length < sizeof id - 1 ? length : sizeof id - 1;
    memcpy(buffer, id, n);
    return static_cast<ssize_t>(n);
}
int hwinfo_get_reset_cause(uint32_t *cause) {
    *cause = RESET_POR;
    return 0;
}
int hwinfo_clear_reset_cause(void) {
    return 0;
}
int hwinfo_get_supported_reset_cause(uint32_t *supported) {
    *supported = RESET_POR | RESET_SOFTWARE;
    return 0;
}

} // extern "C"
