// Argument parsing for native functions and the validators that check one
// argument value, naming the argument in their errors.
#include "py/argcheck.h"

#include "py/exception.h"
#include "py/fault.h"
#include "py/runtime.h"

namespace {

// Turns the raw arguments of a native call into one value per description, and checks single
// values against ranges, lengths and types. kel_arg_parse_all fills slot i from position i, else
// from the keyword map, else from the default, and counts what it used so that leftovers can be
// reported. The validators hold no state: they return the value, converted where needed, or raise
// with the argument's name, so code after a call can rely on the check.
NORETURN void raise_extra_positional() {
    kel_raise_TypeError(KEL_ERROR_TEXT("extra positional arguments given"));
}

} // namespace

// With descriptions a, b, c, one positional value and the keyword b, slot 0 comes from pos, slot 1
// from kws and slot 2 from its default. Slots are written in order, so an error can leave out_vals
// partly filled.
void kel_arg_parse_all(size_t n_pos, const kel_obj_t *pos, kel_map_t *kws, size_t n_allowed,
    const kel_arg_t *allowed, kel_arg_val_t *out_vals) {
    size_t pos_found = 0;
    size_t kws_found = 0;
    for (size_t i = 0; i < n_allowed; ++i) {
        kel_obj_t given;
        if (i < n_pos) {
            // Positional values map to descriptions by index, so one that lands on a keyword-only
            // entry is one too many.
            if (allowed[i].flags & KEL_ARG_KW_ONLY) {
                raise_extra_positional();
            }
            ++pos_found;
            given = pos[i];
        } else {
            kel_map_elem_t *kw = nullptr;
            if (kws != nullptr) {
                kw = kel_map_lookup(kws, KEL_OBJ_NEW_QSTR(allowed[i].qst), KEL_MAP_LOOKUP);
            }
            if (kw == nullptr) {
                if (allowed[i].flags & KEL_ARG_REQUIRED) {
                    kel_raise_TypeError_varg(KEL_ERROR_TEXT("'%q' argument required"), (qstr)allowed[i].qst);
                }
                // The default is copied as it stands, without conversion, so a table must store it
                // in the union member that fits the kind.
                out_vals[i] = allowed[i].defval;
                continue;
            }
            ++kws_found;
            given = kw->value;
        }
        switch (allowed[i].flags & KEL_ARG_KIND_MASK) {
            case KEL_ARG_BOOL:
                out_vals[i].u_bool = kel_obj_is_true(given);
                break;
            case KEL_ARG_INT:
                out_vals[i].u_int = kel_obj_get_int(given);
                break;
            // KEL_ARG_OBJ, like any kind without a case of its own, passes the object on
            // unconverted.
            default:
                out_vals[i].u_obj = given;
                break;
        }
    }
    // pos_found stops at n_allowed: four values against three descriptions give 3 < 4.
    if (pos_found < n_pos) {
        raise_extra_positional();
    }
    // Two keywords of which one matched give 1 < 2. Comparing counts keeps the search below off
    // the normal path.
    if (kws != nullptr && kws_found < kws->used) {
        // Name the first keyword that no description from n_pos on accepts
        // (a keyword repeating a positional argument counts as unexpected).
        for (size_t j = 0; j < kws->alloc; ++j) {
            // The walk covers alloc rather than used, because filled slots may have gaps between
            // them.
            if (!kel_map_slot_is_filled(kws, j)) {
                continue;
            }
            kel_obj_t key = kws->table[j].key;
            bool known = false;
            for (size_t i = n_pos; i < n_allowed; ++i) {
                // Interned names have one word per string, so comparing words is enough.
                if (key == KEL_OBJ_NEW_QSTR(allowed[i].qst)) {
                    known = true;
                    break;
                }
            }
            if (!known) {
                if (KEL_OBJ_IS_QSTR(key)) {
                    kel_raise_TypeError_varg(
                        KEL_ERROR_TEXT("unexpected keyword argument '%q'"), KEL_OBJ_QSTR_VALUE(key));
                }
                // A key that is not a qstr cannot be printed with %q, so it gets the general
                // message after the loop.
                break;
            }
        }
        kel_raise_TypeError(KEL_ERROR_TEXT("unexpected keyword argument"));
    }
}

void kel_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const kel_obj_t *args, size_t n_allowed,
    const kel_arg_t *allowed, kel_arg_val_t *out_vals) {
    kel_map_t kw_args;
    // The n_kw pairs are key then value, so they take up 2 * n_kw words after the positional ones.
    kel_map_init_fixed_table(&kw_args, n_kw, args + n_pos);
    kel_arg_parse_all(n_pos, args, &kw_args, n_allowed, allowed, out_vals);
}

void kel_arg_error_unimpl_kw(void) {
    kel_raise_NotImplementedError(
        KEL_ERROR_TEXT("keyword argument(s) not implemented - use normal args instead"));
}

void kel_arg_error_invalid(qstr arg_name) {
    kel_raise_ValueError_varg(KEL_ERROR_TEXT("Invalid %q"), arg_name);
}

