// digitalio.DigitalInOut: argument checks, the direction rules of its
// properties, and the pin protocol other modules use.
#include "shared-bindings/digitalio/DigitalInOut.h"

#include "py/argcheck.h"
#include "py/exception.h"
#include "py/gc.h"
#include "py/map.h"
#include "py/objfun.h"
#include "py/port_hooks.h"
#include "py/runtime.h"
#include "shared-bindings/util/deinit.h"

namespace {

// Exposes one digital pin to scripts: the functions unpack arguments, check the object's state and
// pass the work to the common_hal_digitalio_digitalinout_* layer. Apart from deinit and exit,
// script calls on an existing object go through live first, so a released object raises before its
// state is used. Properties tied to one direction then pass require_direction, while direction
// changes pass switch_to_input or switch_to_output, which turn a refusal by the layer into an
// exception. The constant tables bind the functions to names, and digitalinout_protocol_from_pin
// builds the same object for other modules.
digitalio_digitalinout_obj_t *live(kel_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = KEL_OBJ_TO_PTR<digitalio_digitalinout_obj_t>(self_in);
    if (common_hal_digitalio_digitalinout_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

// Pull.UP, Pull.DOWN or None; TypeError naming pull otherwise.
digitalio_pull_t pull_of(kel_obj_t obj) {
    // None is handled first because it is not a Pull member and would fail the type test below.
    if (obj == kel_const_none) {
        return PULL_NONE;
    }
    if (!orrery_enum_is(&digitalio_pull_type, obj)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("%q must be of type %q or %q, not %q"), (qstr)KEL_QSTR_pull,
            (qstr)KEL_QSTR_Pull, (qstr)KEL_QSTR_None, kel_obj_get_type_qstr(obj));
    }
    // The cast relies on the type test above; value is 1 for Pull.UP and 2 for Pull.DOWN, matching
    // digitalio_pull_t.
    return (digitalio_pull_t)KEL_OBJ_TO_PTR<const orrery_enum_obj_t>(obj)->value;
}

// Yields push-pull for anything other than DriveMode.OPEN_DRAIN. dio_switch_to_output depends on
// this: an omitted drive_mode arrives as KEL_OBJ_NULL and has to come out as push-pull.
digitalio_drive_mode_t drive_mode_of(kel_obj_t obj) {
    // The type test comes first so that && keeps the cast and the read of value away from objects
    // that are not a DriveMode.
    bool open_drain = orrery_enum_is(&digitalio_drive_mode_type, obj) &&
        KEL_OBJ_TO_PTR<const orrery_enum_obj_t>(obj)->value == DRIVE_MODE_OPEN_DRAIN;
    return open_drain ? DRIVE_MODE_OPEN_DRAIN : DRIVE_MODE_PUSH_PULL;
}

// Shared by the method, the direction setter and the pull setter, so a refused configuration
// raises the same error naming pull in each case.
void switch_to_input(digitalio_digitalinout_obj_t *self, digitalio_pull_t pull) {
    if (!common_hal_digitalio_digitalinout_switch_to_input(self, pull)) {
        kel_arg_error_invalid(KEL_QSTR_pull);
    }
}

// Output counterpart, shared by dio_switch_to_output and the direction setter; a refusal is
// reported against the pin, not against an argument.
void switch_to_output(digitalio_digitalinout_obj_t *self, bool value, digitalio_drive_mode_t drive_mode) {
    if (!common_hal_digitalio_digitalinout_switch_to_output(self, value, drive_mode)) {
        kel_arg_error_invalid(KEL_QSTR_Pin);
    }
}

// Guards what makes sense in one direction only: writing value and using drive_mode need an
// output, pull needs an input. Reading value is not guarded, so it is allowed in both directions.
void require_direction(const digitalio_digitalinout_obj_t *self, digitalio_direction_t direction) {
    if (common_hal_digitalio_digitalinout_get_direction(self) != direction) {
        // The message names the direction that was needed, so touching pull on an output reports
        // "Not an input".
        if (direction == DIRECTION_OUTPUT) {
            kel_raise_AttributeError(KEL_ERROR_TEXT("Not an output"));
        }
        kel_raise_AttributeError(KEL_ERROR_TEXT("Not an input"));
    }
}

// Checks the argument count and the pin before allocating, so a wrong or busy pin raises without
// an object being made. Exactly one positional argument is accepted.
kel_obj_t dio_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    kel_arg_check_num_sig(n_args, n_kw, kel_obj_fun_make_sig(1, 1, false));
    const mcu_pin_obj_t *pin = validate_obj_is_free_pin(args[0], KEL_QSTR_pin);
    digitalio_digitalinout_obj_t *self = kel_obj_malloc(digitalio_digitalinout_obj_t, type);
    common_hal_digitalio_digitalinout_construct(self, pin);
    return KEL_OBJ_FROM_PTR(self);
}

// Skips live, so a second deinit, or leaving a with block after an explicit deinit, does not raise
// the deinited error here.
kel_obj_t dio_deinit(kel_obj_t self_in) {
    common_hal_digitalio_digitalinout_deinit(KEL_OBJ_TO_PTR<digitalio_digitalinout_obj_t>(self_in));
    return kel_const_none;
}

// Returns the same object, so the name bound by a with statement is this DigitalInOut; a released
// one is rejected on entry.
kel_obj_t dio_enter(kel_obj_t self_in) {
    live(self_in);
    return self_in;
}

// The arguments are self and the three exception details of the with protocol, which go unused;
// returning None lets an exception from the block carry on.
kel_obj_t dio_exit(size_t n_args, const kel_obj_t *args) {
    (void)n_args;
    return dio_deinit(args[0]);
}

kel_obj_t dio_switch_to_output(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    enum { ARG_value, ARG_drive_mode };
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_value, KEL_ARG_BOOL, {.u_bool = false}},
        {KEL_QSTR_drive_mode, KEL_ARG_OBJ, {.u_obj = KEL_OBJ_NULL}},
    };
    // Checked before parsing, so a released object is reported ahead of any argument error.
    digitalio_digitalinout_obj_t *self = live(args[0]);
    kel_arg_val_t vals[2];
    // args[0] is self, so parsing starts one place later with one argument fewer:
    // switch_to_output(True) arrives with n_args 2 and parses 1.
    kel_arg_parse_all(n_args - 1, args + 1, kw_args, 2, allowed, vals);
    switch_to_output(self, vals[ARG_value].u_bool, drive_mode_of(vals[ARG_drive_mode].u_obj));
    return kel_const_none;
}

