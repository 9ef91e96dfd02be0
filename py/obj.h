// The object model: the 32-bit object word and its encodings, object headers,
// sparse type records with their behaviour slots, operator codes, and the
// generic operations that reach behaviour only through those slots.
#ifndef KEL_PY_OBJ_H
#define KEL_PY_OBJ_H

#include <stddef.h>
#include <stdint.h>

#include "py/kelconfig.h"
#include "py/misc.h"
#include "py/port_hooks.h"
#include "py/print.h"
#include "py/qstr.h"

// ---------------------------------------------------------------------------
// The object word.
//
//   w & 1 == 1                 small integer   value = w >> 1 (arithmetic), 31 bits
//   w & 3 == 0                 pointer         address of an object; 0 is null
//   w & 0xff80000f == 0x6      interned string qstr = w >> 4 (below 2^19)
//   w & 0xff80000f == 0xe      immediate       None 0x0e, False 0x1e, True 0x3e
//   otherwise (w & 3 == 2)     float           packed single precision (below)
// ---------------------------------------------------------------------------

#ifndef KEL_OBJ_T_DEFINED
#define KEL_OBJ_T_DEFINED
typedef uint32_t kel_obj_t;
#endif
static_assert(sizeof(kel_obj_t) == sizeof(void *), "an object word holds a pointer");

typedef struct _kel_obj_type_t kel_obj_type_t;
struct kel_obj_dict_t;

// Special words; none of them is ever a Python value.
inline constexpr kel_obj_t KEL_OBJ_NULL = 0;
inline constexpr kel_obj_t KEL_OBJ_STOP_ITERATION = 0; // iterate-next: no more items
inline constexpr kel_obj_t KEL_OBJ_SENTINEL = 4; // deleted map slot; subscr "load"

// The three immediate constants.
inline constexpr kel_obj_t kel_const_none = 0x0e;
inline constexpr kel_obj_t kel_const_false = 0x1e;
inline constexpr kel_obj_t kel_const_true = 0x3e;

inline constexpr kel_int_t KEL_SMALL_INT_MIN = -(kel_int_t)0x40000000;
inline constexpr kel_int_t KEL_SMALL_INT_MAX = 0x3fffffff;

constexpr bool KEL_OBJ_IS_SMALL_INT(kel_obj_t o) {
    return (o & 1) != 0;
}
constexpr kel_int_t KEL_OBJ_SMALL_INT_VALUE(kel_obj_t o) {
    return (kel_int_t)o >> 1;
}
constexpr kel_obj_t KEL_OBJ_NEW_SMALL_INT(kel_int_t n) {
    return ((kel_uint_t)n << 1) | 1u;
}
// A machine value fits a small integer exactly when v and v << 1 have the same sign.
constexpr bool KEL_SMALL_INT_FITS(kel_int_t v) {
    return (((kel_uint_t)v ^ ((kel_uint_t)v << 1)) & 0x80000000u) == 0;
}

constexpr bool KEL_OBJ_IS_QSTR(kel_obj_t o) {
    return (o & 0xff80000fu) == 0x6;
}
constexpr qstr KEL_OBJ_QSTR_VALUE(kel_obj_t o) {
    return o >> 4;
}
constexpr kel_obj_t KEL_OBJ_NEW_QSTR(qstr q) {
    return ((kel_obj_t)q << 4) | 0x6;
}

constexpr bool KEL_OBJ_IS_IMMEDIATE_OBJ(kel_obj_t o) {
    return (o & 0xff80000fu) == 0xe;
}
constexpr kel_uint_t KEL_OBJ_IMMEDIATE_OBJ_VALUE(kel_obj_t o) {
    return o >> 4;
}
constexpr kel_obj_t KEL_OBJ_NEW_IMMEDIATE_OBJ(kel_uint_t v) {
    return (v << 4) | 0xe;
}
constexpr kel_obj_t KEL_OBJ_NEW_BOOL(bool b) {
    return b ? kel_const_true : kel_const_false;
}

constexpr bool KEL_OBJ_IS_OBJ(kel_obj_t o) {
    return (o & 3) == 0;
}
constexpr bool kel_obj_is_float(kel_obj_t o) {
    return (o & 3) == 2 && (o & 0xff800007u) != 0x6;
}

// Pointer <-> word. Only for pointer objects (4-byte aligned).
template <typename T = void>
inline T *KEL_OBJ_TO_PTR(kel_obj_t o) {
    return reinterpret_cast<T *>(static_cast<uintptr_t>(o));
}
// A macro rather than a function so that read-only tables holding object
// pointers are still initialised statically (as they would sit in flash).
#define KEL_OBJ_FROM_PTR(p) ((kel_obj_t)(uintptr_t)(const void *)(p))

// Packed floats: ((bits & ~3) + 2) + 0x80800000; every NaN is the one word
// 0x00400002 (the quiet NaN 0x7fc00000). Reading refills the two dropped bits
// from bits 2-3, so a mantissa ending in 0110 reads back ending in 0101.
inline constexpr kel_obj_t KEL_OBJ_FLOAT_NAN_WORD = 0x00400002;

