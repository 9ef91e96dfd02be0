// bytearray, array.array and memoryview: one record for all three, their
// constructors for other code, and the methods the shared str/bytes table uses.
#ifndef KEL_PY_OBJARRAY_H
#define KEL_PY_OBJARRAY_H

#include "py/binary.h"
#include "py/obj.h"
#include "py/objfun.h"

// The shared record. For bytearray and array, `free` counts the allocated
// element slots after `len` that hold no element yet; for a memoryview it is
// the offset (in elements) of the view's first element within `items`, and
// bit 7 of typecode marks the view writable.
typedef struct _kel_obj_array_t {
    kel_obj_base_t base;
    size_t typecode : 8;
    size_t free : 24;
    size_t len; // elements
    void *items;
} kel_obj_array_t;
static_assert(sizeof(kel_obj_array_t) == 4 * sizeof(void *));

// Bit 7 of a memoryview's typecode: the view may be written through.
inline constexpr unsigned KEL_OBJ_ARRAY_TYPECODE_FLAG_RW = 0x80;
// The largest memoryview offset (free is 24 bits).
inline constexpr size_t KEL_OBJ_ARRAY_MAX_OFFSET = 0xffffff;

extern const kel_obj_type_t kel_type_bytearray;
extern const kel_obj_type_t kel_type_array;
extern const kel_obj_type_t kel_type_memoryview;

kel_obj_t kel_obj_new_bytearray(size_t n, const void *data); // copies
kel_obj_t kel_obj_new_bytearray_of_zeros(size_t n);
// Takes over `data` (a heap block of at least n bytes) without copying.
kel_obj_t kel_obj_new_bytearray_by_ref(size_t n, void *data);
// A view of n elements of code typecode (bit 7: writable) at data.
kel_obj_t kel_obj_new_memoryview(byte typecode, size_t n, void *data);

// bytearray.append/extend, also array's: the first entries of the shared
// str/bytes method table.
KEL_DECLARE_CONST_FUN_OBJ_2(kel_array_append_obj);
KEL_DECLARE_CONST_FUN_OBJ_2(kel_array_extend_obj);
// bytearray's part of the shared table (append ... islower) and array's.
extern const kel_obj_dict_t kel_bytearray_locals_dict;
extern const kel_obj_dict_t kel_array_locals_dict;

#endif // KEL_PY_OBJARRAY_H
