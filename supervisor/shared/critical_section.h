// The nested critical section that guards state shared with interrupt
// context (background queue, tick count): scheduler locked when entered from
// a thread, interrupts locked. Implemented by the board layer.
#ifndef ORRERY_SUPERVISOR_SHARED_CRITICAL_SECTION_H
#define ORRERY_SUPERVISOR_SHARED_CRITICAL_SECTION_H

// Enters the section; nests.
void common_hal_mcu_disable_interrupts(void);
// Leaves one level. Leaving more often than entering resets into safe mode
// SAFE_MODE_INTERRUPT_ERROR.
void common_hal_mcu_enable_interrupts(void);

#endif // ORRERY_SUPERVISOR_SHARED_CRITICAL_SECTION_H
