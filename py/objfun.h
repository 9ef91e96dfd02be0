// Callable objects: bytecode functions with their defaults, closures and cells,
// bound methods, the built-in function records through which native code is
// exposed to Python, and the binding of call arguments into a frame.
#ifndef KEL_PY_OBJFUN_H
#define KEL_PY_OBJFUN_H

#include "py/bc.h"
#include "py/map.h"
#include "py/obj.h"

// A native function taking a fixed 0 to 3 arguments; the type tells the arity.
typedef struct _kel_obj_fun_builtin_fixed_t {
    kel_obj_base_t base;
    union {
        kel_fun_0_t _0;
        kel_fun_1_t _1;
        kel_fun_2_t _2;
        kel_fun_3_t _3;
    } fun;
} kel_obj_fun_builtin_fixed_t;

typedef kel_obj_t (*kel_fun_var_t)(size_t n_args, const kel_obj_t *args);
typedef kel_obj_t (*kel_fun_kw_t)(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args);

// A native function with a variable argument count. sig: minimum << 17,
// maximum << 1, bit 0 set when keywords are accepted (then fun.kw is called).
typedef struct _kel_obj_fun_builtin_var_t {
    kel_obj_base_t base;
    uint32_t sig;
    union {
        kel_fun_var_t var;
        kel_fun_kw_t kw;
    } fun;
} kel_obj_fun_builtin_var_t;

static_assert(sizeof(kel_obj_fun_builtin_fixed_t) == 8);
static_assert(sizeof(kel_obj_fun_builtin_var_t) == 12);

extern const kel_obj_type_t kel_type_fun_builtin_0;
extern const kel_obj_type_t kel_type_fun_builtin_1;
extern const kel_obj_type_t kel_type_fun_builtin_2;
extern const kel_obj_type_t kel_type_fun_builtin_3;
extern const kel_obj_type_t kel_type_fun_builtin_var;

// The largest argument count a variable-arity function can declare.
inline constexpr uint32_t KEL_OBJ_FUN_ARGS_MAX = 0xffff;

constexpr uint32_t kel_obj_fun_make_sig(uint32_t n_min, uint32_t n_max, bool takes_kw) {
    return (n_min << 17) | (n_max << 1) | (takes_kw ? 1u : 0u);
}

// Raises TypeError when n_args/n_kw do not fit sig.
void kel_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig);

// Definitions of read-only function objects:
//   KEL_DEFINE_CONST_FUN_OBJ_1(foo_obj, foo);          // kel_obj_t foo(kel_obj_t)
//   KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(bar_obj, 1, 3, bar);
//   KEL_DEFINE_CONST_FUN_OBJ_KW(baz_obj, 1, baz);       // (n_args, args, kw_map)
#define KEL_DEFINE_CONST_FUN_OBJ_0(obj_name, fun_name) \
    const kel_obj_fun_builtin_fixed_t obj_name = {{&kel_type_fun_builtin_0}, {._0 = fun_name}}
#define KEL_DEFINE_CONST_FUN_OBJ_1(obj_name, fun_name) \
    const kel_obj_fun_builtin_fixed_t obj_name = {{&kel_type_fun_builtin_1}, {._1 = fun_name}}
#define KEL_DEFINE_CONST_FUN_OBJ_2(obj_name, fun_name) \
    const kel_obj_fun_builtin_fixed_t obj_name = {{&kel_type_fun_builtin_2}, {._2 = fun_name}}
#define KEL_DEFINE_CONST_FUN_OBJ_3(obj_name, fun_name) \
    const kel_obj_fun_builtin_fixed_t obj_name = {{&kel_type_fun_builtin_3}, {._3 = fun_name}}
#define KEL_DEFINE_CONST_FUN_OBJ_VAR(obj_name, n_args_min, fun_name)         \
    const kel_obj_fun_builtin_var_t obj_name = {{&kel_type_fun_builtin_var}, \
        kel_obj_fun_make_sig(n_args_min, KEL_OBJ_FUN_ARGS_MAX, false), {.var = fun_name}}