constexpr kel_obj_t kel_obj_new_float(float f) {
    uint32_t u = __builtin_bit_cast(uint32_t, f);
    if ((u & 0x7f800000u) == 0x7f800000u && (u & 0x007fffffu) != 0) {
        return KEL_OBJ_FLOAT_NAN_WORD;
    }
    return ((u & ~3u) + 2u) + 0x80800000u;
}
constexpr float kel_obj_float_get(kel_obj_t o) {
    uint32_t v = o - 0x80800000u;
    return __builtin_bit_cast(float, (v & ~3u) | ((v >> 2) & 3u));
}

// ---------------------------------------------------------------------------
// Objects and type records.
// ---------------------------------------------------------------------------

// Every pointer object starts with this header.
typedef struct _kel_obj_base_t {
    const kel_obj_type_t *type;
} kel_obj_base_t;

// Caller-supplied room (four words) for an iterator over a simple sequence.
typedef struct _kel_obj_iter_buf_t {
    kel_obj_base_t base;
    kel_obj_t buf[3];
} kel_obj_iter_buf_t;

// What a buffer slot fills in; typecode 'B' for plain bytes.
typedef struct _kel_buffer_info_t {
    void *buf;
    size_t len;
    int typecode;
} kel_buffer_info_t;

// Access flags of kel_get_buffer.
inline constexpr kel_uint_t KEL_BUFFER_READ = 1;
inline constexpr kel_uint_t KEL_BUFFER_WRITE = 2;
inline constexpr kel_uint_t KEL_BUFFER_RW = 3;
inline constexpr kel_uint_t KEL_BUFFER_RAISE_IF_UNSUPPORTED = 4;

// Unary operators; the values are fixed.
typedef enum {
    KEL_UNARY_OP_POSITIVE = 0,
    KEL_UNARY_OP_NEGATIVE = 1,
    KEL_UNARY_OP_INVERT = 2,
    KEL_UNARY_OP_NOT = 3,
    KEL_UNARY_OP_BOOL = 4,
    KEL_UNARY_OP_LEN = 5,
    KEL_UNARY_OP_HASH = 6,
    KEL_UNARY_OP_ABS = 7,
    KEL_UNARY_OP_INT_MAYBE = 8,
    KEL_UNARY_OP_FLOAT_MAYBE = 9,
    KEL_UNARY_OP_COMPLEX_MAYBE = 10,
    KEL_UNARY_OP_SIZEOF = 11,
    KEL_UNARY_OP_NUM_OPS = 12,
} kel_unary_op_t;

// Binary operators. In-place code 9 + k, plain code 22 + k and reverse code
// 37 + k belong together (k = 0 ... 12, OR ... POWER). Codes 0-36 reach slots,
// 37-49 only when a slot retries with swapped operands, 50-51 exist only
// between compiler and interpreter.
typedef enum {
    KEL_BINARY_OP_LESS = 0,
    KEL_BINARY_OP_MORE,
    KEL_BINARY_OP_EQUAL,
    KEL_BINARY_OP_LESS_EQUAL,
    KEL_BINARY_OP_MORE_EQUAL,
    KEL_BINARY_OP_NOT_EQUAL,
    KEL_BINARY_OP_IN,
    KEL_BINARY_OP_IS,
    KEL_BINARY_OP_EXCEPTION_MATCH,

    KEL_BINARY_OP_INPLACE_OR = 9,
    KEL_BINARY_OP_INPLACE_XOR,
    KEL_BINARY_OP_INPLACE_AND,
    KEL_BINARY_OP_INPLACE_LSHIFT,
    KEL_BINARY_OP_INPLACE_RSHIFT,
    KEL_BINARY_OP_INPLACE_ADD,
    KEL_BINARY_OP_INPLACE_SUBTRACT,
    KEL_BINARY_OP_INPLACE_MULTIPLY,
    KEL_BINARY_OP_INPLACE_MAT_MULTIPLY,
    KEL_BINARY_OP_INPLACE_FLOOR_DIVIDE,
    KEL_BINARY_OP_INPLACE_TRUE_DIVIDE,
    KEL_BINARY_OP_INPLACE_MODULO,
    KEL_BINARY_OP_INPLACE_POWER,

    KEL_BINARY_OP_OR = 22,
    KEL_BINARY_OP_XOR,
    KEL_BINARY_OP_AND,
    KEL_BINARY_OP_LSHIFT,
    KEL_BINARY_OP_RSHIFT,
    KEL_BINARY_OP_ADD,
    KEL_BINARY_OP_SUBTRACT,
    KEL_BINARY_OP_MULTIPLY,
    KEL_BINARY_OP_MAT_MULTIPLY,
    KEL_BINARY_OP_FLOOR_DIVIDE,
    KEL_BINARY_OP_TRUE_DIVIDE,
    KEL_BINARY_OP_MODULO,
    KEL_BINARY_OP_POWER,

    KEL_BINARY_OP_DIVMOD = 35,
    KEL_BINARY_OP_CONTAINS = 36,

    KEL_BINARY_OP_REVERSE_OR = 37,
    KEL_BINARY_OP_REVERSE_XOR,
    KEL_BINARY_OP_REVERSE_AND,
    KEL_BINARY_OP_REVERSE_LSHIFT,
    KEL_BINARY_OP_REVERSE_RSHIFT,
    KEL_BINARY_OP_REVERSE_ADD,
    KEL_BINARY_OP_REVERSE_SUBTRACT,
    KEL_BINARY_OP_REVERSE_MULTIPLY,
    KEL_BINARY_OP_REVERSE_MAT_MULTIPLY,
    KEL_BINARY_OP_REVERSE_FLOOR_DIVIDE,
    KEL_BINARY_OP_REVERSE_TRUE_DIVIDE,
    KEL_BINARY_OP_REVERSE_MODULO,
    KEL_BINARY_OP_REVERSE_POWER,

    KEL_BINARY_OP_NOT_IN = 50,
    KEL_BINARY_OP_IS_NOT = 51,
} kel_binary_op_t;

