// Simulated kernel core: the processor lock, threads, uptime, the interrupt
// context (one host thread that runs timer expiries and device interrupts),
// timers, sleeping, and the main thread with its warm-reboot loop.
#include <pthread.h>
#include <csetjmp>
#include <algorithm>
#include <atomic>
#include <climits>
#include <thread>

#include <zephyr/drivers/hwinfo.h>
#include <zephyr/kernel.h>
#include <zephyr/sys/reboot.h>

#include "lib/zephyr/sim/board_sim.h"
#include "lib/zephyr/sim/usbd_sim.h"
#include "sim_internal.h"

namespace sim::detail {

// Runs firmware on host threads that share one mutex as the processor; each thread's depth counter
// lets holds nest. Blocking calls give the mutex up in cpu_wait and are woken through one
// condition variable. A separate host thread acts as interrupt context and runs due timers and
// posted handlers, one at a time, with the processor held. A reboot makes the main thread jump
// back into main_run, which resets the devices and calls the firmware's entry again.
// kernel_power_on starts the interrupt thread and should come before run_main.
std::mutex cpu;
std::condition_variable kcv;

namespace {

using Clock = std::chrono::steady_clock;
// Whole nanoseconds per tick; a rate of 10000 ticks per second would give 100000.
constexpr int64_t kNsPerTick = 1000000000 / CONFIG_SYS_CLOCK_TICKS_PER_SEC;

// Tick 0 of the uptime, moved forward at each boot. Timer ticks and deadlines count from here.
Clock::time_point boot_time = Clock::now();
std::condition_variable isr_cv; // wakes the interrupt thread
std::deque<std::function<void()>> irq_queue;
struct k_timer *timer_head = nullptr;
std::thread isr_thread;
bool isr_running = false;
bool isr_stop = false;
std::jmp_buf isr_env;

std::atomic<bool> reboot_requested{false};
std::jmp_buf main_env;
int (*main_entry)(void) = nullptr;
int main_max_boots = 0;
int boots = 0;
uint32_t reset_cause = RESET_POR;
// Cause the next reboot will report; main_run consumes it and puts the software cause back.
uint32_t pending_cause = RESET_SOFTWARE;

Clock::time_point time_of(int64_t tick) {
    return boot_time + std::chrono::nanoseconds(tick * kNsPerTick);
}

void fill_stack_info(struct k_thread &rec) {
    pthread_attr_t attr;
    // If the host cannot tell, the stack fields keep their previous values.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void *addr = nullptr;
        size_t size = 0;
        pthread_attr_getstack(&attr, &addr, &size);
        rec.stack_info.start = reinterpret_cast<uintptr_t>(addr);
        rec.stack_info.size = size;
        pthread_attr_destroy(&attr);
    }
}

void unlink_timer(struct k_timer *timer) {
    for (struct k_timer **p = &timer_head; *p; p = &(*p)->next) {
        if (*p == timer) {
            *p = timer->next;
            break;
        }
    }
    // Runs even if the timer was not in the list, so unlinking twice does no harm.
    timer->next = nullptr;
    timer->linked = false;
}

void link_timer(struct k_timer *timer) {
    // The timer must not be linked already, or overwriting its next field would break the list.
    timer->next = timer_head;
    timer_head = timer;
    timer->linked = true;
    // The interrupt thread may be sleeping until a later expiry worked out from the old list, so
    // it has to look again.
    isr_cv.notify_one();
}

// Runs one handler in interrupt context (the processor is held, depth 1).
void run_in_isr(const std::function<void()> &handler) {
    ThreadState &t = self();
    // sys_reboot called inside a handler jumps back here and abandons the rest of that handler.
    // Both ways out share the clean-up below.
    if (setjmp(isr_env) == 0) {
        t.in_isr = true;
        handler();
    }
    t.in_isr = false;
    // Set outright rather than counted down, because an abandoned handler may have left nested
    // locks behind. The mutex itself is still held.
    t.depth = 1;
    // Handlers often change what a thread waits for, so waiters are woken after each one.
    kernel_changed();
}

// Fires the first due timer; false when none is due.
bool fire_due_timer(int64_t now) {
    for (struct k_timer *tm = timer_head; tm; tm = tm->next) {
        if (tm->next_tick > now) continue;
        tm->status++;
        if (tm->period > 0) {
            tm->next_tick += tm->period;
            // After a long stall (host descheduled), resume from now instead
            // of replaying every missed period.
            if (tm->next_tick < now - 100 * tm->period) tm->next_tick = now + tm->period;
        } else {
            // A one-shot timer leaves the list before its handler runs, so the handler can start
            // it again.
            unlink_timer(tm);
        }
        if (tm->expiry_fn) {
            struct k_timer *fired = tm;
            run_in_isr([fired] { fired->expiry_fn(fired); });
        }
        // Stops after one timer because the handler may have changed the list being walked.
        return true;
    }
    return false;
}

void isr_main() {
    ThreadState &t = self();
    std::unique_lock<std::mutex> lk(cpu);
    // The lock object already holds the mutex, so depth is set by hand. Nested holds in handlers
    // then just count instead of locking it a second time.
    t.depth = 1;
    while (!isr_stop) {
        // Due timers go ahead of posted handlers, and each pass checks the stop flag again.
        if (fire_due_timer(now_ticks())) continue;
        if (!irq_queue.empty()) {
            std::function<void()> handler = std::move(irq_queue.front());
            // Taken off the queue before it runs, so a handler that jumps out for a reboot is not
            // run again.
            irq_queue.pop_front();
            run_in_isr(handler);
            continue;
        }
        int64_t next = INT64_MAX;
        for (struct k_timer *tm = timer_head; tm; tm = tm->next) next = std::min(next, tm->next_tick);
        // Waits without a limit when no timer is linked, as converting INT64_MAX ticks to
        // nanoseconds would overflow.
        if (next == INT64_MAX)
            isr_cv.wait(lk);
        else
            isr_cv.wait_until(lk, time_of(next));
    }
    t.depth = 0;
}

// Resets the RTOS and devices for a start of the firmware (processor held).
void reset_for_boot() {
    // Old timers must go, since their ticks count from the boot time replaced below.
    timers_reset();
    irq_queue.clear();
    gpio_reset();
    uart_reset();
    bus_reset();
    disk_reset();
    usbd_sim_reset();
    // Left set, this flag would send the fresh start straight into another reboot.
    reboot_requested = false;
    boot_time = Clock::now();
}

struct MainArgs {
    int result;
};

int main_run() {
    setjmp(main_env); // a warm reboot resumes here
    ThreadState &t = self();
    // reboot_now has released the mutex before jumping, so depth 0 matches the real state. The
    // counters are set again because the jump skipped the code that would have unwound them.
    t.depth = 0;
    t.sched_lock = 0;
    t.rec.prio = CONFIG_MAIN_THREAD_PRIORITY;
    // Ends a firmware that keeps rebooting. After run_main with a limit of 3 on a fresh power-on,
    // three starts are allowed and the fourth attempt returns -ELOOP.
    if (boots >= main_max_boots) return -ELOOP;
    cpu_enter();
    // The first start after power-on keeps the power-on cause; later ones take the pending cause.
    if (boots > 0) {
        reset_cause = pending_cause;
        pending_cause = RESET_SOFTWARE;
    }
    reset_for_boot();
    boots++;
    // Released before the entry call, so the firmware starts without holding the processor.
    cpu_exit();
    return main_entry();
}

void *main_thread(void *arg) {
    ThreadState &t = self();
    // Must be set before the firmware runs, as pending reboots are acted on only by the thread
    // with this mark.
    t.is_main = true;
    t.rec.name = "main";
    // The modelled stack: the board's size (scaled under sanitizers) just
    // below this frame. The host stack is larger, so native code that runs
    // past the firmware's own depth check still has room.
    char probe;
    uintptr_t top = reinterpret_cast<uintptr_t>(&probe) & ~uintptr_t(15);
    t.rec.stack_info.size = main_stack_size();
    // The stack grows downwards, so the modelled region ends at the aligned top and starts one
    // stack size below it.
    t.rec.stack_info.start = top - t.rec.stack_info.size;
    t.rec.stack_info.delta = 0;
    static_cast<MainArgs *>(arg)->result = main_run();
    t.is_main = false;
    return nullptr;
}

} // namespace

