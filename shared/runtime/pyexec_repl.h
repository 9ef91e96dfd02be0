// The two interactive prompts: the friendly one for people (line editing,
// history, completion, paste mode) and the raw one for host tools (no echo,
// framed output, flow-controlled raw paste).
#pragma once

typedef enum {
    PYEXEC_MODE_FRIENDLY_REPL = 0,
    PYEXEC_MODE_RAW_REPL = 1,
} pyexec_mode_kind_t;

// Which prompt the supervisor starts next; the prompts switch it.
extern pyexec_mode_kind_t pyexec_mode_kind;

// Each returns an exit code: 0 after switching to the other prompt,
// RESULT_SYSTEM_EXIT after Ctrl-D on an empty line, or the result code of a
// statement that has RESULT_SYSTEM_EXIT or RESULT_RELOAD set.
int pyexec_friendly_repl(void);
int pyexec_raw_repl(void);