// Same steps as dio_switch_to_output; without an argument pull stays None, which pull_of turns
// into PULL_NONE.
kel_obj_t dio_switch_to_input(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    enum { ARG_pull };
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_pull, KEL_ARG_OBJ, {.u_obj = kel_const_none}},
    };
    digitalio_digitalinout_obj_t *self = live(args[0]);
    kel_arg_val_t vals[1];
    kel_arg_parse_all(n_args - 1, args + 1, kw_args, 1, allowed, vals);
    switch_to_input(self, pull_of(vals[ARG_pull].u_obj));
    return kel_const_none;
}

// Maps the layer's number to its Direction object by the same lookup that dio_set_direction
// compares against, so a value read here can be assigned back.
kel_obj_t dio_get_direction(kel_obj_t self_in) {
    return orrery_enum_find(
        &digitalio_direction_type, common_hal_digitalio_digitalinout_get_direction(live(self_in)));
}

// Compares by object identity with the two Direction members, so a plain 0 or 1 is refused.
// Assigning a direction does not carry settings over: INPUT asks for no pull, and OUTPUT asks for
// a low level and push-pull.
kel_obj_t dio_set_direction(kel_obj_t self_in, kel_obj_t value) {
    digitalio_digitalinout_obj_t *self = live(self_in);
    if (value == orrery_enum_find(&digitalio_direction_type, DIRECTION_INPUT)) {
        switch_to_input(self, PULL_NONE);
    } else if (value == orrery_enum_find(&digitalio_direction_type, DIRECTION_OUTPUT)) {
        switch_to_output(self, false, DRIVE_MODE_PUSH_PULL);
    } else {
        kel_arg_error_invalid(KEL_QSTR_direction);
    }
    return kel_const_none;
}