static_assert(KEL_BINARY_OP_INPLACE_POWER == 21 && KEL_BINARY_OP_POWER == 34);
static_assert(KEL_BINARY_OP_REVERSE_POWER == 49);

inline constexpr int KEL_BINARY_OP_INPLACE_TO_PLAIN = KEL_BINARY_OP_OR - KEL_BINARY_OP_INPLACE_OR;
inline constexpr int KEL_BINARY_OP_PLAIN_TO_REVERSE = KEL_BINARY_OP_REVERSE_OR - KEL_BINARY_OP_OR;

// Special-method names (qstr numbers below 256, 0 = none) of each operator.
extern const uint8_t kel_unary_op_method_name[KEL_UNARY_OP_NUM_OPS];
extern const uint8_t kel_binary_op_method_name[KEL_BINARY_OP_REVERSE_POWER + 1];

// Slot function types.
typedef kel_obj_t (*kel_make_new_fun_t)(
    const kel_obj_type_t *type, size_t n_args, size_t n_kw, const kel_obj_t *args);
typedef void (*kel_print_fun_t)(const kel_print_t *print, kel_obj_t o, kel_print_kind_t kind);
typedef kel_obj_t (*kel_call_fun_t)(kel_obj_t fun, size_t n_args, size_t n_kw, const kel_obj_t *args);
typedef kel_obj_t (*kel_unary_op_fun_t)(kel_unary_op_t op, kel_obj_t o);
typedef kel_obj_t (*kel_binary_op_fun_t)(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs);
typedef void (*kel_attr_fun_t)(kel_obj_t self_in, qstr attr, kel_obj_t *dest);
typedef kel_obj_t (*kel_subscr_fun_t)(kel_obj_t self_in, kel_obj_t index, kel_obj_t value);
typedef kel_obj_t (*kel_getiter_fun_t)(kel_obj_t self_in, kel_obj_iter_buf_t *iter_buf);
typedef kel_obj_t (*kel_iternext_fun_t)(kel_obj_t self_in);
typedef kel_int_t (*kel_buffer_fun_t)(kel_obj_t obj, kel_buffer_info_t *bufinfo, kel_uint_t flags);

typedef kel_obj_t (*kel_fun_0_t)(void);
typedef kel_obj_t (*kel_fun_1_t)(kel_obj_t);
typedef kel_obj_t (*kel_fun_2_t)(kel_obj_t, kel_obj_t);
typedef kel_obj_t (*kel_fun_3_t)(kel_obj_t, kel_obj_t, kel_obj_t);

// What the iter slot points to under KEL_TYPE_FLAG_ITER_IS_CUSTOM.
typedef struct _kel_getiter_iternext_custom_t {
    kel_getiter_fun_t getiter;
    kel_iternext_fun_t iternext;
} kel_getiter_iternext_custom_t;

// One entry of a type record's slot array: one word, read as the member that
// belongs to its slot. The iter slot has three readings chosen by the flags.
typedef union _kel_type_slot_t {
    kel_make_new_fun_t make_new;
    kel_print_fun_t print;
    kel_call_fun_t call;
    kel_unary_op_fun_t unary_op;
    kel_binary_op_fun_t binary_op;
    kel_attr_fun_t attr;
    kel_subscr_fun_t subscr;
    kel_getiter_fun_t iter; // get-iterator (no iteration flag)
    kel_iternext_fun_t iternext; // KEL_TYPE_FLAG_ITER_IS_ITERNEXT
    const kel_getiter_iternext_custom_t *iter_custom; // KEL_TYPE_FLAG_ITER_IS_CUSTOM
    kel_buffer_fun_t buffer;
    const void *protocol; // first field: 16-bit protocol id
    const void *parent; // a type record, or a tuple of types
    const kel_obj_dict_t *locals_dict; // the attribute dictionary
} kel_type_slot_t;
static_assert(sizeof(kel_type_slot_t) == sizeof(void *), "a slot is one word");

// Type flag bits.
inline constexpr uint16_t KEL_TYPE_FLAG_NONE = 0x0000;
inline constexpr uint16_t KEL_TYPE_FLAG_IS_SUBCLASSED = 0x0001;
inline constexpr uint16_t KEL_TYPE_FLAG_HAS_SPECIAL_ACCESSORS = 0x0002;
inline constexpr uint16_t KEL_TYPE_FLAG_EQ_NOT_REFLEXIVE = 0x0004;
inline constexpr uint16_t KEL_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE = 0x0008;
inline constexpr uint16_t KEL_TYPE_FLAG_EQ_HAS_NEQ_TEST = 0x0010;
inline constexpr uint16_t KEL_TYPE_FLAG_BINDS_SELF = 0x0020;
inline constexpr uint16_t KEL_TYPE_FLAG_BUILTIN_FUN = 0x0040;
inline constexpr uint16_t KEL_TYPE_FLAG_ITER_IS_ITERNEXT = 0x0080;
inline constexpr uint16_t KEL_TYPE_FLAG_ITER_IS_CUSTOM = 0x0100;
inline constexpr uint16_t KEL_TYPE_FLAG_ITER_IS_STREAM = 0x0180;
inline constexpr uint16_t KEL_TYPE_FLAG_INSTANCE_TYPE = 0x0200;
inline constexpr uint16_t KEL_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE = 0x0400;
inline constexpr uint16_t KEL_TYPE_FLAG_PRINT_JSON = 0x0800;

