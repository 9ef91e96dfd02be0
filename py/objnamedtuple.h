// Named tuple types made at run time (collections.namedtuple) and the
// attribute tuples of built-in modules: tuples whose fields also have names.
#ifndef KEL_PY_OBJNAMEDTUPLE_H
#define KEL_PY_OBJNAMEDTUPLE_H

#include "py/obj.h"
#include "py/objfun.h"
#include "py/objtuple.h"

// A named tuple type: a type record with its 9 slots (the tuple's unary,
// binary, subscript and iteration slots, its own constructor, print and
// attribute slots, tuple as parent, and a class dict with _fields, _asdict,
// _replace and _make), followed by the field names (kel_obj_namedtuple_fields).
inline constexpr size_t KEL_NAMEDTUPLE_TYPE_SLOTS = 9;
typedef struct _kel_namedtuple_fields_t {
    size_t n_fields;
    qstr fields[];
} kel_namedtuple_fields_t;

inline const kel_namedtuple_fields_t *kel_obj_namedtuple_fields(const kel_obj_type_t *type) {
    return reinterpret_cast<const kel_namedtuple_fields_t *>(
        reinterpret_cast<const uint8_t *>(type) + kel_obj_type_record_size(KEL_NAMEDTUPLE_TYPE_SLOTS));
}

// A new named tuple type with the given field names (copied).
kel_obj_t kel_obj_new_namedtuple_type(qstr name, size_t n_fields, const qstr *fields);
// Index of the field, or (size_t)-1.
size_t kel_obj_namedtuple_find_field(const kel_obj_type_t *type, qstr name);
// collections.namedtuple(name, fields).
KEL_DECLARE_CONST_FUN_OBJ_2(kel_namedtuple_obj);

// An attribute tuple of n items named by fields (a constant array that must
// outlive the tuple): prints as (name=value, ...), fields read by name.
extern const kel_obj_type_t kel_type_attrtuple;
kel_obj_t kel_obj_new_attrtuple(const qstr *fields, size_t n, const kel_obj_t *items);

#endif // KEL_PY_OBJNAMEDTUPLE_H
