// Scopes of one compilation (module, class bodies, functions, lambdas,
// comprehensions) and their identifiers: kinds, local numbers and the
// closing-over of names used by inner scopes.
#ifndef KEL_PY_SCOPE_H
#define KEL_PY_SCOPE_H

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"
#include "py/qstr.h"

struct _kel_raw_code_t;

typedef enum {
    ID_INFO_KIND_UNDECIDED = 0,
    ID_INFO_KIND_GLOBAL_IMPLICIT = 1, // read but never bound here
    ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED = 2, // bound in a module or class body
    ID_INFO_KIND_GLOBAL_EXPLICIT = 3, // declared global
    ID_INFO_KIND_LOCAL = 4,
    ID_INFO_KIND_CELL = 5, // local that an inner scope uses
    ID_INFO_KIND_FREE = 6, // cell of an enclosing scope
} id_info_kind_t;

enum {
    ID_FLAG_IS_PARAM = 0x01,
    ID_FLAG_IS_STAR_PARAM = 0x02,
    ID_FLAG_IS_DBL_STAR_PARAM = 0x04,
};

typedef struct _id_info_t {
    uint8_t kind;
    uint8_t flags;
    // The local number, once resolved (locals, cells, free variables).
    uint16_t local_num;
    qstr qst;
} id_info_t;

typedef enum {
    SCOPE_MODULE = 0,
    SCOPE_CLASS = 1,
    SCOPE_LAMBDA = 2,
    SCOPE_LIST_COMP = 3,
    SCOPE_DICT_COMP = 4,
    SCOPE_SET_COMP = 5,
    SCOPE_GEN_EXPR = 6,
    SCOPE_FUNCTION = 7,
} scope_kind_t;

// Kinds from SCOPE_LAMBDA on get a frame of their own and fast locals.
#define SCOPE_IS_FUNC_LIKE(kind) ((kind) >= SCOPE_LAMBDA)

// Emit options carried from a scope to the scopes inside it.
enum {
    KEL_EMIT_OPT_NONE = 0,
    KEL_EMIT_OPT_BYTECODE = 1,
    KEL_EMIT_OPT_NATIVE_PYTHON = 2,
    KEL_EMIT_OPT_VIPER = 3,
    KEL_EMIT_OPT_ASM = 4,
};

// Invariant: id_info[0 .. id_info_len) are distinct names, in order of first
// appearance (parameters first in function-like scopes).
typedef struct _scope_t {
    scope_kind_t kind;
    struct _scope_t *parent;
    struct _scope_t *next;
    uint32_t pn; // parse node of the construct (kel_parse_node_t)
    struct _kel_raw_code_t *raw_code;
    uint16_t simple_name;
    uint16_t scope_flags; // KEL_SCOPE_FLAG_* of py/bc.h
    uint16_t emit_options;
    uint16_t num_pos_args;
    uint16_t num_kwonly_args;
    uint16_t num_def_pos_args;
    uint16_t num_locals;
    uint16_t stack_size;
    uint16_t exc_stack_size;
    uint16_t id_info_alloc;
    uint16_t id_info_len;
    id_info_t *id_info;
} scope_t;

// Simple names of the scope kinds that have a fixed one (0 for class and
// function, which take their own name).
extern const uint16_t scope_simple_name_table[8];

scope_t *kel_scope_new(scope_kind_t kind, uint32_t pn, uint16_t emit_options);
void kel_scope_free(scope_t *scope);
// The identifier named qst, or null.
id_info_t *kel_scope_find(scope_t *scope, qstr qst);
// The identifier named qst, added with the given kind if not present;
// *added tells which happened.
id_info_t *kel_scope_find_or_add_id(scope_t *scope, qstr qst, id_info_kind_t kind, bool *added);
// The identifier named qst in the outermost (module) scope, or null.
id_info_t *kel_scope_find_global(scope_t *scope, qstr qst);
// Makes id (of scope) a free variable if an enclosing function-like scope
// binds the name, and propagates the name outward as free/cell.
void kel_scope_check_to_close_over(scope_t *scope, id_info_t *id);

#endif // KEL_PY_SCOPE_H
