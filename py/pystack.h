// The frame stack: a separate region from which running bytecode functions take
// their state in last-in-first-out order. A jump releases frames wholesale by
// restoring the top saved in its handler point.
#ifndef KEL_PY_PYSTACK_H
#define KEL_PY_PYSTACK_H

#include <stddef.h>

#define KEL_PYSTACK_ALIGN (8)

void kel_pystack_init(void *start, void *end);
// Takes n bytes (rounded up to a multiple of 8); raises RuntimeError
// "pystack exhausted" when they do not fit.
void *kel_pystack_alloc(size_t n_bytes);
// Sets the top back to ptr, which must lie within the used part.
void kel_pystack_free(void *ptr);
// Bytes in use.
size_t kel_pystack_usage(void);
// Bytes in the whole region.
size_t kel_pystack_limit(void);

#endif // KEL_PY_PYSTACK_H
