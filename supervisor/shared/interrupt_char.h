// The interrupt character: console receivers compare each received byte with
// it and, on a match, make a KeyboardInterrupt pending instead of delivering it.
#ifndef ORRERY_SUPERVISOR_SHARED_INTERRUPT_CHAR_H
#define ORRERY_SUPERVISOR_SHARED_INTERRUPT_CHAR_H

#include <stdint.h>

// The character that interrupts, or -1 for none. Read from interrupt context.
extern volatile int32_t kel_interrupt_char;

// Sets the interrupt character (-1 disables).
void kel_hal_set_interrupt_char(int c);
// True while an exception is pending for the interpreter.
bool kel_hal_is_interrupted(void);
// Called by a receiver for each byte: true when it was the interrupt
// character, in which case the KeyboardInterrupt is now pending and the byte
// must be dropped (together with the input queued before it).
bool kel_hal_check_interrupt_char(uint8_t byte);

#endif // ORRERY_SUPERVISOR_SHARED_INTERRUPT_CHAR_H