// The type record. Each slot_index_x is 0 when the type has no such slot, else
// the 1-based position of the slot in `slots`, which holds only the slots the
// type uses. Read a slot only through KEL_OBJ_TYPE_HAS_SLOT/GET_SLOT.
struct _kel_obj_type_t {
    kel_obj_base_t base; // its type is `type`
    uint16_t flags;
    uint16_t name; // qstr
    uint8_t slot_index_make_new;
    uint8_t slot_index_print;
    uint8_t slot_index_call;
    uint8_t slot_index_unary_op;
    uint8_t slot_index_binary_op;
    uint8_t slot_index_attr;
    uint8_t slot_index_subscr;
    uint8_t slot_index_iter;
    uint8_t slot_index_buffer;
    uint8_t slot_index_protocol;
    uint8_t slot_index_parent;
    uint8_t slot_index_locals_dict;
    kel_type_slot_t slots[];
};
static_assert(offsetof(kel_obj_type_t, flags) == 4);
static_assert(offsetof(kel_obj_type_t, name) == 6);
static_assert(offsetof(kel_obj_type_t, slot_index_make_new) == 8);
static_assert(offsetof(kel_obj_type_t, slot_index_locals_dict) == 19);
static_assert(offsetof(kel_obj_type_t, slots) == 20 && sizeof(kel_obj_type_t) == 20);

// Bytes of a type record with n slots (for types built at run time).
constexpr size_t kel_obj_type_record_size(size_t n_slots) {
    return sizeof(kel_obj_type_t) + n_slots * sizeof(kel_type_slot_t);
}

// Slot access. `slot` is one of make_new, print, call, unary_op, binary_op,
// attr, subscr, iter, buffer, protocol, parent, locals_dict.
#define KEL_OBJ_TYPE_HAS_SLOT(t, slot) ((t)->slot_index_##slot != 0)
#define KEL_OBJ_TYPE_GET_SLOT(t, slot) ((t)->slots[(t)->slot_index_##slot - 1].slot)
#define KEL_OBJ_TYPE_GET_SLOT_OR_NULL(t, slot) \
    (KEL_OBJ_TYPE_HAS_SLOT(t, slot) ? KEL_OBJ_TYPE_GET_SLOT(t, slot) : nullptr)
// The iter slot read as an iterate-next function or a custom record.
#define KEL_OBJ_TYPE_GET_ITERNEXT(t) ((t)->slots[(t)->slot_index_iter - 1].iternext)
#define KEL_OBJ_TYPE_GET_ITER_CUSTOM(t) ((t)->slots[(t)->slot_index_iter - 1].iter_custom)

// Slot numbers used by the type builder below (1-based, in index order).
namespace kel_type_slot_id {
enum : uint8_t {
    make_new = 1,
    print,
    call,
    unary_op,
    binary_op,
    attr,
    subscr,
    iter,
    buffer,
    protocol,
    parent,
    locals_dict,
    iternext = iter,
    iter_custom = iter,
};
}

// Position (1-based) of slot id in the list of slots a type declares, or 0.
template <size_t N>
constexpr uint8_t kel_type_slot_position(uint8_t id, const uint8_t (&ids)[N]) {
    for (size_t i = 0; i < N; ++i) {
        if (ids[i] == id) {
            return (uint8_t)(i + 1);
        }
    }
    return 0;
}

// Compile-time type record builder:
//
//   KEL_DEFINE_CONST_OBJ_TYPE(kel_type_foo, KEL_QSTR_foo, KEL_TYPE_FLAG_NONE,
//       make_new, foo_make_new,
//       print, foo_print,
//       locals_dict, &foo_locals_dict);
//
// defines a read-only record holding exactly the slots named, in that order,
// with each function checked against its slot's type. `iter` takes a
// get-iterator, `iternext` an iterate-next function, `iter_custom` a record.
// Up to 12 (slot, value) pairs; none gives a record with no slots.
#define KEL_DEFINE_CONST_OBJ_TYPE(id, name, flags, ...)           \
    const kel_obj_type_t id = {{&kel_type_type}, (flags), (name), \
        KEL_TYPE_PP_CAT(KEL_TYPE_BODY_, KEL_TYPE_PP_NARG(__VA_ARGS__))(__VA_ARGS__)}

