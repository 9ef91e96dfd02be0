// The internal-fault check of the firmware: KEL_ASSERT(cond) stops the board
// through the port's fatal-error path when cond is false. It is always
// compiled in (tests, sanitizer and stress builds, and the board alike); the
// message is one constant text naming the place and the condition, so a
// failing check costs no formatting. Faults are interpreter bugs, never
// Python errors: those are raised as exceptions.
#ifndef KEL_PY_FAULT_H
#define KEL_PY_FAULT_H

#include "py/port_hooks.h"

#define KEL_FAULT_STR2(x) #x
#define KEL_FAULT_STR(x) KEL_FAULT_STR2(x)

// A text can ride along in the condition: KEL_ASSERT(n > 0 && "needs items"),
// and an unreachable place is KEL_ASSERT(!"what went wrong").
#define KEL_ASSERT(cond)           \
    (__builtin_expect(!!(cond), 1) \
            ? (void)0              \
            : port_fatal_error(__FILE__ ":" KEL_FAULT_STR(__LINE__) ": internal fault: " #cond))

#endif // KEL_PY_FAULT_H
