// The bytecode emitter: turns the compiler's abstract operations into the
// function data blocks of py/bc.h, tracking stack depth, labels and jump
// sizes over the four compiler passes, and filling the module's constant
// tables.
#ifndef KEL_PY_EMIT_H
#define KEL_PY_EMIT_H

#include <stddef.h>
#include <stdint.h>

#include "py/bc.h"
#include "py/map.h"
#include "py/obj.h"
#include "py/qstr.h"
#include "py/scope.h"

// The compiler passes.
enum {
    KEL_PASS_SCOPE = 1, // find scopes and identifiers
    KEL_PASS_STACK_SIZE = 2, // measure the stack depth
    KEL_PASS_CODE_SIZE = 3, // measure the code
    KEL_PASS_EMIT = 4, // write the code
};

// Kinds of name access.
typedef enum {
    KEL_EMIT_IDOP_LOCAL_FAST,
    KEL_EMIT_IDOP_LOCAL_DEREF,
} kel_emit_idop_local_kind_t;

typedef enum {
    KEL_EMIT_IDOP_GLOBAL_NAME,
    KEL_EMIT_IDOP_GLOBAL_GLOBAL,
} kel_emit_idop_global_kind_t;

typedef enum {
    KEL_EMIT_SUBSCR_LOAD,
    KEL_EMIT_SUBSCR_STORE,
    KEL_EMIT_SUBSCR_DELETE,
} kel_emit_subscr_kind_t;

typedef kel_emit_subscr_kind_t kel_emit_attr_kind_t;
#define KEL_EMIT_ATTR_LOAD KEL_EMIT_SUBSCR_LOAD
#define KEL_EMIT_ATTR_STORE KEL_EMIT_SUBSCR_STORE
#define KEL_EMIT_ATTR_DELETE KEL_EMIT_SUBSCR_DELETE

typedef enum {
    KEL_EMIT_IMPORT_NAME,
    KEL_EMIT_IMPORT_FROM,
    KEL_EMIT_IMPORT_STAR,
} kel_emit_import_kind_t;

typedef enum {
    KEL_EMIT_SETUP_BLOCK_WITH,
    KEL_EMIT_SETUP_BLOCK_EXCEPT,
    KEL_EMIT_SETUP_BLOCK_FINALLY,
} kel_emit_setup_block_kind_t;

typedef enum {
    KEL_EMIT_BUILD_TUPLE,
    KEL_EMIT_BUILD_LIST,
    KEL_EMIT_BUILD_MAP,
    KEL_EMIT_BUILD_SET,
    KEL_EMIT_BUILD_SLICE,
} kel_emit_build_kind_t;

typedef enum {
    KEL_EMIT_YIELD_VALUE,
    KEL_EMIT_YIELD_FROM,
} kel_emit_yield_kind_t;

// Collection kinds of STORE_COMP (bits 0-1 of its operand).
enum {
    KEL_EMIT_COMP_LIST = 0,
    KEL_EMIT_COMP_DICT = 1,
    KEL_EMIT_COMP_SET = 2,
};

// Bit 15 of a break label: the loop is a `for` whose iterator holds four
// stack slots, which a jump out of the loop must drop.
#define KEL_EMIT_BREAK_FROM_FOR (0x8000)
// An unused label (no loop open).
#define KEL_EMIT_LABEL_NONE (0xffff)

// State shared by all scopes of one compilation.
typedef struct _kel_emit_common_t {
    uint8_t pass;
    uint16_t ct_cur_child; // next child index in the current scope
    struct _kel_raw_code_t **children; // child array of the scope being emitted
    kel_map_t qstr_map; // qstr number (small int) -> index in the qstr table
    kel_obj_t const_obj_list; // list: the future object table
} kel_emit_common_t;

// Per-scope emitter state; one record serves every scope in turn.
typedef struct _emit_t {
    uint8_t dummy_data; // absorbs writes in the sizing passes
    uint8_t pass;
    bool suppress; // set after an unconditional transfer of control
    int stack_size; // current depth
    kel_emit_common_t *emit_common;
    scope_t *scope;
    size_t last_source_line_offset;
    size_t last_source_line;
    size_t max_num_labels;
    size_t *label_offsets;
    size_t code_info_offset;
    size_t code_info_size;
    size_t bytecode_offset;
    size_t bytecode_size;
    uint8_t *code_base;
    bool overflow; // a jump did not fit in 15 bits
    size_t n_info;
    size_t n_cell;
    // Beyond the fixed record: bookkeeping of the repeated emit pass.
    size_t code_alloc; // bytes allocated at code_base
    bool labels_moved; // a label got another offset than in the previous pass
    uint8_t emit_repeats; // emit passes run for the current scope
} emit_t;

// Identifier operations, selected by kel_emit_common_id_op from the kind of
// the identifier.
typedef struct _kel_emit_method_table_id_ops_t {
    void (*local)(emit_t *emit, qstr qst, size_t local_num, kel_emit_idop_local_kind_t kind);
    void (*global)(emit_t *emit, qstr qst, kel_emit_idop_global_kind_t kind);
} kel_emit_method_table_id_ops_t;

extern const kel_emit_method_table_id_ops_t kel_emit_bc_method_table_load_id_ops;
extern const kel_emit_method_table_id_ops_t kel_emit_bc_method_table_store_id_ops;
extern const kel_emit_method_table_id_ops_t kel_emit_bc_method_table_delete_id_ops;

