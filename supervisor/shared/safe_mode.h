// Safe mode: the reasons, the start-up decision (a request carried in the
// saved word, or a reset during the window after power-up), the restart into
// safe mode and the explanation texts.
#ifndef ORRERY_SUPERVISOR_SHARED_SAFE_MODE_H
#define ORRERY_SUPERVISOR_SHARED_SAFE_MODE_H

#include "py/port_hooks.h" // safe_mode_t, reset_into_safe_mode, port_fatal_error

// The saved word while no safe mode is requested; a request puts the reason
// in bits 15-8 (0xAD0011AF: SAFE_MODE_USER at the next start).
constexpr unsigned SAFE_MODE_SAVED_WORD_MARKER = 0xAD0000AF;
constexpr unsigned SAFE_MODE_SAVED_WORD_MASK = 0xFF0000FF;

safe_mode_t get_safe_mode(void);
void set_safe_mode(safe_mode_t reason);

// The start-up decision (called once when no other safe mode is set): a
// request in the saved word wins; otherwise, unless the board restarted from
// a brownout, the watchdog or the debugger, the safe-mode window runs (the
// status LED blinks yellow) and a reset during it means SAFE_MODE_USER.
safe_mode_t wait_for_safe_mode_reset(void);
// Asks for the given safe mode at the next start (through the saved word).
void safe_mode_on_next_reset(safe_mode_t reason);
// reset_into_safe_mode (py/port_hooks.h) restarts the board into safe mode;
// when already in a real safe mode it reports on the log console and idles
// forever instead of looping.
// Writes the explanation of a reason to the console (nothing for none).
void print_safe_mode_message(safe_mode_t reason);

// Called first by reset_into_safe_mode when set; a test points it at a
// function that leaves by longjmp. If it returns, the restart goes on.
typedef void (*safe_mode_reset_hook_t)(safe_mode_t reason);
extern safe_mode_reset_hook_t safe_mode_reset_hook;

#endif // ORRERY_SUPERVISOR_SHARED_SAFE_MODE_H
