// What the friendly prompt needs to know about typed text: whether a
// statement needs another line, and completions of a dotted name.
#pragma once

#include <stddef.h>

#include "py/print.h"

// Whether the statement in text needs another line: an open bracket or triple
// quote, a trailing backslash, or a compound statement not yet ended by an
// empty line.
bool kel_repl_continue_with_input(const char *text);

// Completes the name before the end of text[0, len). Returns the number of
// completion bytes (stored at *completion; 0 for none), or -1 after printing
// the candidates through print.
int kel_repl_autocomplete(const char *text, size_t len, const kel_print_t *print, const char **completion);
