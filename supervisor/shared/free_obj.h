// Freeing an object that may live on the collected heap or outside it (for
// records moved out of the heap so that they survive a VM run).
#ifndef ORRERY_SUPERVISOR_SHARED_FREE_OBJ_H
#define ORRERY_SUPERVISOR_SHARED_FREE_OBJ_H

#include "py/obj.h"

// Nothing for None; gc_free when the collector is usable and the object is on
// its heap; port_free otherwise.
void orrery_free_obj(kel_obj_t obj);

#endif // ORRERY_SUPERVISOR_SHARED_FREE_OBJ_H
