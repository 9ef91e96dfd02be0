// Machine-stack depth guard: records the stack top and usable depth and turns
// deep recursion into RuntimeError while a margin remains for the handler.
#ifndef KEL_PY_STACKCTRL_H
#define KEL_PY_STACKCTRL_H

#include <stddef.h>

// Takes the caller's stack position as the top and leaves the limit unchanged.
void kel_stack_ctrl_init(void);
void kel_stack_set_top(void *top);
// Bytes of machine stack below the top that code may use.
void kel_stack_set_limit(size_t limit);
// Bytes in use between the recorded top and the caller's position.
size_t kel_stack_usage(void);
// Raises RuntimeError (maximum recursion depth) when the usage reaches the limit.
void kel_cstack_check(void);

#endif // KEL_PY_STACKCTRL_H