#define KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name, n_args_min, n_args_max, fun_name) \
    const kel_obj_fun_builtin_var_t obj_name = {                                         \
        {&kel_type_fun_builtin_var}, kel_obj_fun_make_sig(n_args_min, n_args_max, false), {.var = fun_name}}
#define KEL_DEFINE_CONST_FUN_OBJ_KW(obj_name, n_args_min, fun_name)          \
    const kel_obj_fun_builtin_var_t obj_name = {{&kel_type_fun_builtin_var}, \
        kel_obj_fun_make_sig(n_args_min, KEL_OBJ_FUN_ARGS_MAX, true), {.kw = fun_name}}

#define KEL_DECLARE_CONST_FUN_OBJ_0(obj_name) extern const kel_obj_fun_builtin_fixed_t obj_name
#define KEL_DECLARE_CONST_FUN_OBJ_1(obj_name) extern const kel_obj_fun_builtin_fixed_t obj_name
#define KEL_DECLARE_CONST_FUN_OBJ_2(obj_name) extern const kel_obj_fun_builtin_fixed_t obj_name
#define KEL_DECLARE_CONST_FUN_OBJ_3(obj_name) extern const kel_obj_fun_builtin_fixed_t obj_name
#define KEL_DECLARE_CONST_FUN_OBJ_VAR(obj_name) extern const kel_obj_fun_builtin_var_t obj_name
#define KEL_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name) extern const kel_obj_fun_builtin_var_t obj_name
#define KEL_DECLARE_CONST_FUN_OBJ_KW(obj_name) extern const kel_obj_fun_builtin_var_t obj_name

// ---------------------------------------------------------------------------
// Bytecode functions.
// ---------------------------------------------------------------------------

// The frame of a running bytecode function (defined in py/vm.h).
typedef struct _kel_code_state_t kel_code_state_t;

// A bytecode function. Its type is `function`, or the generator / coroutine
// function types (py/objgenerator.h) for generator and async functions.
// extra_args: the D positional default values in order, then the dict of
// keyword-only defaults when the scope flags have KEL_SCOPE_FLAG_DEFKWARGS.
typedef struct _kel_obj_fun_bc_t {
    kel_obj_base_t base;
    const kel_module_context_t *context;
    kel_raw_code_t *const *child_table;
    const uint8_t *bytecode; // function data block: signature, prelude, code
    kel_obj_t extra_args[];
} kel_obj_fun_bc_t;
static_assert(offsetof(kel_obj_fun_bc_t, context) == 4);
static_assert(offsetof(kel_obj_fun_bc_t, child_table) == 8);
static_assert(offsetof(kel_obj_fun_bc_t, bytecode) == 12);
static_assert(offsetof(kel_obj_fun_bc_t, extra_args) == 16);

extern const kel_obj_type_t kel_type_fun_bc;

// Print ("<function NAME at ADDR>") and attribute (__name__, __globals__) slots
// shared by every bytecode function type.
void kel_obj_fun_bc_print(const kel_print_t *print, kel_obj_t o, kel_print_kind_t kind);
void kel_obj_fun_bc_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest);

// A new function over the data block code. def_args is null or two words: the
// tuple of positional defaults (or null) and the dict of keyword-only defaults
// (or null). The type is chosen from the scope flags.
kel_obj_t kel_obj_new_fun_bc(const kel_obj_t *def_args, const uint8_t *code,
    const kel_module_context_t *context, kel_raw_code_t *const *child_table);

// A function from a prototype, which must be bytecode raw code.
kel_obj_t kel_make_function_from_proto_fun(
    const void *proto_fun, const kel_module_context_t *context, const kel_obj_t *def_args);
// n_closed_over: the low byte is the number of cells; with 0x100 set, args
// begins with the two default words, followed by the cells.
kel_obj_t kel_make_closure_from_proto_fun(const void *proto_fun, const kel_module_context_t *context,
    kel_uint_t n_closed_over, const kel_obj_t *args);

