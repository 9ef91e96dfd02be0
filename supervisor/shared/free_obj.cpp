// orrery_free_obj: gives an object back to whichever allocator holds it.
#include "supervisor/shared/free_obj.h"

#include "py/gc.h"
#include "supervisor/shared/port_heap.h"

void orrery_free_obj(kel_obj_t obj) {
    if (obj == kel_const_none || !KEL_OBJ_IS_OBJ(obj)) {
        return;
    }
    void *ptr = KEL_OBJ_TO_PTR<void>(obj);
    if (gc_alloc_possible() && gc_ptr_on_heap(ptr)) {
        gc_free(ptr);
    } else {
        port_free(ptr);
    }
}