kel_obj_t dio_get_value(kel_obj_t self_in) {
    return KEL_OBJ_NEW_BOOL(common_hal_digitalio_digitalinout_get_value(live(self_in)));
}

// The new value is reduced to its truth value, so 0 and None write false and 5 writes true. The
// direction test comes first, so an input raises before anything is written.
kel_obj_t dio_set_value(kel_obj_t self_in, kel_obj_t value) {
    digitalio_digitalinout_obj_t *self = live(self_in);
    require_direction(self, DIRECTION_OUTPUT);
    common_hal_digitalio_digitalinout_set_value(self, kel_obj_is_true(value));
    return kel_const_none;
}

kel_obj_t dio_get_drive_mode(kel_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = live(self_in);
    require_direction(self, DIRECTION_OUTPUT);
    return orrery_enum_find(
        &digitalio_drive_mode_type, common_hal_digitalio_digitalinout_get_drive_mode(self));
}

// Uses its own layer call instead of switch_to_output, which would also need a level to write.
kel_obj_t dio_set_drive_mode(kel_obj_t self_in, kel_obj_t value) {
    digitalio_digitalinout_obj_t *self = live(self_in);
    require_direction(self, DIRECTION_OUTPUT);
    if (!common_hal_digitalio_digitalinout_set_drive_mode(self, drive_mode_of(value))) {
        kel_arg_error_invalid(KEL_QSTR_Pin);
    }
    return kel_const_none;
}

kel_obj_t dio_get_pull(kel_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = live(self_in);
    require_direction(self, DIRECTION_INPUT);
    digitalio_pull_t pull = common_hal_digitalio_digitalinout_get_pull(self);
    // PULL_NONE has no member in Pull, so it is translated to None here; dio_set_pull accepts that
    // None back.
    return pull == PULL_NONE ? kel_const_none : orrery_enum_find(&digitalio_pull_type, pull);
}

// Sets the pull by configuring the pin as an input again. The direction test must come first, or
// assigning pull would turn an output into an input.
kel_obj_t dio_set_pull(kel_obj_t self_in, kel_obj_t value) {
    digitalio_digitalinout_obj_t *self = live(self_in);
    require_direction(self, DIRECTION_INPUT);
    switch_to_input(self, pull_of(value));
    return kel_const_none;
}

KEL_DEFINE_CONST_FUN_OBJ_1(dio_deinit_obj, dio_deinit);
KEL_DEFINE_CONST_FUN_OBJ_1(dio_enter_obj, dio_enter);
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dio_exit_obj, 4, 4, dio_exit);
// The 1 is self, the one argument that must be given by position.
KEL_DEFINE_CONST_FUN_OBJ_KW(dio_switch_to_output_obj, 1, dio_switch_to_output);
KEL_DEFINE_CONST_FUN_OBJ_KW(dio_switch_to_input_obj, 1, dio_switch_to_input);
KEL_DEFINE_CONST_FUN_OBJ_1(dio_get_direction_obj, dio_get_direction);
KEL_DEFINE_CONST_FUN_OBJ_2(dio_set_direction_obj, dio_set_direction);
KEL_DEFINE_CONST_FUN_OBJ_1(dio_get_value_obj, dio_get_value);
KEL_DEFINE_CONST_FUN_OBJ_2(dio_set_value_obj, dio_set_value);
KEL_DEFINE_CONST_FUN_OBJ_1(dio_get_drive_mode_obj, dio_get_drive_mode);
KEL_DEFINE_CONST_FUN_OBJ_2(dio_set_drive_mode_obj, dio_set_drive_mode);
KEL_DEFINE_CONST_FUN_OBJ_1(dio_get_pull_obj, dio_get_pull);
KEL_DEFINE_CONST_FUN_OBJ_2(dio_set_pull_obj, dio_set_pull);