void kel_emit_common_init(kel_emit_common_t *common, qstr source_file);
// Raises RuntimeError when qst does not fit the 16 bits of a qstr table entry.
void kel_emit_check_qstr_fits(qstr qst);
size_t kel_emit_common_use_qstr(kel_emit_common_t *common, qstr qst);
size_t kel_emit_common_use_const_obj(kel_emit_common_t *common, kel_obj_t obj);
// Emits the access of identifier qst of scope with the operation of ops
// chosen by its kind.
void kel_emit_common_id_op(emit_t *emit, const kel_emit_method_table_id_ops_t *ops, scope_t *scope, qstr qst);
// True when a and b may share one object-table entry.
bool kel_emit_common_const_obj_equal(kel_obj_t a, kel_obj_t b);

// Raw code glue.
struct _kel_raw_code_t *kel_emit_glue_new_raw_code(void);
void kel_emit_glue_assign_bytecode(
    struct _kel_raw_code_t *rc, const uint8_t *code, struct _kel_raw_code_t **children, uint16_t scope_flags);

// Life cycle.
emit_t *emit_bc_new(kel_emit_common_t *emit_common);
void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels);
void emit_bc_free(emit_t *emit);
void kel_emit_bc_start_pass(emit_t *emit, int pass, scope_t *scope);
// False when the emit pass must be run again (the code shrank or moved).
bool kel_emit_bc_end_pass(emit_t *emit);

// Bookkeeping.
void kel_emit_bc_adjust_stack_size(emit_t *emit, int delta);
void kel_emit_bc_set_source_line(emit_t *emit, size_t line);
void kel_emit_bc_label_assign(emit_t *emit, size_t label);
bool kel_emit_bc_last_emit_was_return_value(emit_t *emit);

// Instructions.
void kel_emit_bc_import(emit_t *emit, qstr qst, kel_emit_import_kind_t kind);
void kel_emit_bc_load_const_tok(emit_t *emit, int tok);
void kel_emit_bc_load_const_small_int(emit_t *emit, int32_t arg);
void kel_emit_bc_load_const_str(emit_t *emit, qstr qst);
void kel_emit_bc_load_const_obj(emit_t *emit, kel_obj_t obj);
void kel_emit_bc_load_null(emit_t *emit);
void kel_emit_bc_load_local(emit_t *emit, qstr qst, size_t local_num, kel_emit_idop_local_kind_t kind);
void kel_emit_bc_load_global(emit_t *emit, qstr qst, kel_emit_idop_global_kind_t kind);
void kel_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super);
void kel_emit_bc_load_build_class(emit_t *emit);
void kel_emit_bc_subscr(emit_t *emit, kel_emit_subscr_kind_t kind);
void kel_emit_bc_attr(emit_t *emit, qstr qst, kel_emit_attr_kind_t kind);
void kel_emit_bc_store_local(emit_t *emit, qstr qst, size_t local_num, kel_emit_idop_local_kind_t kind);
void kel_emit_bc_store_global(emit_t *emit, qstr qst, kel_emit_idop_global_kind_t kind);
void kel_emit_bc_delete_local(emit_t *emit, qstr qst, size_t local_num, kel_emit_idop_local_kind_t kind);
void kel_emit_bc_delete_global(emit_t *emit, qstr qst, kel_emit_idop_global_kind_t kind);
void kel_emit_bc_dup_top(emit_t *emit);
void kel_emit_bc_dup_top_two(emit_t *emit);
void kel_emit_bc_pop_top(emit_t *emit);
void kel_emit_bc_rot_two(emit_t *emit);
void kel_emit_bc_rot_three(emit_t *emit);
void kel_emit_bc_jump(emit_t *emit, size_t label);
void kel_emit_bc_pop_jump_if(emit_t *emit, bool cond, size_t label);
void kel_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, size_t label);
void kel_emit_bc_unwind_jump(emit_t *emit, size_t label, size_t except_depth);
void kel_emit_bc_setup_block(emit_t *emit, size_t label, kel_emit_setup_block_kind_t kind);
void kel_emit_bc_with_cleanup(emit_t *emit, size_t label);
void kel_emit_bc_async_with_setup_finally(
    emit_t *emit, size_t label_aexit_no_exc, size_t label_finally_block, size_t label_ret_unwind_jump);
void kel_emit_bc_end_finally(emit_t *emit);
void kel_emit_bc_get_iter(emit_t *emit, bool use_stack);
void kel_emit_bc_for_iter(emit_t *emit, size_t label);
void kel_emit_bc_for_iter_end(emit_t *emit);
void kel_emit_bc_pop_except_jump(emit_t *emit, size_t label);
void kel_emit_bc_unary_op(emit_t *emit, int op);
void kel_emit_bc_binary_op(emit_t *emit, int op);
void kel_emit_bc_build(emit_t *emit, size_t n_args, kel_emit_build_kind_t kind);
void kel_emit_bc_store_map(emit_t *emit);
void kel_emit_bc_store_comp(emit_t *emit, int kind, size_t collection_stack_index);
void kel_emit_bc_unpack_sequence(emit_t *emit, size_t n_args);
void kel_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right);
void kel_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults, size_t n_kw_defaults);
void kel_emit_bc_make_closure(
    emit_t *emit, scope_t *scope, size_t n_closed_over, size_t n_pos_defaults, size_t n_kw_defaults);
void kel_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword, size_t star_flags);
void kel_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword, size_t star_flags);
void kel_emit_bc_return_value(emit_t *emit);
void kel_emit_bc_raise_varargs(emit_t *emit, size_t n_args);
void kel_emit_bc_yield(emit_t *emit, kel_emit_yield_kind_t kind);
void kel_emit_bc_start_except_handler(emit_t *emit);
void kel_emit_bc_end_except_handler(emit_t *emit);

#endif // KEL_PY_EMIT_H