kel_int_t kel_arg_validate_int_min(kel_int_t i, kel_int_t min, qstr arg_name) {
    if (i < min) {
        // The cast matches the argument to %d, whatever the width of kel_int_t.
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("%q must be >= %d"), arg_name, (int)min);
    }
    return i;
}

// Both ends are allowed: 1 to 8 accepts 1 and 8 and raises for 0 and 9.
kel_int_t kel_arg_validate_int_range(kel_int_t i, kel_int_t min, kel_int_t max, qstr arg_name) {
    if (i < min || i > max) {
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("%q must be %d-%d"), arg_name, (int)min, (int)max);
    }
    return i;
}

// Same inclusive test as kel_arg_validate_int_range, but it raises IndexError, as callers expect
// from a bad subscript.
kel_int_t kel_arg_validate_index_range(kel_int_t i, kel_int_t min, kel_int_t max, qstr arg_name) {
    if (i < min || i > max) {
        kel_raise_IndexError_varg(KEL_ERROR_TEXT("%q out of range %d-%d"), arg_name, (int)min, (int)max);
    }
    return i;
}

kel_uint_t kel_arg_validate_length(kel_uint_t length, kel_uint_t required_length, qstr arg_name) {
    if (length != required_length) {
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("%q length must be %d"), arg_name, (int)required_length);
    }
    return length;
}

kel_uint_t kel_arg_validate_length_min(kel_uint_t length, kel_uint_t min, qstr arg_name) {
    if (length < min) {
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("%q length must be >= %d"), arg_name, (int)min);
    }
    return length;
}

kel_uint_t kel_arg_validate_length_max(kel_uint_t length, kel_uint_t max, qstr arg_name) {
    if (length > max) {
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("%q length must be <= %d"), arg_name, (int)max);
    }
    return length;
}

// Both limits count as valid, so equal limits demand one exact length.
kel_uint_t kel_arg_validate_length_range(kel_uint_t length, kel_uint_t min, kel_uint_t max, qstr arg_name) {
    if (length < min || length > max) {
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("%q length must be %d-%d"), arg_name, (int)min, (int)max);
    }
    return length;
}

namespace {

// Types whose values may be immediate words cannot be checked by pointer type.
void check_pointer_type(const kel_obj_type_t *type) {
    // The string is always true and only adds text to the assertion. This checks the type passed
    // by the calling code, not the user's value.
    KEL_ASSERT(type != &kel_type_bool && type != &kel_type_int && type != &kel_type_str &&
        type != &kel_type_NoneType && "argcheck: type with immediate values");
}

} // namespace

kel_obj_t kel_arg_validate_type(kel_obj_t obj, const kel_obj_type_t *type, qstr arg_name) {
    check_pointer_type(type);
    // Immediate words and null are refused before the type is compared. The comparison is exact,
    // so an instance of a subclass is refused too.
    if (!KEL_OBJ_IS_OBJ(obj) || obj == KEL_OBJ_NULL || kel_obj_get_type(obj) != type) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, (qstr)type->name,
            kel_obj_get_type_qstr(obj));
    }
    return obj;
}

kel_obj_t kel_arg_validate_type_or_none(kel_obj_t obj, const kel_obj_type_t *type, qstr arg_name) {
    check_pointer_type(type);
    // None is let through by identity; null is not None and still raises.
    if (obj != kel_const_none &&
        (!KEL_OBJ_IS_OBJ(obj) || obj == KEL_OBJ_NULL || kel_obj_get_type(obj) != type)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name,
            (qstr)type->name, (qstr)KEL_QSTR_None, kel_obj_get_type_qstr(obj));
    }
    return obj;
}

kel_int_t kel_arg_validate_type_int(kel_obj_t obj, qstr arg_name) {
    kel_int_t value;
    // value is read only after the conversion reports success, as the other path raises.
    if (!kel_obj_get_int_maybe(obj, &value)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("%q must be of type %q, not %q"), arg_name,
            (qstr)KEL_QSTR_int, kel_obj_get_type_qstr(obj));
    }
    return value;
}

float kel_arg_validate_type_float(kel_obj_t obj, qstr arg_name) {
    float value;
    if (!kel_obj_get_float_maybe(obj, &value)) {
        kel_raise_TypeError_varg(KEL_ERROR_TEXT("%q must be of type %q, not %q"), arg_name,
            (qstr)KEL_QSTR_float, kel_obj_get_type_qstr(obj));
    }
    return value;
}

float kel_arg_validate_obj_float_non_negative(kel_obj_t obj, float default_for_null, qstr arg_name) {
    // Null stands for an argument not given; the default is returned without a range check.
    if (obj == KEL_OBJ_NULL) {
        return default_for_null;
    }
    float value = kel_arg_validate_type_float(obj, arg_name);
    // Written as a negation so that NaN, which fails every ordered comparison, raises as well;
    // value < 0 would let it pass.
    if (!(value >= 0.0f)) {
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("%q must be >= %d"), arg_name, 0);
    }
    return value;
}
