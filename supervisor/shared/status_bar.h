// The status line: the supervisor's status text and the version in the
// terminal's title, written to the serial console and the display terminal.
#ifndef ORRERY_SUPERVISOR_SHARED_STATUS_BAR_H
#define ORRERY_SUPERVISOR_SHARED_STATUS_BAR_H

#include "py/obj.h"

// What supervisor.status_bar (type StatusBar, in the supervisor module)
// controls. One instance.
typedef struct {
    bool console; // show the line on the serial console
    bool display; // show the line on the display terminal
    bool updated; // a line was written since start-up
} supervisor_status_bar_state_t;

extern supervisor_status_bar_state_t supervisor_status_bar_state;

void supervisor_status_bar_init(void);
// Writes the line now (when suspended, asks for a forced update later).
void supervisor_status_bar_update(void);
// Queues an update on the main thread; force makes it happen even when
// nothing asked for one. Any context.
void supervisor_status_bar_request_update(bool force);
// While suspended (boot output capture, raw prompt) no title is written.
void supervisor_status_bar_suspend(void);
void supervisor_status_bar_resume(void);
// Writes an empty title unless suspended.
void supervisor_status_bar_clear(void);

// The properties of supervisor.status_bar.
void shared_module_supervisor_status_bar_set_console(bool enabled);
void shared_module_supervisor_status_bar_set_display(bool enabled);

// The status text (the running file, "REPL", the last error, or the done
// notice), written through the console output path. The main loop supplies it.
void supervisor_execution_status(void);
// Clears the display terminal's status area (the display console supplies it).
void supervisor_terminal_clear_status_area(void);

#endif // ORRERY_SUPERVISOR_SHARED_STATUS_BAR_H
