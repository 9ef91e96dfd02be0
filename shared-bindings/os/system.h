// os.uname and os.urandom, for the os module's table.
#pragma once

#include "py/objfun.h"

KEL_DECLARE_CONST_FUN_OBJ_0(os_uname_obj);
KEL_DECLARE_CONST_FUN_OBJ_1(os_urandom_obj);