ThreadState &self() {
    thread_local ThreadState state;
    thread_local bool init = false;
    if (!init) {
        init = true;
        state.rec.sim = &state;
        state.rec.prio = CONFIG_MAIN_THREAD_PRIORITY;
        state.rec.name = "host";
        fill_stack_info(state.rec);
    }
    return state;
}

void cpu_enter() {
    ThreadState &t = self();
    // Only the outermost hold takes the mutex: two nested enters lock once, and the second exit
    // unlocks.
    if (t.depth++ == 0) cpu.lock();
}

void cpu_exit() {
    ThreadState &t = self();
    if (t.depth > 0 && --t.depth == 0) cpu.unlock();
}

void kernel_changed() {
    kcv.notify_all();
}

int64_t now_ticks() {
    // Rounds down to whole ticks, so a tick counts only once it has fully passed.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - boot_time).count() /
        kNsPerTick;
}

int64_t deadline_of(k_timeout_t timeout) {
    if (timeout.ticks == K_TICKS_FOREVER) return INT64_MAX;
    // Values below K_TICKS_FOREVER carry an absolute tick, which Z_TICK_ABS decodes; other values
    // count from now.
    if (timeout.ticks < K_TICKS_FOREVER) return Z_TICK_ABS(timeout.ticks);
    return now_ticks() + timeout.ticks;
}

