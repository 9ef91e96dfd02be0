// The common error for an operation on a deinitialised object.
#include "shared-bindings/util/deinit.h"

#include "py/exception.h"

void raise_deinited_error(void) {
    kel_raise_ValueError(
        KEL_ERROR_TEXT("Object has been deinitialized and can no longer be used. Create a new object."));
}
