// Float-to-text formatter for single-precision values: the e, f and g layouts
// and the repr mode, which prints the fewest digits that read back as the same
// stored float.
#ifndef KEL_PY_FORMATFLOAT_H
#define KEL_PY_FORMATFLOAT_H

#include <stddef.h>

// Precision value that selects repr mode: up to 9 significant digits, exponent
// form only from exponent 16.
#define KEL_FLOAT_REPR_PREC (99)

// Smallest and usual buffer sizes for kel_format_float.
#define KEL_FORMAT_FLOAT_MIN_BUF (19)
#define KEL_FORMAT_FLOAT_BUF (33)

// Writes x into buf (NUL-terminated) with format fmt ('e', 'E', 'f', 'F', 'g',
// 'G', or 'r' for repr mode), precision prec (negative: 6; KEL_FLOAT_REPR_PREC:
// repr mode with any format) and sign
// ('+' or ' ' for non-negative values, 0 for none). buf_size must exceed 18.
// Returns the number of characters written (excluding the NUL).
int kel_format_float(char *buf, size_t buf_size, char fmt, int prec, float x, char sign);

#endif // KEL_PY_FORMATFLOAT_H
