// The interrupt character and the pending-exception test used by sleeping
// and waiting code.
#include "supervisor/shared/interrupt_char.h"

#include "py/scheduler.h"
#include "supervisor/port.h"

volatile int32_t kel_interrupt_char = -1;

void kel_hal_set_interrupt_char(int c) {
    kel_interrupt_char = c;
}

bool kel_hal_is_interrupted(void) {
    return kel_sched_exception_pending();
}

bool kel_hal_check_interrupt_char(uint8_t byte) {
    if (kel_interrupt_char < 0 || byte != static_cast<uint32_t>(kel_interrupt_char)) {
        return false;
    }
    kel_sched_keyboard_interrupt();
    port_wake_main_task();
    return true;
}
