// Argument parsing for native functions: description tables read by
// kel_arg_parse_all, and the validators that check one value and name the
// argument in their error.
#ifndef KEL_PY_ARGCHECK_H
#define KEL_PY_ARGCHECK_H

#include "py/map.h"
#include "py/obj.h"
#include "py/objfun.h"

// Kinds (low byte of kel_arg_t::flags) and flags.
enum : uint16_t {
    KEL_ARG_BOOL = 0x001,
    KEL_ARG_INT = 0x002,
    KEL_ARG_OBJ = 0x003,
    KEL_ARG_KIND_MASK = 0x0ff,
    KEL_ARG_REQUIRED = 0x100,
    KEL_ARG_KW_ONLY = 0x200,
};

// One parsed value; which member is meaningful follows the kind.
typedef union _kel_arg_val_t {
    bool u_bool;
    kel_int_t u_int;
    kel_obj_t u_obj;
} kel_arg_val_t;
static_assert(sizeof(kel_arg_val_t) == sizeof(kel_obj_t));

// One argument description: name, kind and flags, and the default used when
// the argument is not given.
typedef struct _kel_arg_t {
    uint16_t qst;
    uint16_t flags;
    kel_arg_val_t defval;
} kel_arg_t;
static_assert(sizeof(kel_arg_t) == 8);

// Parses n_pos positional values and the keyword map kws (may be null) against
// the n_allowed descriptions in allowed, writing one value per description to
// out_vals. Raises TypeError for extra, missing or unexpected arguments.
void kel_arg_parse_all(size_t n_pos, const kel_obj_t *pos, kel_map_t *kws, size_t n_allowed,
    const kel_arg_t *allowed, kel_arg_val_t *out_vals);
// The same with the n_kw keyword pairs following the positional values in args.
void kel_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const kel_obj_t *args, size_t n_allowed,
    const kel_arg_t *allowed, kel_arg_val_t *out_vals);

NORETURN void kel_arg_error_unimpl_kw(void);
NORETURN void kel_arg_error_invalid(qstr arg_name);

// Validators: each returns its value when valid and raises naming arg_name otherwise.
kel_int_t kel_arg_validate_int_min(kel_int_t i, kel_int_t min, qstr arg_name);
kel_int_t kel_arg_validate_int_range(kel_int_t i, kel_int_t min, kel_int_t max, qstr arg_name);
kel_int_t kel_arg_validate_index_range(kel_int_t i, kel_int_t min, kel_int_t max, qstr arg_name);
kel_uint_t kel_arg_validate_length(kel_uint_t length, kel_uint_t required_length, qstr arg_name);
kel_uint_t kel_arg_validate_length_min(kel_uint_t length, kel_uint_t min, qstr arg_name);
kel_uint_t kel_arg_validate_length_max(kel_uint_t length, kel_uint_t max, qstr arg_name);
kel_uint_t kel_arg_validate_length_range(kel_uint_t length, kel_uint_t min, kel_uint_t max, qstr arg_name);
// Exact pointer-object type checks; not for bool, int, str or NoneType.
kel_obj_t kel_arg_validate_type(kel_obj_t obj, const kel_obj_type_t *type, qstr arg_name);
kel_obj_t kel_arg_validate_type_or_none(kel_obj_t obj, const kel_obj_type_t *type, qstr arg_name);
kel_int_t kel_arg_validate_type_int(kel_obj_t obj, qstr arg_name);
float kel_arg_validate_type_float(kel_obj_t obj, qstr arg_name);
// null obj → default_for_null; otherwise a number ≥ 0 as a float.
float kel_arg_validate_obj_float_non_negative(kel_obj_t obj, float default_for_null, qstr arg_name);

#endif // KEL_PY_ARGCHECK_H