#define KEL_TYPE_PP_CAT_(a, b) a##b
#define KEL_TYPE_PP_CAT(a, b) KEL_TYPE_PP_CAT_(a, b)
#define KEL_TYPE_PP_NARG(...)                                                                               \
    KEL_TYPE_PP_NARG_(_ __VA_OPT__(, ) __VA_ARGS__, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, \
        10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define KEL_TYPE_PP_NARG_(_0, _1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, \
    _18, _19, _20, _21, _22, _23, _24, N, ...)                                                            \
    N

#define KEL_TYPE_IDX(slot, ...) kel_type_slot_position(kel_type_slot_id::slot, {__VA_ARGS__})
#define KEL_TYPE_INDICES(...)                                                                                \
    KEL_TYPE_IDX(make_new, __VA_ARGS__), KEL_TYPE_IDX(print, __VA_ARGS__), KEL_TYPE_IDX(call, __VA_ARGS__),  \
        KEL_TYPE_IDX(unary_op, __VA_ARGS__), KEL_TYPE_IDX(binary_op, __VA_ARGS__),                           \
        KEL_TYPE_IDX(attr, __VA_ARGS__), KEL_TYPE_IDX(subscr, __VA_ARGS__), KEL_TYPE_IDX(iter, __VA_ARGS__), \
        KEL_TYPE_IDX(buffer, __VA_ARGS__), KEL_TYPE_IDX(protocol, __VA_ARGS__),                              \
        KEL_TYPE_IDX(parent, __VA_ARGS__), KEL_TYPE_IDX(locals_dict, __VA_ARGS__)
#define KEL_TYPE_ID(s) kel_type_slot_id::s
#define KEL_TYPE_SLOT(s, v) \
    { .s = (v) }

#define KEL_TYPE_BODY_0() \
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}
#define KEL_TYPE_BODY_2(s1, v1)          \
    KEL_TYPE_INDICES(KEL_TYPE_ID(s1)), { \
        KEL_TYPE_SLOT(s1, v1)            \
    }
#define KEL_TYPE_BODY_4(s1, v1, s2, v2)                   \
    KEL_TYPE_INDICES(KEL_TYPE_ID(s1), KEL_TYPE_ID(s2)), { \
        KEL_TYPE_SLOT(s1, v1), KEL_TYPE_SLOT(s2, v2)      \
    }
#define KEL_TYPE_BODY_6(s1, v1, s2, v2, s3, v3)                             \
    KEL_TYPE_INDICES(KEL_TYPE_ID(s1), KEL_TYPE_ID(s2), KEL_TYPE_ID(s3)), {  \
        KEL_TYPE_SLOT(s1, v1), KEL_TYPE_SLOT(s2, v2), KEL_TYPE_SLOT(s3, v3) \
    }
#define KEL_TYPE_BODY_8(s1, v1, s2, v2, s3, v3, s4, v4)                                            \
    KEL_TYPE_INDICES(KEL_TYPE_ID(s1), KEL_TYPE_ID(s2), KEL_TYPE_ID(s3), KEL_TYPE_ID(s4)), {        \
        KEL_TYPE_SLOT(s1, v1), KEL_TYPE_SLOT(s2, v2), KEL_TYPE_SLOT(s3, v3), KEL_TYPE_SLOT(s4, v4) \
    }
#define KEL_TYPE_BODY_10(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5)                                             \
    KEL_TYPE_INDICES(KEL_TYPE_ID(s1), KEL_TYPE_ID(s2), KEL_TYPE_ID(s3), KEL_TYPE_ID(s4), KEL_TYPE_ID(s5)), { \
        KEL_TYPE_SLOT(s1, v1), KEL_TYPE_SLOT(s2, v2), KEL_TYPE_SLOT(s3, v3), KEL_TYPE_SLOT(s4, v4),          \
            KEL_TYPE_SLOT(s5, v5)                                                                            \
    }
#define KEL_TYPE_BODY_12(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5, s6, v6)                                  \
    KEL_TYPE_INDICES(KEL_TYPE_ID(s1), KEL_TYPE_ID(s2), KEL_TYPE_ID(s3), KEL_TYPE_ID(s4), KEL_TYPE_ID(s5), \
        KEL_TYPE_ID(s6)),                                                                                 \
    {                                                                                                     \
        KEL_TYPE_SLOT(s1, v1), KEL_TYPE_SLOT(s2, v2), KEL_TYPE_SLOT(s3, v3), KEL_TYPE_SLOT(s4, v4),       \
            KEL_TYPE_SLOT(s5, v5), KEL_TYPE_SLOT(s6, v6)                                                  \
    }
#define KEL_TYPE_BODY_14(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5, s6, v6, s7, v7)                          \
    KEL_TYPE_INDICES(KEL_TYPE_ID(s1), KEL_TYPE_ID(s2), KEL_TYPE_ID(s3), KEL_TYPE_ID(s4), KEL_TYPE_ID(s5), \
        KEL_TYPE_ID(s6), KEL_TYPE_ID(s7)),                                                                \
    {                                                                                                     \
        KEL_TYPE_SLOT(s1, v1), KEL_TYPE_SLOT(s2, v2), KEL_TYPE_SLOT(s3, v3), KEL_TYPE_SLOT(s4, v4),       \
            KEL_TYPE_SLOT(s5, v5), KEL_TYPE_SLOT(s6, v6), KEL_TYPE_SLOT(s7, v7)                           \
    }