// The three slots are getter, setter and deleter; None in the last means the attribute cannot be
// deleted.
const kel_obj_property_t dio_direction_obj = {{&kel_type_property},
    {KEL_OBJ_FROM_PTR(&dio_get_direction_obj), KEL_OBJ_FROM_PTR(&dio_set_direction_obj), kel_const_none}};
const kel_obj_property_t dio_value_obj = {{&kel_type_property},
    {KEL_OBJ_FROM_PTR(&dio_get_value_obj), KEL_OBJ_FROM_PTR(&dio_set_value_obj), kel_const_none}};
const kel_obj_property_t dio_drive_mode_obj = {{&kel_type_property},
    {KEL_OBJ_FROM_PTR(&dio_get_drive_mode_obj), KEL_OBJ_FROM_PTR(&dio_set_drive_mode_obj), kel_const_none}};
const kel_obj_property_t dio_pull_obj = {{&kel_type_property},
    {KEL_OBJ_FROM_PTR(&dio_get_pull_obj), KEL_OBJ_FROM_PTR(&dio_set_pull_obj), kel_const_none}};

const kel_rom_map_elem_t dio_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_deinit), KEL_ROM_PTR(&dio_deinit_obj)},
    {KEL_ROM_QSTR(KEL_QSTR___enter__), KEL_ROM_PTR(&dio_enter_obj)},
    {KEL_ROM_QSTR(KEL_QSTR___exit__), KEL_ROM_PTR(&dio_exit_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_switch_to_output), KEL_ROM_PTR(&dio_switch_to_output_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_switch_to_input), KEL_ROM_PTR(&dio_switch_to_input_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_direction), KEL_ROM_PTR(&dio_direction_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_value), KEL_ROM_PTR(&dio_value_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_drive_mode), KEL_ROM_PTR(&dio_drive_mode_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_pull), KEL_ROM_PTR(&dio_pull_obj)},
};

} // namespace

KEL_DEFINE_CONST_DICT(digitalio_digitalinout_locals_dict, dio_locals_table);

KEL_DEFINE_CONST_OBJ_TYPE(digitalio_digitalinout_type, KEL_QSTR_DigitalInOut,
    KEL_TYPE_FLAG_HAS_SPECIAL_ACCESSORS, make_new, dio_make_new, locals_dict,
    &digitalio_digitalinout_locals_dict);

// Ends in one of three ways: null for an allowed None, a new object with *owns_pin true, or an
// exception with *owns_pin still false.
digitalio_digitalinout_obj_t *digitalinout_protocol_from_pin(
    kel_obj_t pin_obj, qstr arg_name, bool allow_none, bool use_port_allocation, bool *owns_pin) {
    *owns_pin = false;
    if (allow_none && pin_obj == kel_const_none) {
        return nullptr;
    }
    if (!kel_obj_is_type(pin_obj, &mcu_pin_type)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name,
            (qstr)KEL_QSTR_Pin, (qstr)KEL_QSTR_DigitalInOut, kel_obj_get_type_qstr(pin_obj));
    }
    const mcu_pin_obj_t *pin = validate_obj_is_free_pin(pin_obj, arg_name);
    digitalio_digitalinout_obj_t *self;
    // The port allocation is raw memory, so its result is tested and its type header set by hand;
    // kel_obj_malloc takes the type as an argument instead.
    if (use_port_allocation) {
        self = static_cast<digitalio_digitalinout_obj_t *>(
            port_malloc(sizeof(digitalio_digitalinout_obj_t), false));
        if (self == nullptr) {
            m_malloc_fail(sizeof(digitalio_digitalinout_obj_t));
        }
        self->base.type = &digitalio_digitalinout_type;
    } else {
        self = kel_obj_malloc(digitalio_digitalinout_obj_t, &digitalio_digitalinout_type);
    }
    // On failure the memory goes back to the allocator it came from before the raise, because the
    // caller does not receive the pointer and could not free it.
    if (!common_hal_digitalio_digitalinout_construct(self, pin)) {
        if (use_port_allocation) {
            port_free(self);
        } else {
            m_free(self);
        }
        kel_arg_error_invalid(arg_name);
    }
    *owns_pin = true;
    return self;
}
