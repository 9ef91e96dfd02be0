// supervisor.status_bar: switches the status line on the serial console and
// on the display terminal.
#include "py/exception.h"
#include "py/runtime.h"
#include "supervisor/shared/status_bar.h"

namespace {

// Serves reads and writes of the two switches through one attribute handler. An empty dest[0] asks
// for a value, which comes straight from the shared state, while the sentinel with a value in
// dest[1] is a store and goes through the setter functions. Other names, and deletions, leave dest
// untouched.
void status_bar_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    (void)self_in;
    if (attr != KEL_QSTR_console && attr != KEL_QSTR_display) {
        return;
    }
    if (dest[0] == KEL_OBJ_NULL) {
        bool on = attr == KEL_QSTR_console ? supervisor_status_bar_state.console
                                           : supervisor_status_bar_state.display;
        dest[0] = KEL_OBJ_NEW_BOOL(on);
        return;
    }
    if (dest[0] == KEL_OBJ_SENTINEL && dest[1] != KEL_OBJ_NULL) {
        bool on = kel_obj_is_true(dest[1]);
        if (attr == KEL_QSTR_console) {
            shared_module_supervisor_status_bar_set_console(on);
        } else {
            shared_module_supervisor_status_bar_set_display(on);
        }
        // Clearing dest[0] tells the runtime that the store was handled.
        dest[0] = KEL_OBJ_NULL;
    }
}

} // namespace

KEL_DEFINE_CONST_OBJ_TYPE(
    supervisor_status_bar_type, KEL_QSTR_StatusBar, KEL_TYPE_FLAG_NONE, attr, status_bar_attr);

extern const kel_obj_base_t supervisor_status_bar_obj;
const kel_obj_base_t supervisor_status_bar_obj = {&supervisor_status_bar_type};