#define KEL_TYPE_BODY_16(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5, s6, v6, s7, v7, s8, v8)                  \
    KEL_TYPE_INDICES(KEL_TYPE_ID(s1), KEL_TYPE_ID(s2), KEL_TYPE_ID(s3), KEL_TYPE_ID(s4), KEL_TYPE_ID(s5), \
        KEL_TYPE_ID(s6), KEL_TYPE_ID(s7), KEL_TYPE_ID(s8)),                                               \
    {                                                                                                     \
        KEL_TYPE_SLOT(s1, v1), KEL_TYPE_SLOT(s2, v2), KEL_TYPE_SLOT(s3, v3), KEL_TYPE_SLOT(s4, v4),       \
            KEL_TYPE_SLOT(s5, v5), KEL_TYPE_SLOT(s6, v6), KEL_TYPE_SLOT(s7, v7), KEL_TYPE_SLOT(s8, v8)    \
    }
#define KEL_TYPE_BODY_18(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5, s6, v6, s7, v7, s8, v8, s9, v9)          \
    KEL_TYPE_INDICES(KEL_TYPE_ID(s1), KEL_TYPE_ID(s2), KEL_TYPE_ID(s3), KEL_TYPE_ID(s4), KEL_TYPE_ID(s5), \
        KEL_TYPE_ID(s6), KEL_TYPE_ID(s7), KEL_TYPE_ID(s8), KEL_TYPE_ID(s9)),                              \
    {                                                                                                     \
        KEL_TYPE_SLOT(s1, v1), KEL_TYPE_SLOT(s2, v2), KEL_TYPE_SLOT(s3, v3), KEL_TYPE_SLOT(s4, v4),       \
            KEL_TYPE_SLOT(s5, v5), KEL_TYPE_SLOT(s6, v6), KEL_TYPE_SLOT(s7, v7), KEL_TYPE_SLOT(s8, v8),   \
            KEL_TYPE_SLOT(s9, v9)                                                                         \
    }
#define KEL_TYPE_BODY_20(s1, v1, s2, v2, s3, v3, s4, v4, s5, v5, s6, v6, s7, v7, s8, v8, s9, v9, s10, v10) \
    KEL_TYPE_INDICES(KEL_TYPE_ID(s1), KEL_TYPE_ID(s2), KEL_TYPE_ID(s3), KEL_TYPE_ID(s4), KEL_TYPE_ID(s5),  \
        KEL_TYPE_ID(s6), KEL_TYPE_ID(s7), KEL_TYPE_ID(s8), KEL_TYPE_ID(s9), KEL_TYPE_ID(s10)),             \
    {                                                                                                      \
        KEL_TYPE_SLOT(s1, v1), KEL_TYPE_SLOT(s2, v2), KEL_TYPE_SLOT(s3, v3), KEL_TYPE_SLOT(s4, v4),        \
            KEL_TYPE_SLOT(s5, v5), KEL_TYPE_SLOT(s6, v6), KEL_TYPE_SLOT(s7, v7), KEL_TYPE_SLOT(s8, v8),    \
            KEL_TYPE_SLOT(s9, v9), KEL_TYPE_SLOT(s10, v10)                                                 \
    }
#define KEL_TYPE_BODY_22(                                                                                 \
    s1, v1, s2, v2, s3, v3, s4, v4, s5, v5, s6, v6, s7, v7, s8, v8, s9, v9, s10, v10, s11, v11)           \
    KEL_TYPE_INDICES(KEL_TYPE_ID(s1), KEL_TYPE_ID(s2), KEL_TYPE_ID(s3), KEL_TYPE_ID(s4), KEL_TYPE_ID(s5), \
        KEL_TYPE_ID(s6), KEL_TYPE_ID(s7), KEL_TYPE_ID(s8), KEL_TYPE_ID(s9), KEL_TYPE_ID(s10),             \
        KEL_TYPE_ID(s11)),                                                                                \
    {                                                                                                     \
        KEL_TYPE_SLOT(s1, v1), KEL_TYPE_SLOT(s2, v2), KEL_TYPE_SLOT(s3, v3), KEL_TYPE_SLOT(s4, v4),       \
            KEL_TYPE_SLOT(s5, v5), KEL_TYPE_SLOT(s6, v6), KEL_TYPE_SLOT(s7, v7), KEL_TYPE_SLOT(s8, v8),   \
            KEL_TYPE_SLOT(s9, v9), KEL_TYPE_SLOT(s10, v10), KEL_TYPE_SLOT(s11, v11)                       \
    }
#define KEL_TYPE_BODY_24(                                                                                    \
    s1, v1, s2, v2, s3, v3, s4, v4, s5, v5, s6, v6, s7, v7, s8, v8, s9, v9, s10, v10, s11, v11, s12, v12)    \
    KEL_TYPE_INDICES(KEL_TYPE_ID(s1), KEL_TYPE_ID(s2), KEL_TYPE_ID(s3), KEL_TYPE_ID(s4), KEL_TYPE_ID(s5),    \
        KEL_TYPE_ID(s6), KEL_TYPE_ID(s7), KEL_TYPE_ID(s8), KEL_TYPE_ID(s9), KEL_TYPE_ID(s10),                \
        KEL_TYPE_ID(s11), KEL_TYPE_ID(s12)),                                                                 \
    {                                                                                                        \
        KEL_TYPE_SLOT(s1, v1), KEL_TYPE_SLOT(s2, v2), KEL_TYPE_SLOT(s3, v3), KEL_TYPE_SLOT(s4, v4),          \
            KEL_TYPE_SLOT(s5, v5), KEL_TYPE_SLOT(s6, v6), KEL_TYPE_SLOT(s7, v7), KEL_TYPE_SLOT(s8, v8),      \
            KEL_TYPE_SLOT(s9, v9), KEL_TYPE_SLOT(s10, v10), KEL_TYPE_SLOT(s11, v11), KEL_TYPE_SLOT(s12, v12) \
    }

