// The common error for an operation on a deinitialised object.
#pragma once

#include "py/misc.h"

NORETURN void raise_deinited_error(void);