bool reboot_pending_for_me() {
    return reboot_requested.load() && self().is_main;
}

Wake cpu_wait(int64_t deadline) {
    ThreadState &t = self();
    if (t.in_isr) return Wake::Timeout; // interrupt context never blocks
    if (reboot_pending_for_me()) return Wake::Reboot;
    // The caller must hold the processor. The wait gives it up completely however deep the nesting
    // is, and the old depth comes back afterwards.
    int saved = t.depth;
    t.depth = 0;
    {
        // Adopts the mutex that cpu_enter locked. The release below hands it back still locked,
        // where the destructor would otherwise unlock it.
        std::unique_lock<std::mutex> lk(cpu, std::adopt_lock);
        if (deadline == INT64_MAX)
            kcv.wait(lk);
        else
            kcv.wait_until(lk, time_of(deadline));
        lk.release();
    }
    t.depth = saved;
    if (reboot_pending_for_me()) return Wake::Reboot;
    // Notified only means that something changed, perhaps for another waiter, so callers have to
    // check their condition again in a loop.
    return now_ticks() >= deadline ? Wake::Timeout : Wake::Notified;
}

void irq_post(std::function<void()> handler) {
    CpuHold hold;
    // Without a running interrupt thread the handler is dropped, not kept for later.
    if (!isr_running) return;
    irq_queue.push_back(std::move(handler));
    isr_cv.notify_one();
}

void reboot_now() {
    ThreadState &t = self();
    // The mutex has to be free before the jump, because main_run enters the processor again from
    // depth 0 and would block on itself. Only the main thread may come here, as the jump target
    // lies on its stack.
    if (t.depth > 0) {
        t.depth = 0;
        cpu.unlock();
    }
    std::longjmp(main_env, 1);
}

void timers_reset() {
    while (timer_head) unlink_timer(timer_head);
}

void kernel_power_on() {
    CpuHold hold;
    boots = 0;
    reset_cause = RESET_POR;
    pending_cause = RESET_SOFTWARE;
    reset_for_boot();
    isr_stop = false;
    isr_running = true;
    // The new thread first waits for the processor, which is held until this function returns, so
    // it sees the finished setup.
    isr_thread = std::thread(isr_main);
}

void kernel_power_off() {
    {
        // This hold ends before the join below. The interrupt thread needs the processor to notice
        // the stop flag, and joining while holding it would deadlock.
        CpuHold hold;
        if (!isr_running) return;
        isr_stop = true;
        isr_running = false;
        isr_cv.notify_one();
        timers_reset();
        irq_queue.clear();
    }
    isr_thread.join();
}

uint32_t &current_reset_cause() {
    return reset_cause;
}

void timer_link(struct k_timer *timer) {
    link_timer(timer);
}
void timer_unlink(struct k_timer *timer) {
    unlink_timer(timer);
}

} // namespace sim::detail

using namespace sim::detail;

namespace sim {

int run_main(int (*entry)(void), int max_boots) {
    main_entry = entry;
    // The limit is relative to the boots so far, so a second run without a power-on gets its full
    // allowance.
    main_max_boots = boots + max_boots;
    MainArgs args{0};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Adds 1 MiB of host stack beyond the modelled size.
    pthread_attr_setstacksize(&attr, main_stack_size() + 1024 * 1024);
    pthread_t thread;
    int err = pthread_create(&thread, &attr, main_thread, &args);
    pthread_attr_destroy(&attr);
    if (err != 0) return -err;
    pthread_join(thread, nullptr);
    return args.result;
}

int boot_count() {
    return boots;
}
uint32_t next_reset_cause() {
    return pending_cause;
}
void set_next_reset_cause(uint32_t cause) {
    pending_cause = cause;
}
void press_reset() {
    // The reset pin: the processor restarts from the interrupt context, so the
    // main thread restarts at its next kernel call, as after sys_reboot.
    irq_post([] {
        pending_cause = RESET_PIN;
        // In interrupt context this does not return: it flags the reboot and jumps out of the
        // handler.
        sys_reboot(0);
    });
}
uint32_t main_stack_size() {
    return kBoardMainStackBytes * kMainStackScale;
}

} // namespace sim

