// supervisor.RunReason: a read-only enumeration whose members print as
// "supervisor.RunReason.NAME".
#include "shared-bindings/supervisor/RunReason.h"

#include "py/map.h"
#include "py/print.h"
#include "supervisor/shared/reload.h"

namespace {

// A member: its value and name.
struct run_reason_member_t {
    // The base comes first so that a pointer to a member can be used as a Python object, which the
    // lookup below relies on.
    kel_obj_base_t base;
    uint16_t value;
    uint16_t name;
};

void run_reason_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    (void)kind;
    const run_reason_member_t *self = KEL_OBJ_TO_PTR<const run_reason_member_t>(self_in);
    // The casts widen the 16-bit name to the full qstr type that %q reads from the variable
    // arguments.
    kel_printf(print, "%q.%q.%q", (qstr)KEL_QSTR_supervisor, (qstr)KEL_QSTR_RunReason, (qstr)self->name);
}

// The table below refers to these entries by index, so a new or moved member has to be changed in
// both places.
const run_reason_member_t members[] = {
    {{&supervisor_run_reason_type}, RUN_REASON_STARTUP, KEL_QSTR_STARTUP},
    {{&supervisor_run_reason_type}, RUN_REASON_AUTO_RELOAD, KEL_QSTR_AUTO_RELOAD},
    {{&supervisor_run_reason_type}, RUN_REASON_SUPERVISOR_RELOAD, KEL_QSTR_SUPERVISOR_RELOAD},
    {{&supervisor_run_reason_type}, RUN_REASON_REPL_RELOAD, KEL_QSTR_REPL_RELOAD},
};

const kel_rom_map_elem_t run_reason_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_STARTUP), KEL_ROM_PTR(&members[0])},
    {KEL_ROM_QSTR(KEL_QSTR_AUTO_RELOAD), KEL_ROM_PTR(&members[1])},
    {KEL_ROM_QSTR(KEL_QSTR_SUPERVISOR_RELOAD), KEL_ROM_PTR(&members[2])},
    {KEL_ROM_QSTR(KEL_QSTR_REPL_RELOAD), KEL_ROM_PTR(&members[3])},
};

} // namespace

KEL_DEFINE_CONST_DICT(supervisor_run_reason_locals_dict, run_reason_locals_table);

KEL_DEFINE_CONST_OBJ_TYPE(supervisor_run_reason_type, KEL_QSTR_RunReason, KEL_TYPE_FLAG_NONE, print,
    run_reason_print, locals_dict, &supervisor_run_reason_locals_dict);

// Returns a pointer into the static array, so equal reasons give the same object and nothing is
// allocated. The loop variable has to stay a reference: the address of a copy would dangle.
kel_obj_t supervisor_run_reason_member(int reason) {
    for (const run_reason_member_t &m : members) {
        if (m.value == reason) {
            return KEL_OBJ_FROM_PTR(&m);
        }
    }
    return kel_const_none;
}
