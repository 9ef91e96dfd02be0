// Deferred work that always runs on the main thread: a queue of caller-owned
// records, filled from any context (interrupt handlers included) in constant
// time without allocation, and run at the interpreter's safe points, while
// sleeping and while the supervisor waits.
#ifndef ORRERY_SUPERVISOR_SHARED_BACKGROUND_CALLBACK_H
#define ORRERY_SUPERVISOR_SHARED_BACKGROUND_CALLBACK_H

// background_callback_run_all is declared with the core's hooks.
#include "py/port_hooks.h"

typedef void (*background_callback_fun)(void *data);

// Invariant: a record is queued exactly when it has a prev link or is the
// queue's head; next and prev are cleared when it leaves the queue.
typedef struct background_callback {
    background_callback_fun fun;
    void *data;
    struct background_callback *next;
    struct background_callback *prev;
} background_callback_t;

// Sets the record's function and data and queues it (unless already queued).
void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data);
// Queues the record unless it is already queued, and wakes the main thread.
void background_callback_add_core(background_callback_t *cb);
// background_callback_run_all() runs everything queued so far, each record
// once. Records queued meanwhile (also a record queueing itself) wait for the
// next call. A callback that calls it again does not re-run the queue.
// End of a VM run: drops queued records that are on the collected heap or
// whose data is, keeping the others in order.
void background_callback_reset(void);
// Start-up: an empty queue (records of an earlier start are forgotten).
void background_callback_init(void);
// Marks the data pointers of queued records (collection roots).
void background_callback_gc_collect(void);
// True while something is queued.
bool background_callback_pending(void);

#endif // ORRERY_SUPERVISOR_SHARED_BACKGROUND_CALLBACK_H