// The simple name of a bytecode function, closure, built-in or bound method
// (KEL_QSTR_ when it has none).
qstr kel_obj_fun_get_name(kel_obj_t fun);
// The globals dict of a bytecode function's module.
kel_obj_dict_t *kel_obj_fun_get_globals(kel_obj_t fun);

// Binds n_args positional values followed by n_kw (interned key, value) pairs
// into the frame's locals. code_state->fun_bc and n_state must be set; on
// return ip is at the first opcode, sp one below state[0], exc_sp_idx 0.
// Raises TypeError for every mismatch between the call and the signature.
void kel_setup_code_state(kel_code_state_t *code_state, size_t n_args, size_t n_kw, const kel_obj_t *args);

// A fresh frame on the frame stack for a call of fun: the n_prefix words of
// prefix (a closure's cells), then n_args positional values and n_kw (key,
// value) pairs bound into its locals, ip at the first opcode; the caller runs
// it (globals not switched) and frees it. Raises RuntimeError("pystack
// exhausted") when it does not fit and TypeError when the call does not match
// the signature (the frame is then released by the raise). With a prefix,
// only a call of exactly the positional parameters is bound: otherwise the
// result is null and nothing is allocated.
kel_code_state_t *kel_obj_fun_bc_new_frame(kel_obj_fun_bc_t *fun, const kel_obj_t *prefix, size_t n_prefix,
    size_t n_args, size_t n_kw, const kel_obj_t *args);

// The same for a call with n_args positional arguments only (no prefix, no
// keywords), the commonest call: arguments in registers on the host.
#if defined(__i386__)
#define KEL_FRAME_REGPARM __attribute__((regparm(3)))
#else
#define KEL_FRAME_REGPARM
#endif
KEL_FRAME_REGPARM kel_code_state_t *kel_obj_fun_bc_new_frame_pos(
    kel_obj_fun_bc_t *fun, size_t n_args, const kel_obj_t *args);

// ---------------------------------------------------------------------------
// Cells, closures, bound methods.
// ---------------------------------------------------------------------------

// A closed-over variable; obj is null while it is unbound.
typedef struct _kel_obj_cell_t {
    kel_obj_base_t base;
    kel_obj_t obj;
} kel_obj_cell_t;

// A function together with the cells of the variables it closes over.
typedef struct _kel_obj_closure_t {
    kel_obj_base_t base;
    kel_obj_t fun;
    size_t n_closed;
    kel_obj_t closed[];
} kel_obj_closure_t;

// The same for a call of closure (over a bytecode function) with n_args
// positional arguments only: its cells come before them.
KEL_FRAME_REGPARM kel_code_state_t *kel_obj_fun_bc_new_frame_closed(
    const kel_obj_closure_t *closure, size_t n_args, const kel_obj_t *args);

// A callable with its first argument attached.
typedef struct _kel_obj_bound_meth_t {
    kel_obj_base_t base;
    kel_obj_t meth;
    kel_obj_t self;
} kel_obj_bound_meth_t;

static_assert(sizeof(kel_obj_cell_t) == 8);
static_assert(sizeof(kel_obj_closure_t) == 12);
static_assert(sizeof(kel_obj_bound_meth_t) == 12);

extern const kel_obj_type_t kel_type_cell;
extern const kel_obj_type_t kel_type_closure;
extern const kel_obj_type_t kel_type_bound_meth;

kel_obj_t kel_obj_new_cell(kel_obj_t obj);
kel_obj_t kel_obj_cell_get(kel_obj_t self_in);
void kel_obj_cell_set(kel_obj_t self_in, kel_obj_t obj);
kel_obj_t kel_obj_new_closure(kel_obj_t fun, size_t n_closed, const kel_obj_t *closed);
kel_obj_t kel_obj_new_bound_meth(kel_obj_t meth, kel_obj_t self);

// Calls meth with self prepended to the n_args positional values (and n_kw
// keyword pairs after them); the combined array lives on the frame stack.
kel_obj_t kel_call_method_self_n_kw(
    kel_obj_t meth, kel_obj_t self, size_t n_args, size_t n_kw, const kel_obj_t *args);

#endif // KEL_PY_OBJFUN_H
