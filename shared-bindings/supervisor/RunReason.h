// supervisor.RunReason: why the current program run started.
#pragma once

#include "py/obj.h"

extern const kel_obj_type_t supervisor_run_reason_type;
// The member whose value is reason, or None.
kel_obj_t supervisor_run_reason_member(int reason);