// ---------------------------------------------------------------------------
// Built-in type records and read-only objects.
// ---------------------------------------------------------------------------

extern const kel_obj_type_t kel_type_type;
extern const kel_obj_type_t kel_type_int;
extern const kel_obj_type_t kel_type_str;
extern const kel_obj_type_t kel_type_bytes;
extern const kel_obj_type_t kel_type_float;
extern const kel_obj_type_t kel_type_bool;
extern const kel_obj_type_t kel_type_NoneType;
extern const kel_obj_type_t kel_type_tuple;
extern const kel_obj_type_t kel_type_list;
extern const kel_obj_type_t kel_type_dict;
extern const kel_obj_type_t kel_type_polymorph_iter;
extern const kel_obj_type_t kel_type_singleton;

// Ellipsis and NotImplemented: a header plus the qstr of the name they print.
typedef struct _kel_obj_singleton_t {
    kel_obj_base_t base;
    qstr name;
} kel_obj_singleton_t;

extern const kel_obj_singleton_t kel_const_ellipsis_obj;
extern const kel_obj_singleton_t kel_const_notimplemented_obj;
#define KEL_CONST_ELLIPSIS (KEL_OBJ_FROM_PTR(&kel_const_ellipsis_obj))
#define KEL_CONST_NOTIMPLEMENTED (KEL_OBJ_FROM_PTR(&kel_const_notimplemented_obj))

// Shared read-only empty objects, compared against by address. Their records
// are in py/objtuple.h, py/objstr.h and py/map.h.
struct _kel_obj_tuple_t;
struct _kel_obj_str_t;
extern const struct _kel_obj_tuple_t kel_const_empty_tuple_obj;
extern const struct _kel_obj_str_t kel_const_empty_bytes_obj;
extern const kel_obj_dict_t kel_const_empty_dict_obj;
#define KEL_CONST_EMPTY_TUPLE (KEL_OBJ_FROM_PTR(&kel_const_empty_tuple_obj))

// The polymorphic iterator built in a caller's iteration buffer: it calls
// iternext(self) where self is this record (sequence and next index inside).
typedef struct _kel_obj_polymorph_iter_t {
    kel_obj_base_t base;
    kel_iternext_fun_t iternext;
    kel_obj_t obj;
    size_t cur;
} kel_obj_polymorph_iter_t;
static_assert(sizeof(kel_obj_polymorph_iter_t) == sizeof(kel_obj_iter_buf_t));

// Builds a polymorphic iterator over obj, from its first item, in iter_buf.
inline kel_obj_t kel_obj_polymorph_iter_init(
    kel_obj_iter_buf_t *iter_buf, kel_iternext_fun_t iternext, kel_obj_t obj) {
    kel_obj_polymorph_iter_t *it = (kel_obj_polymorph_iter_t *)(void *)iter_buf;
    it->base.type = &kel_type_polymorph_iter;
    it->iternext = iternext;
    it->obj = obj;
    it->cur = 0;
    return KEL_OBJ_FROM_PTR(it);
}

// ---------------------------------------------------------------------------
// Integers. A heap integer holds a sign-magnitude number of 16-bit digits.
// ---------------------------------------------------------------------------

typedef uint16_t mpz_dig_t;
typedef uint32_t mpz_dbl_dig_t;
typedef int32_t mpz_dbl_dig_signed_t;
inline constexpr unsigned MPZ_DIG_SIZE = 16;
inline constexpr mpz_dig_t MPZ_DIGIT_MASK = 0xffff;

typedef struct _mpz_t {
    size_t neg : 1; // negative; zero never is
    size_t fixed_dig : 1; // dig is the caller's storage: never grown or freed
    size_t alloc : 30; // capacity of dig in digits
    size_t len; // digits in use; the top one is nonzero; zero has len 0
    mpz_dig_t *dig; // least significant digit first
} mpz_t;
static_assert(sizeof(mpz_t) == 3 * sizeof(size_t));

typedef struct _kel_obj_int_t {
    kel_obj_base_t base;
    mpz_t mpz;
} kel_obj_int_t;

kel_obj_t kel_obj_new_int(kel_int_t value);
kel_obj_t kel_obj_new_int_from_uint(kel_uint_t value);
kel_obj_t kel_obj_new_int_from_ll(long long value); // always a heap integer
kel_obj_t kel_obj_new_int_from_ull(unsigned long long value); // always a heap integer
kel_obj_t kel_obj_new_int_from_float(float value); // truncates; ValueError/OverflowError for nan/inf
// Digits of base (2..36, '_' skipped) into a new heap integer; *str advances past them.
kel_obj_t kel_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned base);
bool kel_obj_is_int(kel_obj_t o); // small or heap int (not bool)
kel_int_t kel_obj_int_get_checked(kel_obj_t self_in); // OverflowError beyond 31 bits
kel_int_t kel_obj_int_get_truncated(kel_obj_t self_in);
int kel_obj_int_sign(kel_obj_t self_in);
// Text of an integer in base 2..16; see the formatter in py/objint.cpp.
char *kel_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, kel_obj_t self_in, int base,
    const char *prefix, char base_char, char comma);
