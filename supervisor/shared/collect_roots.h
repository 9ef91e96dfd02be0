// The supervisor's collection roots: heap pointers that the board's services
// keep outside the interpreter state (the collector's root hook).
#ifndef ORRERY_SUPERVISOR_SHARED_COLLECT_ROOTS_H
#define ORRERY_SUPERVISOR_SHARED_COLLECT_ROOTS_H

// Marks the pending background callbacks' data and the USB HID objects.
void supervisor_collect_roots(void);

#endif // ORRERY_SUPERVISOR_SHARED_COLLECT_ROOTS_H