/* ---- the RTOS API ---- */

extern "C" {

k_tid_t k_current_get(void) {
    return &self().rec;
}
int k_thread_priority_get(k_tid_t thread) {
    return thread->prio;
}
void k_thread_priority_set(k_tid_t thread, int prio) {
    thread->prio = prio;
}
int k_thread_name_set(k_tid_t thread, const char *name) {
    (thread ? thread : &self().rec)->name = name;
    return 0;
}
int k_thread_stack_space_get(const struct k_thread *, size_t *) {
    return -ENOSYS;
}

void k_sched_lock(void) {
    self().sched_lock++;
}
void k_sched_unlock(void) {
    ThreadState &t = self();
    if (t.sched_lock > 0) t.sched_lock--;
}

void k_yield(void) {
    // Several kernel calls check for a reboot like this, which is how one requested on another
    // thread reaches the main thread.
    if (reboot_pending_for_me()) reboot_now();
    std::this_thread::yield();
}

bool k_is_in_isr(void) {
    return self().in_isr;
}

unsigned int irq_lock(void) {
    ThreadState &t = self();
    // The key is the depth before locking. An outer lock returns 0 and an inner one 1; unlocking
    // with 1 keeps the mutex, and unlocking with 0 frees it.
    unsigned int key = static_cast<unsigned int>(t.depth);
    if (t.depth++ == 0) cpu.lock();
    return key;
}

void irq_unlock(unsigned int key) {
    ThreadState &t = self();
    int floor = t.in_isr ? 1 : 0; // a handler cannot give up its own context
    int depth = std::max(static_cast<int>(key), floor);
    // A key that would not lower the depth is ignored, so a repeated unlock does nothing.
    if (depth >= t.depth) return;
    t.depth = depth;
    if (depth == 0) cpu.unlock();
}

int64_t k_uptime_ticks(void) {
    if (reboot_pending_for_me()) reboot_now();
    return now_ticks();
}
int64_t sys_clock_tick_get(void) {
    return now_ticks();
}

uint64_t k_cycle_get_64(void) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // The rate is cut to cycles per microsecond first to keep the product small. At 150 MHz,
    // 1000000 ns gives 1000000 * 150 / 1000 = 150000 cycles.
    return static_cast<uint64_t>(ns.count()) * (CONFIG_SYS_CLOCK_HW_CYCLES_PER_SEC / 1000000) / 1000;
}
uint32_t k_cycle_get_32(void) {
    // Keeps the low 32 bits, so the value wraps; differences should be taken in unsigned 32-bit
    // arithmetic.
    return static_cast<uint32_t>(k_cycle_get_64());
}

int32_t k_sleep(k_timeout_t timeout) {
    if (self().in_isr) return 0;
    if (reboot_pending_for_me()) reboot_now();
    int64_t deadline = deadline_of(timeout);
    cpu_enter();
    // Loops because kernel_changed wakes sleepers for unrelated events too. A forever timeout
    // gives INT64_MAX, so that sleep ends only with a reboot.
    while (now_ticks() < deadline) {
        if (cpu_wait(deadline) == Wake::Reboot) reboot_now();
    }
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
    auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(usec);
    while (std::chrono::steady_clock::now() < end) {
        // Polled so that a reboot also gets through to firmware spinning here.
        if (reboot_pending_for_me()) reboot_now();
    }
}

void sys_reboot(int type) {
    (void)type; // warm and cold both restart the firmware; only power_on clears __noinit
    ThreadState &t = self();
    if (t.is_main) reboot_now();
    // Set before the wake-up, so a main thread blocked in cpu_wait finds the flag when it wakes.
    reboot_requested = true;
    kernel_changed();
    if (t.in_isr) std::longjmp(isr_env, 1);
    // Another thread: the processor is resetting under it; it never runs again.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

} // extern "C"
