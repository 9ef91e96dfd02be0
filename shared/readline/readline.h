// The line editor of the friendly prompt: cursor movement, history of the
// last eight lines, automatic indentation and tab completion over a growable
// text buffer that may already hold earlier lines of the same statement.
#pragma once

#include "py/vstr.h"

// Results of readline_process_char besides 1-5 (a control key on an empty
// line; Ctrl-C, 3, at any time).
enum : int {
    READLINE_CONTINUE = -1,
    READLINE_LINE_DONE = 0,
};

// Clears the history; called at the start of every VM run.
void readline_init0(void);
// Edits one line appended to `line`, printing `prompt` first; returns the
// first result of readline_process_char that is not READLINE_CONTINUE.
int readline(vstr_t *line, const char *prompt);
void readline_init(vstr_t *line, const char *prompt);
int readline_process_char(int c);
// Stores a copy of text as the newest entry (not empty ones, nor a repeat of
// the newest); nothing happens when the heap has no room.
void readline_push_history(const char *text);