size_t kel_int_format_size(size_t num_bits, int base, const char *prefix, char comma);
// Decimal text of v written backwards to end (up to 11 bytes, no NUL); its start.
char *kel_int_to_decimal(kel_int_t v, char *end);
void kel_obj_int_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind);
kel_obj_t kel_obj_int_unary_op(kel_unary_op_t op, kel_obj_t o_in);
kel_obj_t kel_obj_int_binary_op(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in);
float kel_obj_int_as_float_impl(kel_obj_t self_in); // a heap integer's value as a float

kel_int_t kel_small_int_modulo(kel_int_t dividend, kel_int_t divisor);
kel_int_t kel_small_int_floor_divide(kel_int_t num, kel_int_t denom);

// ---------------------------------------------------------------------------
// Floats.
// ---------------------------------------------------------------------------

// The hash of a float as a word (kept to 31 bits by the caller): an integral
// value hashes like the equal integer (a big one by its low 32 bits, negated
// when negative), any other value like its truncation toward zero; NaN gives
// 0 and the infinities saturate.
kel_uint_t kel_float_hash_word(float f);
// A binary operation with a float left operand; null when rhs is not a number.
kel_obj_t kel_obj_float_binary_op(kel_binary_op_t op, kel_obj_t rhs_in, float lhs_val);
// <, >, ==, <=, >= between a float and an integer of any size, exactly (not
// through the integer's nearest float); float_on_left gives the order.
kel_obj_t kel_obj_float_compare_int(kel_binary_op_t op, float f, kel_obj_t int_in, bool float_on_left);
// True for the five ordering and equality codes (LESS ... MORE_EQUAL).
bool kel_binary_op_is_comparison(kel_binary_op_t op);

// ---------------------------------------------------------------------------
// Generic operations. Those that can fail raise; _maybe forms return
// false / KEL_OBJ_NULL instead.
// ---------------------------------------------------------------------------

// The type of a word that is no heap object (small integers, interned
// strings, immediates and packed floats).
const kel_obj_type_t *kel_obj_get_immediate_type(kel_obj_t o);
inline const kel_obj_type_t *kel_obj_get_type(kel_obj_t o) {
    if (KEL_OBJ_IS_OBJ(o)) {
        return KEL_OBJ_TO_PTR<kel_obj_base_t>(o)->type;
    }
    return kel_obj_get_immediate_type(o);
}
const char *kel_obj_get_type_str(kel_obj_t o);
qstr kel_obj_get_type_qstr(kel_obj_t o);
// Exact type test (a subclass's instance is not of type).
inline bool kel_obj_is_type(kel_obj_t o, const kel_obj_type_t *type) {
    return KEL_OBJ_IS_OBJ(o) && o != KEL_OBJ_NULL && KEL_OBJ_TO_PTR<kel_obj_base_t>(o)->type == type;
}

bool kel_obj_is_true(kel_obj_t o);
bool kel_obj_is_callable(kel_obj_t o);
bool kel_obj_equal(kel_obj_t a, kel_obj_t b);
kel_obj_t kel_obj_equal_not_equal(kel_binary_op_t op, kel_obj_t a, kel_obj_t b);

kel_obj_t kel_obj_len_maybe(kel_obj_t o);
kel_obj_t kel_obj_len(kel_obj_t o);

kel_int_t kel_obj_get_int(kel_obj_t o);
bool kel_obj_get_int_maybe(kel_obj_t o, kel_int_t *value);
kel_int_t kel_obj_get_int_truncated(kel_obj_t o);
float kel_obj_get_float(kel_obj_t o);
bool kel_obj_get_float_maybe(kel_obj_t o, float *value);
void kel_obj_get_complex(kel_obj_t o, float *real, float *imag);
bool kel_obj_get_complex_maybe(kel_obj_t o, float *real, float *imag);

void kel_obj_get_array(kel_obj_t o, size_t *len, kel_obj_t **items);
void kel_obj_get_array_fixed_n(kel_obj_t o, size_t n, kel_obj_t **items);
size_t kel_get_index(const kel_obj_type_t *type, size_t len, kel_obj_t index, bool is_slice);

kel_obj_t kel_obj_subscr(kel_obj_t o, kel_obj_t index, kel_obj_t value);
kel_obj_t kel_obj_generic_subscript_getiter(kel_obj_t o, kel_obj_iter_buf_t *iter_buf);
bool kel_get_buffer(kel_obj_t o, kel_buffer_info_t *bufinfo, kel_uint_t flags);
void kel_get_buffer_raise(kel_obj_t o, kel_buffer_info_t *bufinfo, kel_uint_t flags);

void kel_obj_print_helper(const kel_print_t *print, kel_obj_t o, kel_print_kind_t kind);
void kel_obj_print(kel_obj_t o, kel_print_kind_t kind);
kel_obj_t kel_obj_id(kel_obj_t o);

// The protocol record of o's type if its first field is protocol id `name`.
const void *kel_proto_get(uint16_t name, kel_obj_t o);

#endif // KEL_PY_OBJ_H
