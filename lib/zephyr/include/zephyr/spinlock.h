// Spinlocks. On this single-core board a spinlock is the interrupt lock.
#pragma once

#include <zephyr/irq.h>

struct k_spinlock {
    int unused;
};
typedef struct {
    unsigned int key;
} k_spinlock_key_t;

static inline k_spinlock_key_t k_spin_lock(struct k_spinlock *l) {
    (void)l;
    return k_spinlock_key_t{irq_lock()};
}
static inline void k_spin_unlock(struct k_spinlock *l, k_spinlock_key_t key) {
    (void)l;
    irq_unlock(key.key);
}
