// Character classes of the ASCII range (codes 128 and above belong to no
// class) used for classification, case conversion and parsing of text.
#ifndef KEL_PY_UNICODE_H
#define KEL_PY_UNICODE_H

#include <stdint.h>

typedef uint32_t unichar;

bool unichar_isspace(unichar c);
bool unichar_isalpha(unichar c);
bool unichar_isprint(unichar c);
bool unichar_isdigit(unichar c);
bool unichar_isxdigit(unichar c);
bool unichar_isident(unichar c); // alpha, digit or '_'
bool unichar_isupper(unichar c);
bool unichar_islower(unichar c);
unichar unichar_tolower(unichar c);
unichar unichar_toupper(unichar c);
// The value of a hex digit (the caller has checked unichar_isxdigit).
uint8_t unichar_xdigit_value(unichar c);

#endif // KEL_PY_UNICODE_H
