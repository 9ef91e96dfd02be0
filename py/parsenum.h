// Number parsing: integer text in bases 2..36 and decimal float/complex text.
// With a lexer given, a ValueError becomes a SyntaxError at the lexer's position.
#pragma once

#include <stddef.h>

#include "py/lexer.h"
#include "py/obj.h"

// Skips a base prefix (0x, 0o, 0b) allowed by *base and settles *base (0 becomes
// 10, or the internal base 1 for text like "00"). Returns the bytes consumed.
size_t kel_parse_num_base(const char *str, size_t len, int *base);

kel_obj_t kel_parse_num_integer(const char *str, size_t len, int base, kel_lexer_t *lex);

// A float, or with an imaginary suffix (allow_imag) or force_complex a complex.
kel_obj_t kel_parse_num_decimal(
    const char *str, size_t len, bool allow_imag, bool force_complex, kel_lexer_t *lex);

// Parses the unsigned decimal number at str; returns the position after it, or
// null when an exponent marker has no digits.
const char *kel_parse_float_internal(const char *str, size_t len, float *result);

// x * 10^e in single precision.
float kel_decimal_exp(int e, float x);
