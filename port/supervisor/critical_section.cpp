// The nested critical section of the board: the first entry locks the
// scheduler (from a thread) and the RTOS interrupt lock; the last exit undoes
// both. An exit without an entry is an internal fault.
#include "supervisor/shared/critical_section.h"

#include <zephyr/kernel.h>

#include "supervisor/shared/safe_mode.h"

namespace {

uint32_t nesting = 0;
unsigned int irq_key = 0;
bool locked_scheduler = false;

} // namespace

void common_hal_mcu_disable_interrupts(void) {
    if (nesting == 0) {
        locked_scheduler = !k_is_in_isr();
        if (locked_scheduler) {
            k_sched_lock();
        }
        irq_key = irq_lock();
    }
    nesting++;
}

void common_hal_mcu_enable_interrupts(void) {
    if (nesting == 0) {
        reset_into_safe_mode(SAFE_MODE_INTERRUPT_ERROR);
    }
    nesting--;
    if (nesting == 0) {
        irq_unlock(irq_key);
        if (locked_scheduler) {
            k_sched_unlock();
        }
    }
}
