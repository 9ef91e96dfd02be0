// Interrupt locking: the processor's interrupt mask.
#pragma once

extern "C" {
// Blocks interrupt handlers from running until the matching irq_unlock.
// Nests: the key records the previous state and irq_unlock(key) restores it.
unsigned int irq_lock(void);
void irq_unlock(unsigned int key);
}
