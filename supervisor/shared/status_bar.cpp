// The status line in the terminal title: "\x1b]0;", the snake, the status
// text, " | ", the version and "\x1b\\", written on the main thread.
#include "supervisor/shared/status_bar.h"

#include "py/builtin.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/serial.h"

// Draws the status line as a terminal title sequence and puts the drawing off while suspended. A
// direct update writes at once; a request queues a background callback, which draws only if a
// forced request is pending and the line is not suspended. An update made during suspension
// becomes a forced request, whose flag stays set until resume queues the callback again. The
// setters erase the old line before changing a switch, then redraw.
supervisor_status_bar_state_t supervisor_status_bar_state = {true, true, false};

namespace {

volatile bool _suspended = false;
volatile bool _forced_dirty = false;
background_callback_t status_bar_background_cb;

void status_bar_background(void *data) {
    (void)data;
    if (_suspended || !_forced_dirty) {
        return;
    }
    supervisor_status_bar_update();
}

} // namespace

__attribute__((weak)) void supervisor_execution_status(void) {}
__attribute__((weak)) void supervisor_terminal_clear_status_area(void) {}

void supervisor_status_bar_init(void) {
    status_bar_background_cb.fun = status_bar_background;
    status_bar_background_cb.data = nullptr;
    supervisor_status_bar_state.console = true;
    supervisor_status_bar_state.display = true;
    supervisor_status_bar_state.updated = false;
}

void supervisor_status_bar_update(void) {
    if (_suspended) {
        supervisor_status_bar_request_update(true);
        return;
    }
    // Cleared before writing, so a forced request that arrives while the line is being written
    // sets it again and gets its own redraw.
    _forced_dirty = false;
    supervisor_status_bar_state_t *bar = &supervisor_status_bar_state;
    bar->updated = true;
    // The previous settings are kept and put back at the end, since a caller may already have
    // muted an output. The flags also cover the text that supervisor_execution_status writes in
    // between.
    bool console_was = serial_console_write_disable(!(bar->console && serial_connected()));
    bool display_was = serial_display_write_disable(!bar->display);
    serial_write("\x1b]0;");
    serial_write("\xf0\x9f\x90\x8d");
    supervisor_execution_status();
    serial_write(" | ");
    serial_write(ORRERY_FIRMWARE_VERSION);
    serial_write("\x1b\\");
    serial_console_write_disable(console_was);
    serial_display_write_disable(display_was);
}

void supervisor_status_bar_request_update(bool force) {
    if (force) {
        _forced_dirty = true;
    }
    background_callback_add(&status_bar_background_cb, status_bar_background, nullptr);
}

void supervisor_status_bar_suspend(void) {
    _suspended = true;
}

void supervisor_status_bar_resume(void) {
    _suspended = false;
    background_callback_add(&status_bar_background_cb, status_bar_background, nullptr);
}

void supervisor_status_bar_clear(void) {
    if (!_suspended) {
        serial_write("\x1b]0;\x1b\\");
    }
}

void shared_module_supervisor_status_bar_set_console(bool enabled) {
    supervisor_status_bar_state_t *self = &supervisor_status_bar_state;
    if (self->console == enabled) {
        return;
    }
    // Erasing must come before the switch changes and the redraw; if nothing was drawn yet, there
    // is nothing to erase.
    if (self->updated) {
        // Clear the line on the console only.
        bool display_was = serial_display_write_disable(true);
        supervisor_status_bar_clear();
        serial_display_write_disable(display_was);
    }
    self->console = enabled;
    supervisor_status_bar_update();
}

void shared_module_supervisor_status_bar_set_display(bool enabled) {
    supervisor_status_bar_state_t *self = &supervisor_status_bar_state;
    if (self->display == enabled) {
        return;
    }
    if (self->updated) {
        supervisor_terminal_clear_status_area();
    }
    self->display = enabled;
    supervisor_status_bar_update();
}
