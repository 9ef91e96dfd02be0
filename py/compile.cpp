// The compiler: walks the parse tree once per pass for every scope (scope
// discovery, stack size, code size, emit), resolves identifiers between the
// first and second pass, and drives the bytecode emitter.
#include "py/compile.h"

#include <string.h>

#include "py/emit.h"
#include "py/exception.h"
#include "py/fault.h"
#include "py/gc.h"
#include "py/grammar.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/scope.h"
#include "py/stackctrl.h"
#include "py/state.h"

namespace {

typedef kel_parse_node_t pn_t;
typedef kel_parse_node_struct_t pns_t;

// Assignment kinds.
enum {
    // The value to store is already on the stack. c_assign compiles the target's object and index
    // above it, and the store consumes them together.
    ASSIGN_STORE = 0,
    // First half of `t op= v`: evaluates the target's object and index once, leaves them on the
    // stack and loads the current value above them.
    ASSIGN_AUG_LOAD = 1,
    // Second half of `t op= v`: the object and index left by ASSIGN_AUG_LOAD lie under the result,
    // so they are moved into store order and not evaluated again.
    ASSIGN_AUG_STORE = 2,
};

// Break/continue label meaning no loop is open.
constexpr uint16_t LABEL_NONE = KEL_EMIT_LABEL_NONE;
// Labels must stay below the break-from-for mark.
constexpr size_t LABEL_MAX = 0x7ffe;

// State shared by the passes over every scope. compile_scope resets the label, loop and exception
// fields for each scope and pass. The scope list, the emitter tables and the first error last for
// the whole compilation.
struct compiler_t {
    uint8_t is_repl;
    uint8_t pass;
    // Set once a `*` parameter has been met. Pass 1 uses it while declaring parameters, and the
    // default-value code uses it again, saving and restoring it around nested functions.
    uint8_t have_star;
    kel_obj_t compile_error; // the first error, or null
    // 0 means no line is known yet. The first struct node handed to compile_error_set_line fixes
    // it, and later calls leave it alone.
    size_t compile_error_line;
    // Restarts at 0 for each scope and pass, so code must ask for labels in the same order in
    // every pass to get the same numbers.
    size_t next_label;
    // Keyword-only defaults seen so far in the parameter list being compiled; the next field
    // counts the positional ones.
    uint16_t num_dict_params;
    uint16_t num_default_params;
    // For a general `for` loop this number also carries the KEL_EMIT_BREAK_FROM_FOR mark, so it is
    // not a bare label there.
    uint16_t break_label;
    uint16_t continue_label;
    // Number of exception blocks open at the current point of the scope. It must be back at 0 when
    // an error-free pass ends.
    uint16_t cur_except_level;
    // The value of cur_except_level when the innermost loop began. The difference between the two
    // is how many blocks a break or continue has to unwind.
    uint16_t break_continue_except_level;
    scope_t *scope_head;
    scope_t *scope_cur;
    // Null until compile_all has created the module scope, so compiler_free tests it before use.
    emit_t *emit;
    kel_emit_common_t emit_common;
    scope_t *scope_tail; // last scope of the list, where new ones are linked
};

// ---------------------------------------------------------------------------
// Parse-node helpers.
// ---------------------------------------------------------------------------

inline bool pn_null(pn_t pn) {
    // A zero node stands for an optional child that is absent, such as a missing `else` part.
    return pn == 0;
}
inline bool pn_is_struct(pn_t pn) {
    return kel_parse_node_is_struct(pn);
}
inline bool pn_is_kind(pn_t pn, unsigned kind) {
    return kel_parse_node_is_struct_kind(pn, kind);
}
inline pns_t *pn_struct(pn_t pn) {
    return kel_parse_node_struct(pn);
}
inline unsigned pns_kind(const pns_t *pns) {
    return kel_parse_node_struct_kind(pns);
}
inline size_t pns_num(const pns_t *pns) {
    return kel_parse_node_struct_num_nodes(pns);
}
inline bool pn_is_id(pn_t pn) {
    return kel_parse_node_is_id(pn);
}
inline qstr pn_qstr(pn_t pn) {
    // The leaf argument is a qstr for identifiers and strings, but a token number for token
    // leaves. compile_node reads it through here before it knows which it has.
    return (qstr)kel_parse_node_leaf_arg(pn);
}
inline bool pn_is_token(pn_t pn, unsigned tok) {
    return kel_parse_node_is_token_kind(pn, tok);
}
inline size_t extract_list(pn_t *pn, unsigned kind, pn_t **nodes) {
    // Callers rely on a lone node coming back as a list of one and on a null node giving an empty
    // list. The node is passed by address, so the caller's variable should stay alive while the
    // list is in use.
    return kel_parse_node_extract_list(pn, kind, nodes);
}

// ---------------------------------------------------------------------------
// Errors, labels, emitter shortcuts.
// ---------------------------------------------------------------------------

void compile_error_set_line(compiler_t *comp, pn_t pn) {
    // Leaf nodes carry no source line, so an error on a leaf leaves the line at 0. An enclosing
    // statement, or at last the scope, fills it in.
    if (comp->compile_error_line == 0 && pn_is_struct(pn)) {
        comp->compile_error_line = pn_struct(pn)->source_line;
    }
}

// Records the error without raising it, and only the first one counts. Callers must return by
// themselves afterwards, and the loops over nodes and scopes stop by testing compile_error.
void compile_syntax_error(compiler_t *comp, pn_t pn, kel_rom_error_text_t msg) {
    if (comp->compile_error == KEL_OBJ_NULL) {
        comp->compile_error = kel_obj_new_exception_msg(&kel_type_SyntaxError, msg);
        compile_error_set_line(comp, pn);
    }
}

// Hands out 0, 1, 2 and so on within a scope. At the limit it records an error and returns
// LABEL_MAX, so the caller can finish its work before the error is noticed.
size_t comp_next_label(compiler_t *comp) {
    if (comp->next_label >= LABEL_MAX) {
        compile_syntax_error(comp, KEL_PARSE_NODE_NULL, KEL_ERROR_TEXT("function too complex"));
        return LABEL_MAX;
    }
    return comp->next_label++;
}

#define EMIT(op) kel_emit_bc_##op(comp->emit)
#define EMIT_ARG(op, ...) kel_emit_bc_##op(comp->emit, __VA_ARGS__)

void compile_node(compiler_t *comp, pn_t pn);

// ---------------------------------------------------------------------------
// Identifiers.
// ---------------------------------------------------------------------------

void compile_load_id(compiler_t *comp, qstr qst) {
    // In pass 1 a read only notes the name, as an implicit global when it is new. A later binding
    // in the same scope can still turn it into a local, so no load is chosen until the kinds are
    // settled.
    if (comp->pass == KEL_PASS_SCOPE) {
        bool added;
        kel_scope_find_or_add_id(comp->scope_cur, qst, ID_INFO_KIND_GLOBAL_IMPLICIT, &added);
    } else {
        kel_emit_common_id_op(comp->emit, &kel_emit_bc_method_table_load_id_ops, comp->scope_cur, qst);
    }
}

// Pass 1 bookkeeping of a name being bound in the current scope.
void compile_note_binding(compiler_t *comp, qstr qst) {
    bool added;
    id_info_t *id = kel_scope_find_or_add_id(comp->scope_cur, qst, ID_INFO_KIND_GLOBAL_IMPLICIT, &added);
    // In a function, `print(x); x = 1` first records x as an implicit global and then changes it
    // to a local here, so the earlier read becomes a local read as well. Names declared global or
    // nonlocal keep their kind.
    if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
        id->kind = SCOPE_IS_FUNC_LIKE(comp->scope_cur->kind) ? ID_INFO_KIND_LOCAL
                                                             : ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED;
    }
}

void compile_store_id(compiler_t *comp, qstr qst) {
    if (comp->pass == KEL_PASS_SCOPE) {
        compile_note_binding(comp, qst);
    } else {
        kel_emit_common_id_op(comp->emit, &kel_emit_bc_method_table_store_id_ops, comp->scope_cur, qst);
    }
}

// Deleting a name counts as binding it: a function that only contains `del x` treats x as its own
// local.
void compile_delete_id(compiler_t *comp, qstr qst) {
    if (comp->pass == KEL_PASS_SCOPE) {
        compile_note_binding(comp, qst);
    } else {
        kel_emit_common_id_op(comp->emit, &kel_emit_bc_method_table_delete_id_ops, comp->scope_cur, qst);
    }
}

// A name first met in the declaration arrives as UNDECIDED. Another kind means it was used before
// the declaration, which is an error, except that repeating `global x` is accepted.
void compile_declare_global(compiler_t *comp, pn_t pn, id_info_t *id) {
    if (id->kind != ID_INFO_KIND_UNDECIDED && id->kind != ID_INFO_KIND_GLOBAL_EXPLICIT) {
        compile_syntax_error(comp, pn, KEL_ERROR_TEXT("name used before global declaration"));
        return;
    }
    id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    // When the global scope already has an entry for the name, that entry is made explicit too, so
    // both scopes agree on how to reach it.
    id_info_t *id_mod = kel_scope_find_global(comp->scope_cur, id->qst);
    if (id_mod != nullptr) {
        id_mod->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    }
}

// Enclosing scopes finish pass 1 before the scopes inside them start it, so their bindings are
// complete when the name is looked up here. A repeated `nonlocal x` finds the kind FREE and
// changes nothing.
void compile_declare_nonlocal(compiler_t *comp, pn_t pn, id_info_t *id) {
    if (id->kind == ID_INFO_KIND_UNDECIDED) {
        // The search works on names of the implicit global kind, so the new name takes that kind
        // for the call. If it still has it afterwards, no enclosing function binds the name.
        id->kind = ID_INFO_KIND_GLOBAL_IMPLICIT;
        kel_scope_check_to_close_over(comp->scope_cur, id);
        if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            compile_syntax_error(comp, pn, KEL_ERROR_TEXT("no binding for nonlocal found"));
        }
    } else if (id->kind != ID_INFO_KIND_FREE) {
        compile_syntax_error(comp, pn, KEL_ERROR_TEXT("identifier redefined as nonlocal"));
    }
}

// ---------------------------------------------------------------------------
// Scopes, functions and closures.
// ---------------------------------------------------------------------------

scope_t *scope_new_and_link(compiler_t *comp, scope_kind_t kind, pn_t pn, uint16_t emit_options) {
    // The node is stored as 32 bits, and pass 1 of the new scope starts from it later. The parse
    // tree therefore has to outlive all passes.
    scope_t *scope = kel_scope_new(kind, (uint32_t)pn, emit_options);
    scope->raw_code = kel_emit_glue_new_raw_code();
    if (kind == SCOPE_FUNCTION || kind == SCOPE_CLASS) {
        qstr name = pn_qstr(pn_struct(pn)->nodes[0]);
        // Checked before the name is narrowed to the 16 bits of simple_name.
        kel_emit_check_qstr_fits(name);
        scope->simple_name = (uint16_t)name;
    }
    // scope_cur is still null when the module scope is created, which gives that scope a null
    // parent. Other code uses the null parent to recognise it.
    scope->parent = comp->scope_cur;
    scope->next = nullptr;
    if (comp->scope_head == nullptr) {
        comp->scope_head = scope;
    } else {
        // Appending at the tail lets the pass 1 loop in compile_all reach the new scope later, and
        // keeps every parent ahead of its children in the list.
        comp->scope_tail->next = scope;
    }
    comp->scope_tail = scope;
    return scope;
}

// Loads the cells the new scope closes over and makes the function or closure
// (the default values, if any, are already on the stack).
void close_over_variables_etc(
    compiler_t *comp, scope_t *this_scope, size_t n_pos_defaults, size_t n_kw_defaults) {
    // The counts are written to the new scope, not to the current one: they describe the function
    // that is about to be made.
    this_scope->num_def_pos_args = (uint16_t)n_pos_defaults;
    if (n_kw_defaults != 0) {
        this_scope->scope_flags |= KEL_SCOPE_FLAG_DEFKWARGS;
    }
    size_t n_free = 0;
    scope_t *cur = comp->scope_cur;
    // The module scope is skipped because its names are reached as globals and not through cells.
    if (cur->kind != SCOPE_MODULE) {
        for (size_t i = 0; i < cur->id_info_len; i++) {
            const id_info_t *id = &cur->id_info[i];
            if (id->kind != ID_INFO_KIND_CELL && id->kind != ID_INFO_KIND_FREE) {
                continue;
            }
            // Cells are pushed in the order of the parent's name table. scope_compute_things
            // numbers the child's free names in that same order, and the two must stay in step or
            // the child would read the wrong cells.
            for (size_t j = 0; j < this_scope->id_info_len; j++) {
                const id_info_t *id2 = &this_scope->id_info[j];
                if (id2->kind == ID_INFO_KIND_FREE && id2->qst == id->qst) {
                    // The cell object itself, not its contents.
                    EMIT_ARG(load_local, id->qst, id->local_num, KEL_EMIT_IDOP_LOCAL_FAST);
                    n_free++;
                    break;
                }
            }
        }
    }
    // During pass 1 the new scope has no names recorded yet, so n_free is 0 and the plain form is
    // used. The later passes see the true count.
    if (n_free == 0) {
        EMIT_ARG(make_function, this_scope, n_pos_defaults, n_kw_defaults);
    } else {
        EMIT_ARG(make_closure, this_scope, n_free, n_pos_defaults, n_kw_defaults);
    }
}

// One parameter's default value, compiled in the enclosing scope.
void compile_funcdef_lambdef_param(compiler_t *comp, pn_t pn) {
    // Functions and lambdas use different rules for the same parameter shapes. The `def` rules are
    // assumed unless the node proves to be one of the lambda rules.
    unsigned star_kind = KEL_PN_typedargslist_star, dbl_star_kind = KEL_PN_typedargslist_dbl_star;
    if (pn_is_kind(pn, KEL_PN_varargslist_star) || pn_is_kind(pn, KEL_PN_varargslist_dbl_star) ||
        pn_is_kind(pn, KEL_PN_varargslist_name)) {
        star_kind = KEL_PN_varargslist_star;
        dbl_star_kind = KEL_PN_varargslist_dbl_star;
    }
    if (pn_is_kind(pn, star_kind)) {
        comp->have_star = true;
        return;
    }
    if (pn_is_kind(pn, dbl_star_kind)) {
        return;
    }
    pn_t pn_name = pn, pn_default = KEL_PARSE_NODE_NULL;
    if (pn_is_kind(pn, KEL_PN_typedargslist_name)) {
        pn_name = pn_struct(pn)->nodes[0];
        // A `def` parameter has one more child between name and default than a lambda parameter,
        // so its default is child 2 where the lambda's is child 1. The child in between is not
        // compiled.
        pn_default = pn_struct(pn)->nodes[2];
    } else if (pn_is_kind(pn, KEL_PN_varargslist_name)) {
        pn_name = pn_struct(pn)->nodes[0];
        pn_default = pn_struct(pn)->nodes[1];
    }
    if (pn_null(pn_default)) {
        // `def f(a=1, b)` is refused, while `def f(a=1, *, b)` is fine because keyword-only
        // parameters may mix freely.
        if (!comp->have_star && comp->num_default_params != 0) {
            compile_syntax_error(comp, pn, KEL_ERROR_TEXT("non-default argument follows default argument"));
        }
        return;
    }
    if (comp->have_star) {
        comp->num_dict_params++;
        // For `def f(a=1, *, b=2)` this gives: push 1, build a tuple of one, build an empty map,
        // push 2, push 'b', store into the map. The tuple has to be closed before the map starts,
        // since it takes its values from the stack top.
        if (comp->num_dict_params == 1) {
            // Close the positional defaults, then start the keyword defaults.
            if (comp->num_default_params > 0) {
                EMIT_ARG(build, comp->num_default_params, KEL_EMIT_BUILD_TUPLE);
            } else {
                // Null takes the place of the positional tuple, so the function is always made
                // from a pair when it has defaults.
                EMIT(load_null);
            }
            EMIT_ARG(build, 0, KEL_EMIT_BUILD_MAP);
        }
        // The value is pushed before the key because store_map expects the key on top.
        compile_node(comp, pn_default);
        EMIT_ARG(load_const_str, pn_qstr(pn_name));
        EMIT(store_map);
    } else {
        comp->num_default_params++;
        compile_node(comp, pn_default);
    }
}

void compile_funcdef_lambdef(compiler_t *comp, scope_t *scope, pn_t pn_params, unsigned pn_list_kind) {
    // A default value can itself contain a lambda with defaults, as in `def f(a=lambda b=1: b)`.
    // The counters are therefore saved here and put back at the end.
    uint8_t orig_have_star = comp->have_star;
    uint16_t orig_num_dict_params = comp->num_dict_params;
    uint16_t orig_num_default_params = comp->num_default_params;
    comp->have_star = false;
    comp->num_dict_params = 0;
    comp->num_default_params = 0;

    pn_t *params;
    size_t n = extract_list(&pn_params, pn_list_kind, &params);
    for (size_t i = 0; i < n && comp->compile_error == KEL_OBJ_NULL; i++) {
        compile_funcdef_lambdef_param(comp, params[i]);
    }
    if (comp->compile_error == KEL_OBJ_NULL) {
        // With only positional defaults the per-parameter code never closed the tuple, so it is
        // built here with a null for the missing keyword map. With no defaults at all nothing is
        // pushed.
        if (comp->num_default_params > 0 && comp->num_dict_params == 0) {
            EMIT_ARG(build, comp->num_default_params, KEL_EMIT_BUILD_TUPLE);
            EMIT(load_null);
        }
        close_over_variables_etc(comp, scope, comp->num_default_params, comp->num_dict_params);
    }

    comp->have_star = orig_have_star;
    comp->num_dict_params = orig_num_dict_params;
    comp->num_default_params = orig_num_default_params;
}

// Makes the function object and leaves it on the stack. The returned name lets the caller store
// it, after applying decorators if there are any.
qstr compile_funcdef_helper(compiler_t *comp, pns_t *pns, uint16_t emit_options) {
    if (comp->pass == KEL_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_FUNCTION, (pn_t)pns, emit_options);
        // Child slot 4 of the node holds the scope from pass 1 on. The later passes find the same
        // scope there, and the callers that mark async functions read it too.
        pns->nodes[4] = (pn_t)s;
    }
    scope_t *fscope = (scope_t *)pns->nodes[4];
    compile_funcdef_lambdef(comp, fscope, pns->nodes[1], KEL_PN_typedargslist);
    return pn_qstr(pns->nodes[0]);
}

void compile_trailer_paren_helper(
    compiler_t *comp, pn_t pn_arglist, bool is_method_call, size_t n_positional_extra);
void compile_comprehension(compiler_t *comp, pns_t *pns, scope_kind_t kind);

// A class statement becomes a call of the build-class helper with the body as a function, the
// class name and then the written arguments. The result stays on the stack for the caller to
// store.
qstr compile_classdef_helper(compiler_t *comp, pns_t *pns, uint16_t emit_options) {
    if (comp->pass == KEL_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_CLASS, (pn_t)pns, emit_options);
        // For a class the scope is kept in child slot 3, to be found again by the later passes.
        pns->nodes[3] = (pn_t)s;
    }
    EMIT(load_build_class);
    close_over_variables_etc(comp, (scope_t *)pns->nodes[3], 0, 0);
    qstr name = pn_qstr(pns->nodes[0]);
    EMIT_ARG(load_const_str, name);
    pn_t args = pns->nodes[1];
    if (pn_null(args) || pn_is_kind(args, KEL_PN_classdef_2)) {
        // No bases, or `class K():`.
        EMIT_ARG(call_function, 2, 0, 0);
    } else {
        // The 2 counts the body function and the name, which are already on the stack. The star
        // bitmap then numbers the bases from bit 2.
        compile_trailer_paren_helper(comp, args, false, 2);
    }
    return name;
}

// ---------------------------------------------------------------------------
// Statements.
// ---------------------------------------------------------------------------

void compile_generic_all_nodes(compiler_t *comp, pns_t *pns) {
    size_t n = pns_num(pns);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
        // Stops at the first failing node. If the error came from a leaf, the line of this
        // statement is used for it.
        if (comp->compile_error != KEL_OBJ_NULL) {
            compile_error_set_line(comp, pns->nodes[i]);
            return;
        }
    }
}

// Decorators are evaluated from top to bottom, then the function is made, then the calls run from
// the bottom up. With `@a` above `@b` the stack is a, b, f, and the two calls give b(f) and then
// a(b(f)).
void compile_decorated(compiler_t *comp, pns_t *pns) {
    pn_t *decs;
    size_t n = extract_list(&pns->nodes[0], KEL_PN_decorators, &decs);
    uint16_t emit_options = comp->scope_cur->emit_options;
    size_t n_builtin = 0;
    for (size_t i = 0; i < n; i++) {
        pns_t *pns_dec = pn_struct(decs[i]);
        pn_t *names;
        size_t n_names = extract_list(&pns_dec->nodes[0], KEL_PN_dotted_name, &names);
        // Names starting with `kel` are settled at compile time and push nothing, so they must be
        // counted apart from the real decorators.
        if (pn_qstr(names[0]) == KEL_QSTR_kel) {
            // A built-in decorator, handled now and never called.
            if (n_names == 2 && pn_qstr(names[1]) == KEL_QSTR_bytecode) {
                emit_options = KEL_EMIT_OPT_BYTECODE;
            } else {
                compile_syntax_error(comp, decs[i], KEL_ERROR_TEXT("invalid built-in decorator"));
                return;
            }
            n_builtin++;
            continue;
        }
        compile_node(comp, names[0]);
        for (size_t j = 1; j < n_names; j++) {
            EMIT_ARG(attr, pn_qstr(names[j]), KEL_EMIT_ATTR_LOAD);
        }
        if (!pn_null(pns_dec->nodes[1])) {
            compile_trailer_paren_helper(comp, pn_struct(pns_dec->nodes[1])->nodes[0], false, 0);
        }
    }

    pn_t body = pns->nodes[1];
    qstr name;
    if (pn_is_kind(body, KEL_PN_classdef)) {
        name = compile_classdef_helper(comp, pn_struct(body), emit_options);
    } else if (pn_is_kind(body, KEL_PN_async_funcdef)) {
        pns_t *pns_fun = pn_struct(pn_struct(body)->nodes[0]);
        // The flags below go onto the scope that the helper has just made or found. They are in
        // place before that scope's own pass 1, since scopes are compiled after the one that
        // contains them.
        name = compile_funcdef_helper(comp, pns_fun, emit_options);
        ((scope_t *)pns_fun->nodes[4])->scope_flags |= KEL_SCOPE_FLAG_GENERATOR | KEL_SCOPE_FLAG_ASYNC;
    } else {
        name = compile_funcdef_helper(comp, pn_struct(body), emit_options);
    }
    // One call for each decorator that left a value on the stack. Counting the built-in ones here
    // would call values that do not belong to this statement.
    for (size_t i = 0; i < n - n_builtin; i++) {
        EMIT_ARG(call_function, 1, 0, 0);
    }
    compile_store_id(comp, name);
}

void compile_funcdef(compiler_t *comp, pns_t *pns) {
    qstr name = compile_funcdef_helper(comp, pns, comp->scope_cur->emit_options);
    compile_store_id(comp, name);
}

void c_assign(compiler_t *comp, pn_t pn, int kind);

// Stores into `a.b` or `a[i]`: an atom with trailers.
void c_assign_atom_expr(compiler_t *comp, pns_t *pns, int kind) {
    pn_t trailers = pns->nodes[1];
    // For the second half of `a.b[i] += v` the object and index are still on the stack. Compiling
    // them again would repeat their side effects.
    if (kind != ASSIGN_AUG_STORE) {
        compile_node(comp, pns->nodes[0]);
    }
    pn_t last = trailers;
    if (pn_is_kind(trailers, KEL_PN_atom_expr_trailers)) {
        pns_t *pt = pn_struct(trailers);
        size_t n = pns_num(pt);
        // All trailers but the last are ordinary loads. In `a.b[0].c = v` the `.b` and `[0]` are
        // loaded, and only `.c` becomes a store.
        if (kind != ASSIGN_AUG_STORE) {
            for (size_t i = 0; i + 1 < n; i++) {
                compile_node(comp, pt->nodes[i]);
            }
        }
        last = pt->nodes[n - 1];
    }
    if (pn_is_kind(last, KEL_PN_trailer_bracket)) {
        // The stack is object, index, result. Rotating by three moves the result to the bottom,
        // which is the order the store takes: value, object, index.
        if (kind == ASSIGN_AUG_STORE) {
            EMIT(rot_three);
            EMIT_ARG(subscr, KEL_EMIT_SUBSCR_STORE);
        } else {
            compile_node(comp, pn_struct(last)->nodes[0]);
            // Both object and index are doubled: one pair is used up by the load, the other waits
            // for ASSIGN_AUG_STORE.
            if (kind == ASSIGN_AUG_LOAD) {
                EMIT(dup_top_two);
                EMIT_ARG(subscr, KEL_EMIT_SUBSCR_LOAD);
            } else {
                EMIT_ARG(subscr, KEL_EMIT_SUBSCR_STORE);
            }
        }
        return;
    }
    if (pn_is_kind(last, KEL_PN_trailer_period)) {
        qstr attr = pn_qstr(pn_struct(last)->nodes[0]);
        if (kind == ASSIGN_AUG_LOAD) {
            EMIT(dup_top);
            EMIT_ARG(attr, attr, KEL_EMIT_ATTR_LOAD);
        } else {
            // The stack is object, result here, and the attribute store wants the value below the
            // object.
            if (kind == ASSIGN_AUG_STORE) {
                EMIT(rot_two);
            }
            EMIT_ARG(attr, attr, KEL_EMIT_ATTR_STORE);
        }
        return;
    }
    // The last trailer is a call, as in `f() = 1`, which cannot be a target.
    compile_syntax_error(comp, (pn_t)pns, KEL_ERROR_TEXT("cannot assign to expression"));
}

// Unpacks the value on the stack into n targets, one of which may be starred.
void c_assign_tuple(compiler_t *comp, size_t n, pn_t *nodes) {
    // The largest size_t serves as the mark for no starred target, since 0 is a valid position.
    size_t star_index = (size_t)-1;
    for (size_t i = 0; i < n; i++) {
        if (pn_is_kind(nodes[i], KEL_PN_star_expr)) {
            if (star_index != (size_t)-1) {
                compile_syntax_error(
                    comp, nodes[i], KEL_ERROR_TEXT("multiple starred expressions in assignment"));
                return;
            }
            star_index = i;
        }
    }
    if (star_index == (size_t)-1) {
        EMIT_ARG(unpack_sequence, n);
    } else if (star_index > 255 || n - star_index - 1 > 255) {
        // UNPACK_EX holds each count in 8 bits.
        compile_syntax_error(
            comp, nodes[star_index], KEL_ERROR_TEXT("too many expressions in star-unpacking assignment"));
        return;
    } else {
        // The two counts are the targets before and after the star: `a, *b, c, d` gives 1 and 2.
        EMIT_ARG(unpack_ex, star_index, n - star_index - 1);
    }
    // Unpacking leaves the value for the first target on top, so the targets are stored from left
    // to right.
    for (size_t i = 0; i < n; i++) {
        if (i == star_index) {
            c_assign(comp, pn_struct(nodes[i])->nodes[0], ASSIGN_STORE);
        } else {
            c_assign(comp, nodes[i], ASSIGN_STORE);
        }
    }
}

// True when pns (a testlist_comp) is a comprehension: an item and a comp_for.
bool testlist_comp_is_comprehension(pns_t *pns) {
    return pns_num(pns) == 2 && pn_is_kind(pns->nodes[1], KEL_PN_comp_for);
}

void c_assign(compiler_t *comp, pn_t pn, int kind) {
    // Nested targets such as `((a, b), c)` recurse through c_assign_tuple, so the C stack depth is
    // checked on each level.
    kel_cstack_check();
    if (pn_is_id(pn)) {
        if (kind == ASSIGN_AUG_LOAD) {
            compile_load_id(comp, pn_qstr(pn));
        } else {
            compile_store_id(comp, pn_qstr(pn));
        }
        return;
    }
    if (!pn_is_struct(pn)) {
        compile_syntax_error(comp, pn, KEL_ERROR_TEXT("cannot assign to expression"));
        return;
    }
    pns_t *pns = pn_struct(pn);
    switch (pns_kind(pns)) {
        case KEL_PN_atom_expr_normal:
            c_assign_atom_expr(comp, pns, kind);
            return;
        case KEL_PN_testlist_star_expr:
        case KEL_PN_exprlist:
        case KEL_PN_testlist:
            // Tuple and list targets are for plain assignment only: `a, b += x` ends in the error
            // below.
            if (kind != ASSIGN_STORE) {
                break;
            }
            c_assign_tuple(comp, pns_num(pns), pns->nodes);
            return;
        case KEL_PN_atom_paren:
            // `() = x` is refused here, whereas the empty list target `[] = x` further down is
            // accepted and unpacks zero values.
            if (kind != ASSIGN_STORE || pn_null(pns->nodes[0])) {
                break;
            }
            pns = pn_struct(pns->nodes[0]);
            if (testlist_comp_is_comprehension(pns)) {
                break;
            }
            c_assign_tuple(comp, pns_num(pns), pns->nodes);
            return;
        case KEL_PN_atom_bracket:
            if (kind != ASSIGN_STORE) {
                break;
            }
            if (pn_null(pns->nodes[0])) {
                // Unpacking into zero targets is still emitted, so the right-hand side goes
                // through the same length check as any other unpacking.
                c_assign_tuple(comp, 0, nullptr);
            } else if (pn_is_kind(pns->nodes[0], KEL_PN_testlist_comp)) {
                pns_t *items = pn_struct(pns->nodes[0]);
                if (testlist_comp_is_comprehension(items)) {
                    break;
                }
                c_assign_tuple(comp, pns_num(items), items->nodes);
            } else {
                // `[a] = x` has the lone target as the bracket's direct child, so the node array
                // of the bracket itself serves as a list of one.
                c_assign_tuple(comp, 1, pns->nodes);
            }
            return;
        default:
            break;
    }
    compile_syntax_error(comp, pn, KEL_ERROR_TEXT("cannot assign to expression"));
}

// Loads everything up to the last trailer and deletes with that one: `del x.y[0]` loads x, then
// `.y`, then the index 0, and emits a subscript delete.
void c_del_stmt(compiler_t *comp, pn_t pn) {
    kel_cstack_check();
    if (pn_is_id(pn)) {
        compile_delete_id(comp, pn_qstr(pn));
        return;
    }
    if (pn_is_kind(pn, KEL_PN_atom_expr_normal)) {
        pns_t *pns = pn_struct(pn);
        compile_node(comp, pns->nodes[0]);
        pn_t last = pns->nodes[1];
        if (pn_is_kind(last, KEL_PN_atom_expr_trailers)) {
            pns_t *pt = pn_struct(last);
            size_t n = pns_num(pt);
            for (size_t i = 0; i + 1 < n; i++) {
                compile_node(comp, pt->nodes[i]);
            }
            last = pt->nodes[n - 1];
        }
        if (pn_is_kind(last, KEL_PN_trailer_bracket)) {
            compile_node(comp, pn_struct(last)->nodes[0]);
            EMIT_ARG(subscr, KEL_EMIT_SUBSCR_DELETE);
            return;
        }
        if (pn_is_kind(last, KEL_PN_trailer_period)) {
            EMIT_ARG(attr, pn_qstr(pn_struct(last)->nodes[0]), KEL_EMIT_ATTR_DELETE);
            return;
        }
    } else if (pn_is_kind(pn, KEL_PN_atom_paren) && !pn_null(pn_struct(pn)->nodes[0])) {
        pns_t *items = pn_struct(pn_struct(pn)->nodes[0]);
        // `del (a, b)` deletes each item in turn by recursion. A generator expression has a
        // similar node but is not a target, so it falls to the error.
        if (!testlist_comp_is_comprehension(items)) {
            for (size_t i = 0; i < pns_num(items); i++) {
                c_del_stmt(comp, items->nodes[i]);
            }
            return;
        }
    }
    compile_syntax_error(comp, pn, KEL_ERROR_TEXT("cannot delete expression"));
}

void compile_del_stmt(compiler_t *comp, pns_t *pns) {
    pn_t *items;
    size_t n = extract_list(&pns->nodes[0], KEL_PN_exprlist, &items);
    for (size_t i = 0; i < n; i++) {
        c_del_stmt(comp, items[i]);
    }
}

// Both statements share this code; the rule id tells which loop label to use.
void compile_break_cont_stmt(compiler_t *comp, pns_t *pns) {
    bool is_break = pns_kind(pns) == KEL_PN_break_stmt;
    uint16_t label = is_break ? comp->break_label : comp->continue_label;
    if (label == LABEL_NONE) {
        compile_syntax_error(comp, (pn_t)pns,
            is_break ? KEL_ERROR_TEXT("'break' outside loop") : KEL_ERROR_TEXT("'continue' outside loop"));
        return;
    }
    // Only the exception blocks opened inside the loop are unwound. With a loop started at level 1
    // and a break inside one more `try`, the levels are 2 and 1, so one block is left.
    EMIT_ARG(unwind_jump, label, comp->cur_except_level - comp->break_continue_except_level);
}

void compile_return_stmt(compiler_t *comp, pns_t *pns) {
    // The test admits `def` functions only. Class bodies and the module are scopes of their own
    // kinds and are refused.
    if (comp->scope_cur->kind != SCOPE_FUNCTION) {
        compile_syntax_error(comp, (pn_t)pns, KEL_ERROR_TEXT("'return' outside function"));
        return;
    }
    if (pn_null(pns->nodes[0])) {
        EMIT_ARG(load_const_tok, KEL_TOKEN_KW_NONE);
    } else {
        compile_node(comp, pns->nodes[0]);
    }
    EMIT(return_value);
}

void compile_yield_stmt(compiler_t *comp, pns_t *pns) {
    // The yield expression leaves the value sent in by the resumer, which a bare statement has no
    // use for.
    compile_node(comp, pns->nodes[0]);
    EMIT(pop_top);
}

void compile_raise_stmt(compiler_t *comp, pns_t *pns) {
    pn_t arg = pns->nodes[0];
    if (pn_null(arg)) {
        EMIT_ARG(raise_varargs, 0);
    } else if (pn_is_kind(arg, KEL_PN_raise_stmt_arg)) {
        // `raise X from Y`: the exception goes first and the cause second, and the operand 2 tells
        // the operation that both are there.
        compile_node(comp, pn_struct(arg)->nodes[0]);
        compile_node(comp, pn_struct(arg)->nodes[1]);
        EMIT_ARG(raise_varargs, 2);
    } else {
        compile_node(comp, arg);
        EMIT_ARG(raise_varargs, 1);
    }
}

// IMPORT_NAME of a dotted name (an identifier or a dotted_name node, null for
// the empty name); *q_base gets the first component. With as_attrs, the
// components after the first are then loaded as attributes (`import a.b as c`).
void do_import_name(compiler_t *comp, pn_t pn, qstr *q_base, bool as_attrs) {
    // The empty name occurs for imports made only of dots, such as `from . import x`, where the
    // level alone says what to import.
    if (pn_null(pn)) {
        *q_base = KEL_QSTR_;
        EMIT_ARG(import, KEL_QSTR_, KEL_EMIT_IMPORT_NAME);
        return;
    }
    if (pn_is_id(pn)) {
        *q_base = pn_qstr(pn);
        EMIT_ARG(import, *q_base, KEL_EMIT_IMPORT_NAME);
        return;
    }
    pns_t *pns = pn_struct(pn);
    size_t n = pns_num(pns);
    *q_base = pn_qstr(pns->nodes[0]);
    // The length starts with the n - 1 dots: for `a.bc.d` that is 2, plus 1 + 2 + 1 characters,
    // making 6.
    size_t len = n - 1;
    for (size_t i = 0; i < n; i++) {
        len += qstr_len(pn_qstr(pns->nodes[i]));
    }
    char *buf = m_new(char, len);
    char *p = buf;
    for (size_t i = 0; i < n; i++) {
        if (i > 0) {
            *p++ = '.';
        }
        size_t l;
        const byte *s = qstr_data(pn_qstr(pns->nodes[i]), &l);
        memcpy(p, s, l);
        p += l;
    }
    qstr full = qstr_from_strn(buf, len);
    m_del(char, buf, len);
    EMIT_ARG(import, full, KEL_EMIT_IMPORT_NAME);
    // The import yields the first component, so for `import a.b.c as d` the attributes b and c are
    // loaded from it to reach the module that d should name.
    if (as_attrs) {
        for (size_t i = 1; i < n; i++) {
            EMIT_ARG(attr, pn_qstr(pns->nodes[i]), KEL_EMIT_ATTR_LOAD);
        }
    }
}

void compile_import_name(compiler_t *comp, pns_t *pns) {
    pn_t *names;
    size_t n = extract_list(&pns->nodes[0], KEL_PN_dotted_as_names, &names);
    for (size_t i = 0; i < n; i++) {
        // The import operation takes a level and a from-list below the name. A plain `import`
        // always gives level 0 and None.
        EMIT_ARG(load_const_small_int, 0);
        EMIT_ARG(load_const_tok, KEL_TOKEN_KW_NONE);
        qstr q_base;
        if (pn_is_kind(names[i], KEL_PN_dotted_as_name)) {
            pns_t *pas = pn_struct(names[i]);
            do_import_name(comp, pas->nodes[0], &q_base, true);
            compile_store_id(comp, pn_qstr(pas->nodes[1]));
        } else {
            do_import_name(comp, names[i], &q_base, false);
            // Without `as`, only the first component is bound: `import a.b` stores into a.
            compile_store_id(comp, q_base);
        }
    }
}

// Adds the dots of a relative import: 1 per '.', 3 per '...'.
size_t import_level_of(pn_t pn) {
    pn_t *dots;
    size_t n = extract_list(&pn, KEL_PN_one_or_more_period_or_ellipsis, &dots);
    size_t level = 0;
    for (size_t i = 0; i < n; i++) {
        // Each list element is either a `.` or a `...` token, so `...` followed by `.` gives 3 + 1
        // = 4.
        level += pn_is_token(dots[i], KEL_TOKEN_DEL_PERIOD) ? 1 : 3;
    }
    return level;
}

void compile_import_from(compiler_t *comp, pns_t *pns) {
    pn_t source = pns->nodes[0];
    size_t level = 0;
    // Dots followed by a name, as in `from ..a import b`: here the level becomes 2 and the source
    // a.
    if (pn_is_kind(source, KEL_PN_import_from_2b)) {
        level = import_level_of(pn_struct(source)->nodes[0]);
        source = pn_struct(source)->nodes[1];
    } else if (kel_parse_node_is_token(source) || pn_is_kind(source, KEL_PN_one_or_more_period_or_ellipsis)) {
        level = import_level_of(source);
        // Only dots were written, so do_import_name gets a null node and imports the empty name at
        // that level.
        source = KEL_PARSE_NODE_NULL;
    }
    qstr q_base;
    if (pn_is_token(pns->nodes[1], KEL_TOKEN_OP_STAR)) {
        // The names a star import brings in are unknown at compile time, so a function or class
        // body could not give them a kind in pass 1.
        if (comp->scope_cur->kind != SCOPE_MODULE) {
            compile_syntax_error(comp, (pn_t)pns, KEL_ERROR_TEXT("import * not at module level"));
            return;
        }
        EMIT_ARG(load_const_small_int, (int32_t)level);
        EMIT_ARG(load_const_str, KEL_QSTR__star_);
        EMIT_ARG(build, 1, KEL_EMIT_BUILD_TUPLE);
        do_import_name(comp, source, &q_base, false);
        EMIT_ARG(import, KEL_QSTRnull, KEL_EMIT_IMPORT_STAR);
        return;
    }
    EMIT_ARG(load_const_small_int, (int32_t)level);
    pn_t *names;
    size_t n = extract_list(&pns->nodes[1], KEL_PN_import_as_names, &names);
    for (size_t i = 0; i < n; i++) {
        // The names are collected into a tuple first, because the import operation needs the whole
        // from-list before any of them is fetched.
        EMIT_ARG(load_const_str, pn_qstr(pn_struct(names[i])->nodes[0]));
    }
    EMIT_ARG(build, n, KEL_EMIT_BUILD_TUPLE);
    do_import_name(comp, source, &q_base, false);
    for (size_t i = 0; i < n; i++) {
        pns_t *pn_as = pn_struct(names[i]);
        qstr name = pn_qstr(pn_as->nodes[0]);
        // Each fetch leaves the module on the stack under the fetched value. The store takes the
        // value, and the pop after the loop removes the module.
        EMIT_ARG(import, name, KEL_EMIT_IMPORT_FROM);
        compile_store_id(comp, pn_null(pn_as->nodes[1]) ? name : pn_qstr(pn_as->nodes[1]));
    }
    EMIT(pop_top);
}

void compile_global_nonlocal_stmt(compiler_t *comp, pns_t *pns) {
    // The statement only sets the kinds of names and emits nothing, so the work is finished once
    // pass 1 has seen it.
    if (comp->pass != KEL_PASS_SCOPE) {
        return;
    }
    bool is_global = pns_kind(pns) == KEL_PN_global_stmt;
    if (!is_global && comp->scope_cur->kind == SCOPE_MODULE) {
        compile_syntax_error(comp, (pn_t)pns, KEL_ERROR_TEXT("can't declare nonlocal in outer code"));
        return;
    }
    pn_t *names;
    size_t n = extract_list(&pns->nodes[0], KEL_PN_name_list, &names);
    for (size_t i = 0; i < n; i++) {
        bool added;
        // A name not seen before gets the kind UNDECIDED, by which the two helpers below tell a
        // fresh name from one already used in this scope.
        id_info_t *id =
            kel_scope_find_or_add_id(comp->scope_cur, pn_qstr(names[i]), ID_INFO_KIND_UNDECIDED, &added);
        if (is_global) {
            compile_declare_global(comp, (pn_t)pns, id);
        } else {
            compile_declare_nonlocal(comp, (pn_t)pns, id);
        }
    }
}

void c_if_cond(compiler_t *comp, pn_t pn, bool jump_if, size_t label);

void compile_assert_stmt(compiler_t *comp, pns_t *pns) {
    // The condition jumps past the raise when it holds. With a message AssertionError is called
    // with it; without one the class itself is raised.
    size_t l_end = comp_next_label(comp);
    c_if_cond(comp, pns->nodes[0], true, l_end);
    EMIT_ARG(load_global, KEL_QSTR_AssertionError, KEL_EMIT_IDOP_GLOBAL_GLOBAL);
    if (!pn_null(pns->nodes[1])) {
        compile_node(comp, pns->nodes[1]);
        EMIT_ARG(call_function, 1, 0, 0);
    }
    EMIT_ARG(raise_varargs, 1);
    EMIT_ARG(label_assign, l_end);
}

// Tries the branches in order and drops those whose constant condition decides the matter. Dropped
// branches are not walked in pass 1 either, so a name bound only there does not become a local.
void compile_if_stmt(compiler_t *comp, pns_t *pns) {
    size_t l_end = comp_next_label(comp);
    pn_t *elifs;
    size_t n_elif = extract_list(&pns->nodes[2], KEL_PN_if_stmt_elif_list, &elifs);
    bool has_else = !pn_null(pns->nodes[3]);

    if (!kel_parse_node_is_const_false(pns->nodes[0])) {
        size_t l_fail = comp_next_label(comp);
        c_if_cond(comp, pns->nodes[0], false, l_fail);
        compile_node(comp, pns->nodes[1]);
        // After a constant true condition nothing further can run, so the remaining branches are
        // left out. l_fail then stays unused, as c_if_cond emitted no jump to it.
        if (kel_parse_node_is_const_true(pns->nodes[0])) {
            goto done;
        }
        // The jump to the end is needed only if more code follows this branch; otherwise control
        // falls through to the same place.
        if (n_elif > 0 || has_else) {
            EMIT_ARG(jump, l_end);
        }
        EMIT_ARG(label_assign, l_fail);
    }
    for (size_t i = 0; i < n_elif; i++) {
        pns_t *pns_elif = pn_struct(elifs[i]);
        if (kel_parse_node_is_const_false(pns_elif->nodes[0])) {
            continue;
        }
        size_t l_fail = comp_next_label(comp);
        c_if_cond(comp, pns_elif->nodes[0], false, l_fail);
        compile_node(comp, pns_elif->nodes[1]);
        if (kel_parse_node_is_const_true(pns_elif->nodes[0])) {
            goto done;
        }
        if (i + 1 < n_elif || has_else) {
            EMIT_ARG(jump, l_end);
        }
        EMIT_ARG(label_assign, l_fail);
    }
    // A missing else part is a null node, for which compile_node emits nothing.
    compile_node(comp, pns->nodes[3]);
done:
    EMIT_ARG(label_assign, l_end);
}

// Saved loop state around a loop body.
struct loop_state_t {
    uint16_t break_label;
    uint16_t continue_label;
    uint16_t break_continue_except_level;
};

// Makes the given labels the target of break and continue and returns the outer loop's state. The
// caller has to hand that state to end_loop before compiling the loop's else part.
loop_state_t start_loop(compiler_t *comp, size_t break_label, size_t continue_label) {
    loop_state_t old = {comp->break_label, comp->continue_label, comp->break_continue_except_level};
    comp->break_label = (uint16_t)break_label;
    comp->continue_label = (uint16_t)continue_label;
    // Blocks that are already open stay open across a break, so the loop remembers the level it
    // starts from.
    comp->break_continue_except_level = comp->cur_except_level;
    return old;
}

void end_loop(compiler_t *comp, const loop_state_t &old) {
    comp->break_label = old.break_label;
    comp->continue_label = old.continue_label;
    comp->break_continue_except_level = old.break_continue_except_level;
}

// The test is placed at the bottom of the loop: the code enters by jumping to it, and it jumps
// back to the top while it holds. Each round then costs one conditional jump.
void compile_while_stmt(compiler_t *comp, pns_t *pns) {
    size_t break_label = comp_next_label(comp);
    size_t continue_label = comp_next_label(comp);
    loop_state_t old = start_loop(comp, break_label, continue_label);
    // `while False` keeps only its else part.
    if (!kel_parse_node_is_const_false(pns->nodes[0])) {
        size_t top_label = comp_next_label(comp);
        // With a constant true condition the first test needs no jump down to it, and the test at
        // the bottom becomes a plain jump to the top.
        if (!kel_parse_node_is_const_true(pns->nodes[0])) {
            EMIT_ARG(jump, continue_label);
        }
        EMIT_ARG(label_assign, top_label);
        compile_node(comp, pns->nodes[1]);
        EMIT_ARG(label_assign, continue_label);
        c_if_cond(comp, pns->nodes[0], true, top_label);
    }
    // The outer loop is restored first, so a break in the else part leaves the outer loop. The
    // break label comes after the else part, which a break must skip.
    end_loop(comp, old);
    compile_node(comp, pns->nodes[2]);
    EMIT_ARG(label_assign, break_label);
}

// `for x in range(...)` as a counted loop with the counter on the stack.
void compile_for_stmt_optimised_range(
    compiler_t *comp, pn_t pn_var, pn_t pn_start, pn_t pn_end, pn_t pn_step, pn_t pn_body, pn_t pn_else) {
    size_t break_label = comp_next_label(comp);
    size_t continue_label = comp_next_label(comp);
    loop_state_t old = start_loop(comp, break_label, continue_label);
    size_t top_label = comp_next_label(comp);
    size_t entry_label = comp_next_label(comp);

    // A constant stop is pushed anew for each test. Any other stop is evaluated once and kept on
    // the stack under the counter, which is why later steps handle one or two values.
    bool end_on_stack = !kel_parse_node_is_small_int(pn_end);
    if (end_on_stack) {
        compile_node(comp, pn_end);
    }
    compile_node(comp, pn_start);
    // The first round goes to the test before the body, so an empty range such as range(0) never
    // binds the loop variable.
    EMIT_ARG(jump, entry_label);
    EMIT_ARG(label_assign, top_label);
    // The body gets a copy, so assigning to the loop variable inside the loop does not change the
    // counter.
    EMIT(dup_top);
    c_assign(comp, pn_var, ASSIGN_STORE);
    compile_node(comp, pn_body);
    // continue lands on the step and not on the test, otherwise the counter would never advance.
    EMIT_ARG(label_assign, continue_label);
    compile_node(comp, pn_step);
    EMIT_ARG(binary_op, KEL_BINARY_OP_INPLACE_ADD);
    EMIT_ARG(label_assign, entry_label);
    if (end_on_stack) {
        // From stop, counter this makes stop, counter, stop, counter, and the swap below puts the
        // copies in the order counter, stop for the comparison. The originals stay for the next
        // round.
        EMIT(dup_top_two);
        EMIT(rot_two);
    } else {
        EMIT(dup_top);
        compile_node(comp, pn_end);
    }
    // The sign of the constant step picks the comparison: range(3) runs while 0, 1, 2 are less
    // than 3, and range(3, 0, -1) runs while 3, 2, 1 are more than 0.
    bool step_negative = kel_parse_node_leaf_small_int(pn_step) < 0;
    EMIT_ARG(binary_op, step_negative ? KEL_BINARY_OP_MORE : KEL_BINARY_OP_LESS);
    EMIT_ARG(pop_jump_if, true, top_label);
    end_loop(comp, old);

    size_t end_label = 0;
    if (!pn_null(pn_else)) {
        // Drop the counter (and the stop) first: the else part may break or continue.
        EMIT(pop_top);
        if (end_on_stack) {
            EMIT(pop_top);
        }
        compile_node(comp, pn_else);
        end_label = comp_next_label(comp);
        EMIT_ARG(jump, end_label);
        // Corrects the depth the emitter tracks. The else path has already dropped the counter and
        // a stacked stop, while a break arrives at the next label with them still there: 1 or 2
        // values.
        EMIT_ARG(adjust_stack_size, 1 + end_on_stack);
    }
    EMIT_ARG(label_assign, break_label);
    // A break always comes through here. The normal exit does so too when there is no else part,
    // and otherwise jumps past these pops.
    EMIT(pop_top);
    if (end_on_stack) {
        EMIT(pop_top);
    }
    if (!pn_null(pn_else)) {
        EMIT_ARG(label_assign, end_label);
    }
}

// Whether a call argument disqualifies the counted range loop.
bool range_arg_is_plain(pn_t pn) {
    // True for an ordinary positional argument only. `*a`, `**k` and `name=v` make the caller fall
    // back to a real call of range.
    return !pn_is_kind(pn, KEL_PN_arglist_star) && !pn_is_kind(pn, KEL_PN_arglist_dbl_star) &&
        !pn_is_kind(pn, KEL_PN_argument);
}

void compile_for_stmt(compiler_t *comp, pns_t *pns) {
    // for x in range(...) with plain arguments and a constant non-zero step.
    if (pn_is_id(pns->nodes[0]) && pn_is_kind(pns->nodes[1], KEL_PN_atom_expr_normal)) {
        // Tests the tree for a direct call of the name range with at least one argument, and gives
        // way to the general loop as soon as one condition fails.
        pns_t *pns_it = pn_struct(pns->nodes[1]);
        if (pn_is_id(pns_it->nodes[0]) && pn_qstr(pns_it->nodes[0]) == KEL_QSTR_range &&
            pn_is_kind(pns_it->nodes[1], KEL_PN_trailer_paren) &&
            !pn_null(pn_struct(pns_it->nodes[1])->nodes[0])) {
            pn_t *args;
            size_t n = extract_list(&pn_struct(pns_it->nodes[1])->nodes[0], KEL_PN_arglist, &args);
            bool ok = n >= 1 && n <= 3;
            for (size_t i = 0; ok && i < n; i++) {
                ok = range_arg_is_plain(args[i]);
            }
            pn_t pn_start = kel_parse_node_new_small_int(0);
            // One argument is the stop, with start 0 and step 1: range(5) becomes 0, 5, 1. When
            // the count is out of range args is not read.
            pn_t pn_end = ok ? args[0] : 0;
            pn_t pn_step = kel_parse_node_new_small_int(1);
            if (ok && n >= 2) {
                pn_start = args[0];
                pn_end = args[1];
            }
            if (ok && n == 3) {
                pn_step = args[2];
                // The step has to be a constant because the direction of the comparison is chosen
                // at compile time. A step of 0 takes the general path, where range itself raises
                // ValueError.
                ok = kel_parse_node_is_small_int(pn_step) && kel_parse_node_leaf_small_int(pn_step) != 0;
            }
            if (ok) {
                compile_for_stmt_optimised_range(
                    comp, pns->nodes[0], pn_start, pn_end, pn_step, pns->nodes[2], pns->nodes[3]);
                return;
            }
        }
    }

    // The mark sets this break label apart from those of the other loops. It is placed after
    // for_iter_end, so a break jumps past the step that ends the iteration and has to deal with
    // the iterator itself.
    size_t break_label = comp_next_label(comp) | KEL_EMIT_BREAK_FROM_FOR;
    size_t continue_label = comp_next_label(comp);
    loop_state_t old = start_loop(comp, break_label, continue_label);
    size_t pop_label = comp_next_label(comp);

    compile_node(comp, pns->nodes[1]);
    // True asks for the form that keeps the iterator in stack slots; the other calls that pass
    // false want an iterator object.
    EMIT_ARG(get_iter, true);
    EMIT_ARG(label_assign, continue_label);
    // Jumps to pop_label when the iterator is exhausted, and otherwise leaves the next value for
    // the target below.
    EMIT_ARG(for_iter, pop_label);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    compile_node(comp, pns->nodes[2]);
    EMIT_ARG(jump, continue_label);
    EMIT_ARG(label_assign, pop_label);
    EMIT(for_iter_end);
    // Ends the loop before its else part, so that a break written there belongs to the outer loop.
    end_loop(comp, old);
    compile_node(comp, pns->nodes[3]);
    // The mark is no part of the label number and has to be taken off before the label is placed.
    EMIT_ARG(label_assign, break_label & ~(size_t)KEL_EMIT_BREAK_FROM_FOR);
}

// Opens a block and raises the level together with it. The scope keeps the highest level reached,
// which is the room its exception stack needs at run time.
void compile_increase_except_level(compiler_t *comp, size_t label, kel_emit_setup_block_kind_t kind) {
    EMIT_ARG(setup_block, label, kind);
    comp->cur_except_level++;
    if (comp->cur_except_level > comp->scope_cur->exc_stack_size) {
        comp->scope_cur->exc_stack_size = comp->cur_except_level;
    }
}

void compile_decrease_except_level(compiler_t *comp) {
    // Each call must match an earlier compile_increase_except_level. The end_finally emitted here
    // closes the block at run time.
    KEL_ASSERT(comp->cur_except_level != 0);
    comp->cur_except_level--;
    EMIT(end_finally);
}

// Layout: the body, a jump to l_success, the handlers one after another, the re-raise, the else
// part at l_success, and l_done. Only the body lies inside the except block, so errors from the
// else part are not caught here.
void compile_try_except(compiler_t *comp, pn_t pn_body, size_t n_except, pn_t *pn_excepts, pn_t pn_else) {
    size_t l_handler = comp_next_label(comp);
    size_t l_success = comp_next_label(comp);
    compile_increase_except_level(comp, l_handler, KEL_EMIT_SETUP_BLOCK_EXCEPT);
    compile_node(comp, pn_body);
    EMIT_ARG(pop_except_jump, l_success);

    EMIT_ARG(label_assign, l_handler);
    EMIT(start_except_handler);
    size_t l_done = comp_next_label(comp);

    for (size_t i = 0; i < n_except; i++) {
        pns_t *pns_except = pn_struct(pn_excepts[i]);
        qstr exc_name = KEL_QSTRnull;
        size_t l_next = comp_next_label(comp);
        if (pn_null(pns_except->nodes[0])) {
            // A bare `except:` catches everything, so a clause after it could never run and is
            // refused.
            if (i + 1 != n_except) {
                compile_syntax_error(comp, pn_excepts[i], KEL_ERROR_TEXT("default 'except' must be last"));
                compile_decrease_except_level(comp);
                return;
            }
        } else {
            pn_t pn_exc = pns_except->nodes[0];
            if (pn_is_kind(pn_exc, KEL_PN_try_stmt_as_name)) {
                exc_name = pn_qstr(pn_struct(pn_exc)->nodes[1]);
                pn_exc = pn_struct(pn_exc)->nodes[0];
            }
            // The match uses up one copy of the exception. The other stays for the clause itself
            // or, if the match fails, for the next clause at l_next.
            EMIT(dup_top);
            compile_node(comp, pn_exc);
            EMIT_ARG(binary_op, KEL_BINARY_OP_EXCEPTION_MATCH);
            EMIT_ARG(pop_jump_if, false, l_next);
        }
        if (exc_name == KEL_QSTRnull) {
            // Without a name nobody needs the exception value any more; with one, the store below
            // takes it off the stack.
            EMIT(pop_top);
        } else {
            compile_store_id(comp, exc_name);
        }
        // `except X as e:` runs its body inside try/finally so that e is
        // unbound afterwards even when the body raises.
        size_t l_cleanup = 0;
        if (exc_name != KEL_QSTRnull) {
            l_cleanup = comp_next_label(comp);
            compile_increase_except_level(comp, l_cleanup, KEL_EMIT_SETUP_BLOCK_FINALLY);
        }
        compile_node(comp, pns_except->nodes[1]);
        if (exc_name != KEL_QSTRnull) {
            // None tells the cleanup that the body ended normally. When the body raised, the
            // cleanup is entered with the exception in this place instead.
            EMIT_ARG(load_const_tok, KEL_TOKEN_KW_NONE);
            EMIT_ARG(label_assign, l_cleanup);
            EMIT_ARG(adjust_stack_size, 1); // a pending return value
            // None is stored before the delete so that the delete finds a bound name even if the
            // body has already deleted it.
            EMIT_ARG(load_const_tok, KEL_TOKEN_KW_NONE);
            compile_store_id(comp, exc_name);
            compile_delete_id(comp, exc_name);
            EMIT_ARG(adjust_stack_size, -1);
            compile_decrease_except_level(comp);
        }
        EMIT_ARG(pop_except_jump, l_done);
        EMIT_ARG(label_assign, l_next);
        EMIT_ARG(adjust_stack_size, 1); // the exception again
    }
    // Reached with the exception still on the stack when no clause matched; the end_finally in
    // this call then raises it again.
    compile_decrease_except_level(comp);
    EMIT(end_except_handler);
    EMIT_ARG(label_assign, l_success);
    // The else part runs only after a body that did not raise. The handlers jump to l_done and so
    // pass it by.
    compile_node(comp, pn_else);
    EMIT_ARG(label_assign, l_done);
}

// With except clauses this compiles `try: (try/except/else) finally:`, so the finally part also
// covers errors raised in the handlers and the else part.
void compile_try_finally(
    compiler_t *comp, pn_t pn_body, size_t n_except, pn_t *pn_excepts, pn_t pn_else, pn_t pn_finally) {
    size_t l_finally = comp_next_label(comp);
    compile_increase_except_level(comp, l_finally, KEL_EMIT_SETUP_BLOCK_FINALLY);
    if (n_except == 0) {
        EMIT_ARG(adjust_stack_size, 3); // room for a pending unwind
        compile_node(comp, pn_body);
        EMIT_ARG(adjust_stack_size, -3);
    } else {
        compile_try_except(comp, pn_body, n_except, pn_excepts, pn_else);
    }
    // A normal end reaches the finally part with None on the stack and an error reaches it with
    // the exception. The end_finally after it tells the two cases apart.
    EMIT_ARG(load_const_tok, KEL_TOKEN_KW_NONE);
    EMIT_ARG(label_assign, l_finally);
    compile_node(comp, pn_finally);
    compile_decrease_except_level(comp);
}

void compile_try_stmt(compiler_t *comp, pns_t *pns) {
    // The second child decides the form: only a finally part, except clauses with an else or
    // finally part, or except clauses alone.
    pn_t pn = pns->nodes[1];
    if (pn_is_kind(pn, KEL_PN_try_stmt_finally)) {
        compile_try_finally(comp, pns->nodes[0], 0, nullptr, KEL_PARSE_NODE_NULL, pn_struct(pn)->nodes[0]);
    } else if (pn_is_kind(pn, KEL_PN_try_stmt_except_and_more)) {
        pns_t *more = pn_struct(pn);
        pn_t *excepts;
        size_t n = extract_list(&more->nodes[0], KEL_PN_try_stmt_except_list, &excepts);
        if (pn_null(more->nodes[2])) {
            compile_try_except(comp, pns->nodes[0], n, excepts, more->nodes[1]);
        } else {
            compile_try_finally(
                comp, pns->nodes[0], n, excepts, more->nodes[1], pn_struct(more->nodes[2])->nodes[0]);
        }
    } else {
        pn_t *excepts;
        size_t n = extract_list(&pns->nodes[1], KEL_PN_try_stmt_except_list, &excepts);
        compile_try_except(comp, pns->nodes[0], n, excepts, KEL_PARSE_NODE_NULL);
    }
}

void compile_with_stmt_helper(compiler_t *comp, size_t n, pn_t *nodes, pn_t body) {
    // `with a, b:` is compiled as `with a:` around `with b:`, one recursion for each item.
    kel_cstack_check(); // one level per item
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    size_t l_end = comp_next_label(comp);
    if (pn_is_kind(nodes[0], KEL_PN_with_item)) {
        pns_t *item = pn_struct(nodes[0]);
        compile_node(comp, item->nodes[0]);
        // The set-up enters the manager and leaves the result of that on the stack, where it is
        // either stored into the `as` target or dropped.
        compile_increase_except_level(comp, l_end, KEL_EMIT_SETUP_BLOCK_WITH);
        // The target is assigned inside the block, so the manager is also left properly if the
        // assignment raises.
        c_assign(comp, item->nodes[1], ASSIGN_STORE);
    } else {
        compile_node(comp, nodes[0]);
        compile_increase_except_level(comp, l_end, KEL_EMIT_SETUP_BLOCK_WITH);
        EMIT(pop_top);
    }
    compile_with_stmt_helper(comp, n - 1, nodes + 1, body);
    EMIT_ARG(with_cleanup, l_end);
    compile_decrease_except_level(comp);
}

void compile_with_stmt(compiler_t *comp, pns_t *pns) {
    pn_t *items;
    size_t n = extract_list(&pns->nodes[0], KEL_PN_with_stmt_list, &items);
    compile_with_stmt_helper(comp, n, items, pns->nodes[1]);
}

// Loads a method of the object on the stack and calls it with no arguments.
void compile_call_method_0(compiler_t *comp, qstr method) {
    // False marks an ordinary method load; true is used for the fused super() call only.
    EMIT_ARG(load_method, method, false);
    EMIT_ARG(call_method, 0, 0, 0);
}

// Awaits the awaitable on the stack top: iterate it and delegate to it.
void compile_yield_from_awaitable(compiler_t *comp) {
    // Delegation takes an iterator and a first value to send, which is None.
    EMIT_ARG(get_iter, false);
    EMIT_ARG(load_const_tok, KEL_TOKEN_KW_NONE);
    EMIT_ARG(yield, KEL_EMIT_YIELD_FROM);
}

void compile_async_for_stmt(compiler_t *comp, pns_t *pns) {
    // l0 is where exhaustion goes, l1 the handler, l2 the loop body and l3 the case of some other
    // exception. The async iterator stays on the stack for the whole loop.
    size_t l0 = comp_next_label(comp);
    size_t l1 = comp_next_label(comp);
    size_t l2 = comp_next_label(comp);
    size_t l3 = comp_next_label(comp);
    size_t break_label = comp_next_label(comp);
    size_t continue_label = comp_next_label(comp);

    compile_node(comp, pns->nodes[1]);
    compile_call_method_0(comp, KEL_QSTR___aiter__);
    loop_state_t old = start_loop(comp, break_label, continue_label);

    EMIT_ARG(label_assign, continue_label);
    // The block covers __anext__, its await and the store to the target, but not the body. A
    // StopAsyncIteration raised by the body is therefore not taken for the end of the loop.
    compile_increase_except_level(comp, l1, KEL_EMIT_SETUP_BLOCK_EXCEPT);
    // One copy of the iterator is used up by the call and the other stays for the next round.
    EMIT(dup_top);
    compile_call_method_0(comp, KEL_QSTR___anext__);
    compile_yield_from_awaitable(comp);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    EMIT_ARG(pop_except_jump, l2);

    EMIT_ARG(label_assign, l1);
    EMIT(start_except_handler);
    EMIT(dup_top);
    EMIT_ARG(load_global, KEL_QSTR_StopAsyncIteration, KEL_EMIT_IDOP_GLOBAL_GLOBAL);
    EMIT_ARG(binary_op, KEL_BINARY_OP_EXCEPTION_MATCH);
    // An exception other than StopAsyncIteration goes to l3 and is raised again by the end of the
    // handler.
    EMIT_ARG(pop_jump_if, false, l3);
    EMIT(pop_top);
    EMIT_ARG(pop_except_jump, l0);
    EMIT_ARG(label_assign, l3);
    EMIT_ARG(adjust_stack_size, 1);
    compile_decrease_except_level(comp);
    EMIT(end_except_handler);

    EMIT_ARG(label_assign, l2);
    compile_node(comp, pns->nodes[2]);
    EMIT_ARG(jump, continue_label);
    end_loop(comp, old);

    EMIT_ARG(label_assign, l0);
    compile_node(comp, pns->nodes[3]);
    // Exhaustion comes here through the else part and a break comes directly. Both still have the
    // iterator on the stack, so one pop serves them.
    EMIT_ARG(label_assign, break_label);
    EMIT(pop_top); // the async iterator
}

void compile_async_with_stmt_helper(compiler_t *comp, size_t n, pn_t *nodes, pn_t body) {
    kel_cstack_check(); // one level per item
    // The items nest like those of a plain `with`, and the body is compiled once all managers have
    // been entered.
    if (n == 0) {
        compile_node(comp, body);
        return;
    }
    size_t l_finally = comp_next_label(comp);
    size_t l_no_exc = comp_next_label(comp);
    size_t l_reraise = comp_next_label(comp);
    size_t l_end = comp_next_label(comp);

    pn_t pn_expr = nodes[0], pn_target = KEL_PARSE_NODE_NULL;
    if (pn_is_kind(nodes[0], KEL_PN_with_item)) {
        pn_expr = pn_struct(nodes[0])->nodes[0];
        pn_target = pn_struct(nodes[0])->nodes[1];
    }
    compile_node(comp, pn_expr);
    // One copy of the manager serves __aenter__; the other stays on the stack until __aexit__ is
    // loaded from it.
    EMIT(dup_top);
    compile_call_method_0(comp, KEL_QSTR___aenter__);
    compile_yield_from_awaitable(comp);
    if (pn_null(pn_target)) {
        EMIT(pop_top);
    } else {
        c_assign(comp, pn_target, ASSIGN_STORE);
    }
    compile_increase_except_level(comp, l_finally, KEL_EMIT_SETUP_BLOCK_FINALLY);
    EMIT_ARG(adjust_stack_size, 3);
    compile_async_with_stmt_helper(comp, n - 1, nodes + 1, body);
    EMIT_ARG(adjust_stack_size, -3);

    // Stack: the manager, then None or the exception.
    EMIT_ARG(async_with_setup_finally, l_no_exc, l_finally, l_reraise);
    // An exception: call __aexit__(type, value, None) and suppress if true.
    EMIT(dup_top);
    // From manager, exc, exc the two rotations make exc, exc, manager. The lower exception waits
    // in case it must be raised again, and the manager is on top for the method load.
    EMIT(rot_three);
    EMIT(rot_two);
    EMIT_ARG(load_method, KEL_QSTR___aexit__, false);
    // The method load pushes two values above the exception. Two rotations by three bring the
    // exception above both, where the arguments of the call belong.
    EMIT(rot_three);
    EMIT(rot_three);
    EMIT(dup_top);
    EMIT_ARG(attr, KEL_QSTR___class__, KEL_EMIT_ATTR_LOAD);
    EMIT(rot_two);
    EMIT_ARG(load_const_tok, KEL_TOKEN_KW_NONE);
    EMIT_ARG(call_method, 3, 0, 0);
    compile_yield_from_awaitable(comp);
    // A false result leaves the exception on the stack for the end_finally at l_end to raise
    // again. A true one replaces it by None, and execution goes on after the statement.
    EMIT_ARG(pop_jump_if, false, l_end);
    EMIT(pop_top);
    EMIT_ARG(load_const_tok, KEL_TOKEN_KW_NONE);
    EMIT_ARG(jump, l_end);
    EMIT_ARG(adjust_stack_size, 2);

    // Not an exception (an unwind or return marker): move it under the manager.
    EMIT_ARG(label_assign, l_reraise);
    // Two rotations by three turn manager, x, y into x, y, manager. The call below can then use
    // the manager while the marker waits underneath.
    EMIT(rot_three);
    EMIT(rot_three);

    // No exception: call __aexit__(None, None, None).
    EMIT_ARG(label_assign, l_no_exc);
    EMIT_ARG(load_method, KEL_QSTR___aexit__, false);
    EMIT_ARG(load_const_tok, KEL_TOKEN_KW_NONE);
    EMIT(dup_top);
    EMIT(dup_top);
    EMIT_ARG(call_method, 3, 0, 0);
    compile_yield_from_awaitable(comp);
    EMIT(pop_top);
    EMIT_ARG(adjust_stack_size, -1);

    EMIT_ARG(label_assign, l_end);
    compile_decrease_except_level(comp);
}

// Handles `async def`, `async for` and `async with`. The first is allowed in any scope, the other
// two only in a scope already marked async.
void compile_async_stmt(compiler_t *comp, pns_t *pns) {
    pn_t pn = pns->nodes[0];
    if (pn_is_kind(pn, KEL_PN_funcdef)) {
        pns_t *pns_fun = pn_struct(pn);
        qstr name = compile_funcdef_helper(comp, pns_fun, comp->scope_cur->emit_options);
        ((scope_t *)pns_fun->nodes[4])->scope_flags |= KEL_SCOPE_FLAG_GENERATOR | KEL_SCOPE_FLAG_ASYNC;
        compile_store_id(comp, name);
        return;
    }
    // The mark was put on this scope by the statement that defined it, before any of its own
    // passes, so it can be relied on even in pass 1.
    if (!(comp->scope_cur->scope_flags & KEL_SCOPE_FLAG_ASYNC)) {
        compile_syntax_error(comp, pn,
            pn_is_kind(pn, KEL_PN_for_stmt) ? KEL_ERROR_TEXT("'async for' outside async function")
                                            : KEL_ERROR_TEXT("'async with' outside async function"));
        return;
    }
    if (pn_is_kind(pn, KEL_PN_for_stmt)) {
        compile_async_for_stmt(comp, pn_struct(pn));
    } else {
        pns_t *pns_with = pn_struct(pn);
        pn_t *items;
        size_t n = extract_list(&pns_with->nodes[0], KEL_PN_with_stmt_list, &items);
        compile_async_with_stmt_helper(comp, n, items, pns_with->nodes[1]);
    }
}

bool is_const_leaf_or_object(pn_t pn) {
    // A name is not constant here: evaluating it can raise NameError, so the statement must be
    // kept.
    if (kel_parse_node_is_leaf(pn)) {
        return !pn_is_id(pn);
    }
    return pn_is_kind(pn, KEL_PN_const_object);
}

void compile_namedexpr_helper(compiler_t *comp, pn_t pn_target, pn_t pn_value);

void compile_expr_stmt(compiler_t *comp, pns_t *pns) {
    pn_t rhs = pns->nodes[1];
    if (pn_null(rhs)) {
        // At the prompt a bare expression of the module is passed to __repl_print__, which is
        // loaded first because the callee lies below its argument. Expressions inside functions
        // are not printed.
        if (comp->is_repl && comp->scope_cur->kind == SCOPE_MODULE) {
            compile_load_id(comp, KEL_QSTR___repl_print__);
            compile_node(comp, pns->nodes[0]);
            EMIT_ARG(call_function, 1, 0, 0);
            EMIT(pop_top);
        } else if (!is_const_leaf_or_object(pns->nodes[0])) {
            compile_node(comp, pns->nodes[0]);
            EMIT(pop_top);
        }
        return;
    }
    if (pn_is_kind(rhs, KEL_PN_expr_stmt_augassign)) {
        pns_t *aug = pn_struct(rhs);
        // `a[i] += v` loads the current value and keeps a and i below it, compiles v, applies the
        // operator and stores through the kept pair.
        c_assign(comp, pns->nodes[0], ASSIGN_AUG_LOAD);
        compile_node(comp, aug->nodes[1]);
        // The in-place operator is the token kind minus 62.
        EMIT_ARG(binary_op, (int)kel_parse_node_leaf_arg(aug->nodes[0]) - 62);
        c_assign(comp, pns->nodes[0], ASSIGN_AUG_STORE);
        return;
    }
    if (pn_is_kind(rhs, KEL_PN_annassign)) {
        pns_t *ann = pn_struct(rhs);
        // The annotation expression itself is never compiled, so it has no effect at run time.
        if (pn_null(ann->nodes[1])) {
            // `x: T` binds nothing but makes x local in a function.
            if (comp->pass == KEL_PASS_SCOPE && pn_is_id(pns->nodes[0]) &&
                SCOPE_IS_FUNC_LIKE(comp->scope_cur->kind)) {
                compile_note_binding(comp, pn_qstr(pns->nodes[0]));
            }
            return;
        }
        compile_node(comp, ann->nodes[1]);
        c_assign(comp, pns->nodes[0], ASSIGN_STORE);
        return;
    }
    if (pn_is_kind(rhs, KEL_PN_expr_stmt_assign_list)) {
        // In `a = b = c = v` the first target is child 0 of the statement and the list holds b, c,
        // v. The value is its last element and is evaluated once.
        pns_t *list = pn_struct(rhs);
        size_t n = pns_num(list);
        compile_node(comp, list->nodes[n - 1]);
        EMIT(dup_top);
        c_assign(comp, pns->nodes[0], ASSIGN_STORE);
        for (size_t i = 0; i + 1 < n; i++) {
            // Every target but the last gets a copy of the value, and the last store uses up the
            // original. With b, c, v the list has n = 3, so a copy is made for i = 0 and none for
            // i = 1.
            if (i + 2 < n) {
                EMIT(dup_top);
            }
            c_assign(comp, list->nodes[i], ASSIGN_STORE);
        }
        return;
    }
    // a, b = c, d: swap through the stack without building a tuple.
    pn_t lhs = pns->nodes[0];
    // Both sides must have exactly two items and no star, since a starred item needs real
    // unpacking.
    if (pn_is_kind(lhs, KEL_PN_testlist_star_expr) && pn_is_kind(rhs, KEL_PN_testlist_star_expr) &&
        pns_num(pn_struct(lhs)) == 2 && pns_num(pn_struct(rhs)) == 2 &&
        !pn_is_kind(pn_struct(lhs)->nodes[0], KEL_PN_star_expr) &&
        !pn_is_kind(pn_struct(lhs)->nodes[1], KEL_PN_star_expr) &&
        !pn_is_kind(pn_struct(rhs)->nodes[0], KEL_PN_star_expr) &&
        !pn_is_kind(pn_struct(rhs)->nodes[1], KEL_PN_star_expr)) {
        compile_node(comp, pn_struct(rhs)->nodes[0]);
        compile_node(comp, pn_struct(rhs)->nodes[1]);
        // Both right-hand values are on the stack before anything is stored, so `a, b = b, a`
        // works. The swap puts the first value on top for the first target.
        EMIT(rot_two);
        c_assign(comp, pn_struct(lhs)->nodes[0], ASSIGN_STORE);
        c_assign(comp, pn_struct(lhs)->nodes[1], ASSIGN_STORE);
        return;
    }
    compile_node(comp, rhs);
    c_assign(comp, lhs, ASSIGN_STORE);
}

// ---------------------------------------------------------------------------
// Expressions.
// ---------------------------------------------------------------------------

// Displays longer than this are built in chunks, so that a data table of any
// size needs only a few value-stack slots (frames live on the small frame stack).
constexpr size_t DISPLAY_CHUNK = 16;

// Compiles the n items and builds a tuple, list or set of them. A long list or
// set is built from its first chunk and then grows item by item; a long tuple
// is built from chunk tuples joined like a binary counter (two partial tuples
// of the same rank are added), so each item is copied O(log n) times and at
// most log2(n) partial tuples wait on the stack.
void compile_display_items(compiler_t *comp, size_t n, const pn_t *nodes, kel_emit_build_kind_t kind) {
    // Up to 16 items are simply pushed and built in one step.
    if (n <= DISPLAY_CHUNK) {
        for (size_t i = 0; i < n; i++) {
            compile_node(comp, nodes[i]);
        }
        EMIT_ARG(build, n, kind);
        return;
    }
    if (kind == KEL_EMIT_BUILD_TUPLE) {
        // One rank for each partial tuple on the stack, where rank r means 16 << r items. Ranks
        // fall strictly towards the top after merging, so one entry per bit of size_t is enough.
        uint8_t ranks[8 * sizeof(size_t)];
        size_t depth = 0;
        for (size_t i = 0; i < n; i += DISPLAY_CHUNK) {
            size_t k = n - i < DISPLAY_CHUNK ? n - i : DISPLAY_CHUNK;
            for (size_t j = 0; j < k; j++) {
                compile_node(comp, nodes[i + j]);
            }
            EMIT_ARG(build, k, KEL_EMIT_BUILD_TUPLE);
            uint8_t rank = 0;
            // With 40 items the chunks are 16, 16 and 8. The second meets a tuple of equal rank 0
            // and is joined to it as rank 1, and the third waits as rank 0.
            while (depth > 0 && ranks[depth - 1] == rank) {
                EMIT_ARG(binary_op, KEL_BINARY_OP_ADD);
                --depth;
                ++rank;
            }
            ranks[depth++] = rank;
        }
        // Joins what is left from the top down. Each addition puts the lower tuple first, so the
        // items keep their written order: 32 + 8 gives the 40 above.
        for (; depth > 1; --depth) {
            EMIT_ARG(binary_op, KEL_BINARY_OP_ADD);
        }
        return;
    }
    for (size_t i = 0; i < DISPLAY_CHUNK; i++) {
        compile_node(comp, nodes[i]);
    }
    EMIT_ARG(build, DISPLAY_CHUNK, kind);
    int comp_kind = kind == KEL_EMIT_BUILD_LIST ? KEL_EMIT_COMP_LIST : KEL_EMIT_COMP_SET;
    for (size_t i = DISPLAY_CHUNK; i < n; i++) {
        compile_node(comp, nodes[i]);
        // The 1 is the distance to the collection, which lies directly under the item just
        // compiled.
        EMIT_ARG(store_comp, comp_kind, 1);
    }
}

void compile_generic_tuple(compiler_t *comp, pns_t *pns) {
    compile_display_items(comp, pns_num(pns), pns->nodes, KEL_EMIT_BUILD_TUPLE);
}

// Compiles a condition for its jump only and leaves no value on the stack. It jumps to label when
// the truth of pn equals jump_if and falls through otherwise.
void c_if_cond(compiler_t *comp, pn_t pn, bool jump_if, size_t label) {
    kel_cstack_check();
    if (kel_parse_node_is_const_false(pn)) {
        // A constant false condition jumps at once if the caller waits for false, and otherwise
        // needs no code. Constant true is handled the same way with the sense reversed.
        if (!jump_if) {
            EMIT_ARG(jump, label);
        }
        return;
    }
    if (kel_parse_node_is_const_true(pn)) {
        if (jump_if) {
            EMIT_ARG(jump, label);
        }
        return;
    }
    if (pn_is_struct(pn)) {
        pns_t *pns = pn_struct(pn);
        unsigned kind = pns_kind(pns);
        size_t n = pns_num(pns);
        if (kind == KEL_PN_or_test || kind == KEL_PN_and_test) {
            // or jumping on true and and jumping on false: every operand
            // jumps to label; the other two: all but the last skip ahead.
            bool direct = (kind == KEL_PN_or_test) == jump_if;
            // For `a and b` with a jump on false, a false a or a false b alone decides the result,
            // so both jump to label.
            if (direct) {
                for (size_t i = 0; i < n; i++) {
                    c_if_cond(comp, pns->nodes[i], jump_if, label);
                }
            } else {
                // For `a or b` with a jump on false, a true a jumps to l_skip past the rest, and
                // only the last operand, when false, jumps to label.
                size_t l_skip = comp_next_label(comp);
                for (size_t i = 0; i + 1 < n; i++) {
                    c_if_cond(comp, pns->nodes[i], !jump_if, l_skip);
                }
                c_if_cond(comp, pns->nodes[n - 1], jump_if, label);
                EMIT_ARG(label_assign, l_skip);
            }
            return;
        }
        if (kind == KEL_PN_not_test_2) {
            // `not` costs no operation here: the same jump is made on the opposite truth value.
            c_if_cond(comp, pns->nodes[0], !jump_if, label);
            return;
        }
    }
    compile_node(comp, pn);
    EMIT_ARG(pop_jump_if, jump_if, label);
}

void compile_namedexpr_helper(compiler_t *comp, pn_t pn_target, pn_t pn_value) {
    // `a.b := 1` and the like are refused, since a walrus can bind plain names only.
    if (!pn_is_id(pn_target)) {
        compile_syntax_error(comp, pn_target, KEL_ERROR_TEXT("cannot assign to expression"));
        return;
    }
    qstr target = pn_qstr(pn_target);
    scope_t *cur = comp->scope_cur;
    // The range test relies on the comprehension kinds lying next to each other in the enum, from
    // SCOPE_LIST_COMP to SCOPE_GEN_EXPR.
    if (comp->pass == KEL_PASS_SCOPE && cur->kind >= SCOPE_LIST_COMP && cur->kind <= SCOPE_GEN_EXPR) {
        // Inside a comprehension the name binds in the enclosing scope.
        scope_t *saved = comp->scope_cur;
        // scope_cur is switched to the parent for one call, because compile_note_binding works on
        // the current scope. The lookup after it finds the entry just noted there.
        comp->scope_cur = cur->parent;
        compile_note_binding(comp, target);
        id_info_t *id_parent = kel_scope_find(cur->parent, target);
        comp->scope_cur = saved;
        bool added;
        // The enclosing scope declared the name global, so the comprehension has to use the global
        // too and may not close over it.
        if (id_parent->kind == ID_INFO_KIND_GLOBAL_EXPLICIT) {
            id_info_t *id = kel_scope_find_or_add_id(cur, target, ID_INFO_KIND_GLOBAL_EXPLICIT, &added);
            id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
        } else {
            id_info_t *id = kel_scope_find_or_add_id(cur, target, ID_INFO_KIND_UNDECIDED, &added);
            // A parent without a parent of its own is the module, so the name is then a global. In
            // a function it is reached through a cell, like a nonlocal.
            bool is_global = cur->parent->parent == nullptr;
            if (!is_global && id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                id->kind = ID_INFO_KIND_UNDECIDED; // read before: close over it now
            }
            if (is_global) {
                compile_declare_global(comp, pn_target, id);
            } else {
                compile_declare_nonlocal(comp, pn_target, id);
            }
        }
    }
    compile_node(comp, pn_value);
    // The store takes one copy and the other remains as the value of the expression.
    EMIT(dup_top);
    compile_store_id(comp, target);
}

void compile_namedexpr(compiler_t *comp, pns_t *pns) {
    compile_namedexpr_helper(comp, pns->nodes[0], pns->nodes[1]);
}

void compile_test_if_expr(compiler_t *comp, pns_t *pns) {
    // For `x if c else y` the first child is x, and the else node holds c and y. c is compiled
    // first, and then only one of the other two is evaluated.
    pns_t *pns_else = pn_struct(pns->nodes[1]);
    size_t l_fail = comp_next_label(comp);
    size_t l_end = comp_next_label(comp);
    c_if_cond(comp, pns_else->nodes[0], false, l_fail);
    compile_node(comp, pns->nodes[0]);
    EMIT_ARG(jump, l_end);
    EMIT_ARG(label_assign, l_fail);
    // Both branches leave one value, but only one of them runs. The value counted for the first
    // branch is taken back before the second is counted.
    EMIT_ARG(adjust_stack_size, -1);
    compile_node(comp, pns_else->nodes[1]);
    EMIT_ARG(label_assign, l_end);
}

void compile_lambdef(compiler_t *comp, pns_t *pns) {
    // The scope is kept in child slot 2 of the lambda node and is read from there in the later
    // passes.
    if (comp->pass == KEL_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, SCOPE_LAMBDA, (pn_t)pns, comp->scope_cur->emit_options);
        pns->nodes[2] = (pn_t)s;
    }
    compile_funcdef_lambdef(comp, (scope_t *)pns->nodes[2], pns->nodes[0], KEL_PN_varargslist);
}

void compile_or_and_test(compiler_t *comp, pns_t *pns) {
    bool cond = pns_kind(pns) == KEL_PN_or_test;
    size_t l_end = comp_next_label(comp);
    size_t n = pns_num(pns);
    for (size_t i = 0; i < n; i++) {
        compile_node(comp, pns->nodes[i]);
        // When an operand decides the result it stays on the stack as the value and the rest is
        // skipped; otherwise it is dropped. The last operand needs no test, because it is the
        // result in any case.
        if (i + 1 < n) {
            EMIT_ARG(jump_if_or_pop, cond, l_end);
        }
    }
    EMIT_ARG(label_assign, l_end);
}

void compile_not_test_2(compiler_t *comp, pns_t *pns) {
    compile_node(comp, pns->nodes[0]);
    EMIT_ARG(unary_op, KEL_UNARY_OP_NOT);
}

int comparison_op(pn_t pn) {
    if (kel_parse_node_is_token(pn)) {
        unsigned tok = (unsigned)kel_parse_node_leaf_arg(pn);
        if (tok == KEL_TOKEN_KW_IN) {
            return KEL_BINARY_OP_IN;
        }
        // The six comparison tokens follow each other in the same order as their operators, so the
        // distance from `<` is the operator number. `in` lies outside that run and is handled
        // above.
        return (int)tok - KEL_TOKEN_OP_LESS; // < > == <= >= !=
    }
    if (pn_is_kind(pn, KEL_PN_comp_op_not_in)) {
        return KEL_BINARY_OP_NOT_IN;
    }
    // comp_op_is: a child for `is not`.
    return pn_null(pn_struct(pn)->nodes[0]) ? KEL_BINARY_OP_IS : KEL_BINARY_OP_IS_NOT;
}

// The children are operand, operator, operand and so on, so more than 3 of them means a chain. `a
// < b < c` has 5 and evaluates b only once.
void compile_comparison(compiler_t *comp, pns_t *pns) {
    size_t n = pns_num(pns);
    bool multi = n > 3;
    size_t l_fail = multi ? comp_next_label(comp) : 0;
    compile_node(comp, pns->nodes[0]);
    for (size_t i = 1; i + 1 < n; i += 2) {
        bool last = i + 2 >= n;
        compile_node(comp, pns->nodes[i + 1]);
        if (!last) {
            // Keeps the middle operand for the next comparison: a, b becomes b, a, b, and
            // comparing the upper two leaves b and the result.
            EMIT(dup_top);
            EMIT(rot_three);
        }
        EMIT_ARG(binary_op, comparison_op(pns->nodes[i]));
        if (!last) {
            // A false result ends the chain early and stays on the stack above the kept operand. A
            // true one is dropped and the next comparison uses that operand.
            EMIT_ARG(jump_if_or_pop, false, l_fail);
        }
    }
    if (multi) {
        size_t l_end = comp_next_label(comp);
        EMIT_ARG(jump, l_end);
        EMIT_ARG(label_assign, l_fail);
        // The early exit brings one value more than the normal end, namely the kept operand. The
        // swap and pop below remove it and leave the false result.
        EMIT_ARG(adjust_stack_size, 1);
        EMIT(rot_two);
        EMIT(pop_top);
        EMIT_ARG(label_assign, l_end);
    }
}

void compile_star_expr(compiler_t *comp, pns_t *pns) {
    // Starred targets are taken care of in c_assign_tuple, so a star that gets here stands in an
    // expression, such as `[*a]`.
    compile_syntax_error(comp, (pn_t)pns, KEL_ERROR_TEXT("starred expression not allowed here"));
}

void compile_binary_op(compiler_t *comp, pns_t *pns) {
    // Rules expr, xor_expr, and_expr give or, xor, and: rule id minus 13.
    int op = (int)pns_kind(pns) - 13;
    compile_node(comp, pns->nodes[0]);
    // The operands of one rule are grouped from the left: `a | b | c` is compiled as (a | b) | c.
    for (size_t i = 1; i < pns_num(pns); i++) {
        compile_node(comp, pns->nodes[i]);
        EMIT_ARG(binary_op, op);
    }
}

void compile_term(compiler_t *comp, pns_t *pns) {
    compile_node(comp, pns->nodes[0]);
    // Operands and operator tokens alternate, so the loop takes them in pairs: `a - b + c` emits
    // a, b, minus, c, plus.
    for (size_t i = 1; i + 1 < pns_num(pns); i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        // Shift, arithmetic and term operators: token kind minus 36.
        EMIT_ARG(binary_op, (int)kel_parse_node_leaf_arg(pns->nodes[i]) - 36);
    }
}

void compile_factor_2(compiler_t *comp, pns_t *pns) {
    // Child 0 is the operator token and child 1 its operand, which has to be on the stack first.
    compile_node(comp, pns->nodes[1]);
    unsigned tok = (unsigned)kel_parse_node_leaf_arg(pns->nodes[0]);
    int op = tok == KEL_TOKEN_OP_PLUS ? KEL_UNARY_OP_POSITIVE
        : tok == KEL_TOKEN_OP_MINUS   ? KEL_UNARY_OP_NEGATIVE
                                      : KEL_UNARY_OP_INVERT;
    EMIT_ARG(unary_op, op);
}

void compile_power(compiler_t *comp, pns_t *pns) {
    compile_node(comp, pns->nodes[0]);
    compile_node(comp, pns->nodes[1]);
    EMIT_ARG(binary_op, KEL_BINARY_OP_POWER);
}

// Compiles trailers[i..n) onto the object on the stack, fusing `.name(args)`
// into a method call.
void compile_trailers(compiler_t *comp, size_t i, size_t n, pn_t *trailers) {
    for (; i < n; i++) {
        if (i + 1 < n && pn_is_kind(trailers[i], KEL_PN_trailer_period) &&
            pn_is_kind(trailers[i + 1], KEL_PN_trailer_paren)) {
            EMIT_ARG(load_method, pn_qstr(pn_struct(trailers[i])->nodes[0]), false);
            // The method load leaves two values for call_method, so the name and the parentheses
            // must be compiled as one unit. The extra i++ skips the parentheses already used.
            compile_trailer_paren_helper(comp, pn_struct(trailers[i + 1])->nodes[0], true, 0);
            i++;
        } else {
            compile_node(comp, trailers[i]);
        }
    }
}

// `OrderedDict({k: v, ...})`: build the result empty and store the items
// into it in written order. False when the call does not have that shape.
bool compile_ordered_dict_call(compiler_t *comp, pns_t *pns, size_t n, pn_t *trailers) {
    // All checks of the shape come before the first emit, so returning false leaves nothing behind
    // and the caller can compile the call in the ordinary way.
    if (!pn_is_kind(trailers[0], KEL_PN_trailer_paren)) {
        return false;
    }
    pn_t arg = pn_struct(trailers[0])->nodes[0];
    if (!pn_is_kind(arg, KEL_PN_atom_brace)) {
        return false;
    }
    pn_t body = pn_struct(arg)->nodes[0];
    pn_t first = body;
    pn_t *rest = nullptr;
    size_t n_rest = 0;
    // `OrderedDict({})` has neither a first nor further items, and only the call without arguments
    // is emitted. A single pair stays in first without a list.
    if (pn_null(body)) {
        first = KEL_PARSE_NODE_NULL;
    } else if (pn_is_kind(body, KEL_PN_dictorsetmaker)) {
        pns_t *dm = pn_struct(body);
        if (!pn_is_kind(dm->nodes[1], KEL_PN_dictorsetmaker_list)) {
            return false; // a comprehension
        }
        first = dm->nodes[0];
        n_rest = extract_list(&pn_struct(dm->nodes[1])->nodes[0], KEL_PN_dictorsetmaker_list2, &rest);
    }
    if (!pn_null(first) && !pn_is_kind(first, KEL_PN_dictorsetmaker_item)) {
        return false; // a set display
    }
    for (size_t i = 0; i < n_rest; i++) {
        if (!pn_is_kind(rest[i], KEL_PN_dictorsetmaker_item)) {
            return false;
        }
    }
    // The name is loaded and called like any other, so the result is whatever OrderedDict stands
    // for at run time. The pairs are then stored into it one by one.
    compile_node(comp, pns->nodes[0]);
    EMIT_ARG(call_function, 0, 0, 0);
    if (!pn_null(first)) {
        compile_node(comp, first);
        EMIT(store_map);
    }
    for (size_t i = 0; i < n_rest; i++) {
        compile_node(comp, rest[i]);
        EMIT(store_map);
    }
    // Trailer 0 was the call itself. What follows it, as in `OrderedDict({...}).items()`, is
    // applied to the finished object.
    compile_trailers(comp, 1, n, trailers);
    return true;
}

// The first parameter of the current function (self for super()), or 0.
qstr first_param_of(scope_t *scope) {
    // Parameters enter the name table before the body is compiled in pass 1, so the first entry
    // with the flag is the first parameter even in that pass.
    for (size_t i = 0; i < scope->id_info_len; i++) {
        if (scope->id_info[i].flags & ID_FLAG_IS_PARAM) {
            return scope->id_info[i].qst;
        }
    }
    return KEL_QSTRnull;
}

void compile_atom_expr_normal(compiler_t *comp, pns_t *pns) {
    pn_t *trailers;
    size_t n = extract_list(&pns->nodes[1], KEL_PN_atom_expr_trailers, &trailers);
    pn_t atom = pns->nodes[0];
    if (n > 0 && pn_is_id(atom) && pn_qstr(atom) == KEL_QSTR_OrderedDict &&
        compile_ordered_dict_call(comp, pns, n, trailers)) {
        return;
    }
    // Only a bare `super()` inside a `def` is expanded. With arguments, or in another kind of
    // scope, it is an ordinary call.
    if (n > 0 && pn_is_id(atom) && pn_qstr(atom) == KEL_QSTR_super &&
        comp->scope_cur->kind == SCOPE_FUNCTION && pn_is_kind(trailers[0], KEL_PN_trailer_paren) &&
        pn_null(pn_struct(trailers[0])->nodes[0])) {
        // super() without arguments: super(__class__, <first parameter>).
        qstr self = first_param_of(comp->scope_cur);
        if (self == KEL_QSTRnull) {
            compile_syntax_error(comp, trailers[0], KEL_ERROR_TEXT("super() can't find self"));
            return;
        }
        compile_node(comp, atom);
        // This load makes __class__ a free name of the method, which turns the entry in the class
        // scope into a cell. The class body returns that cell at its end.
        compile_load_id(comp, KEL_QSTR___class__);
        compile_load_id(comp, self);
        // For `super().m(args)` the method load with true takes super, the class and self straight
        // from the stack, so no call of super is emitted. Three trailers are used up.
        if (n >= 3 && pn_is_kind(trailers[1], KEL_PN_trailer_period) &&
            pn_is_kind(trailers[2], KEL_PN_trailer_paren)) {
            EMIT_ARG(load_method, pn_qstr(pn_struct(trailers[1])->nodes[0]), true);
            compile_trailer_paren_helper(comp, pn_struct(trailers[2])->nodes[0], true, 0);
            compile_trailers(comp, 3, n, trailers);
        } else {
            EMIT_ARG(call_function, 2, 0, 0);
            compile_trailers(comp, 1, n, trailers);
        }
        return;
    }
    compile_node(comp, atom);
    compile_trailers(comp, 0, n, trailers);
}

void compile_atom_expr_await(compiler_t *comp, pns_t *pns) {
    if (comp->scope_cur->kind != SCOPE_FUNCTION && comp->scope_cur->kind != SCOPE_LAMBDA) {
        compile_syntax_error(comp, (pn_t)pns, KEL_ERROR_TEXT("'await' outside function"));
        return;
    }
    // `await x` without trailers has only the operand; with trailers the node has the same first
    // two children as atom_expr_normal and can be passed on.
    if (pn_null(pns->nodes[1])) {
        compile_node(comp, pns->nodes[0]);
    } else {
        compile_atom_expr_normal(comp, pns);
    }
    // The iterator comes from a call of __await__, and yield from then runs it to its end and
    // leaves its result as the value of the expression.
    compile_call_method_0(comp, KEL_QSTR___await__);
    EMIT_ARG(load_const_tok, KEL_TOKEN_KW_NONE);
    EMIT_ARG(yield, KEL_EMIT_YIELD_FROM);
}

void compile_trailer_paren_helper(
    compiler_t *comp, pn_t pn_arglist, bool is_method_call, size_t n_positional_extra) {
    pn_t *args;
    size_t n = extract_list(&pn_arglist, KEL_PN_arglist, &args);
    // The count starts with the values the caller has already pushed: 2 for a class statement and
    // 0 for an ordinary call.
    size_t n_positional = n_positional_extra, n_keyword = 0, star_flags = 0, star_bitmap = 0;
    bool seen_keyword = false, seen_dbl_star = false;
    for (size_t i = 0; i < n; i++) {
        pn_t arg = args[i];
        if (pn_is_kind(arg, KEL_PN_arglist_star)) {
            if (seen_dbl_star) {
                compile_syntax_error(comp, arg, KEL_ERROR_TEXT("* arg after **"));
                return;
            }
            if (seen_keyword) {
                // The call operation takes positional values before keyword
                // pairs; a later * argument would not line up with its bit.
                compile_syntax_error(comp, arg, KEL_ERROR_TEXT("* arg after keyword argument"));
                return;
            }
            // Bit positions count the positional values after the callee,
            // including the extra leading ones (class statements).
            if (n_positional >= 30) {
                compile_syntax_error(comp, arg, KEL_ERROR_TEXT("too many args"));
                return;
            }
            // Bit n marks positional value n as one to be unpacked: `f(a, *b)` gives 1 << 1 = 2,
            // and `class K(*bases)` gives 1 << 2 = 4. The limit above keeps the bitmap below 1 <<
            // 30.
            star_flags |= 1;
            star_bitmap |= (size_t)1 << n_positional;
            compile_node(comp, pn_struct(arg)->nodes[0]);
            n_positional++;
            continue;
        }
        if (pn_is_kind(arg, KEL_PN_arglist_dbl_star)) {
            star_flags |= 2;
            seen_dbl_star = true;
            // A `**` argument travels as a keyword pair whose key is null, which sets it apart
            // from a named one. It therefore also counts as a keyword.
            EMIT(load_null);
            compile_node(comp, pn_struct(arg)->nodes[0]);
            n_keyword++;
            continue;
        }
        if (pn_is_kind(arg, KEL_PN_argument)) {
            pns_t *pns_arg = pn_struct(arg);
            pn_t second = pns_arg->nodes[1];
            // `name=value`, `x for x in y` and `x := v` share the same rule, and the second child
            // tells them apart.
            if (!pn_is_kind(second, KEL_PN_comp_for) && !pn_is_kind(second, KEL_PN_argument_3)) {
                // name=value
                if (!pn_is_id(pns_arg->nodes[0])) {
                    compile_syntax_error(comp, arg, KEL_ERROR_TEXT("LHS of keyword arg must be an id"));
                    return;
                }
                // Here the name goes below the value, the reverse of the order store_map uses for
                // dicts.
                EMIT_ARG(load_const_str, pn_qstr(pns_arg->nodes[0]));
                compile_node(comp, second);
                n_keyword++;
                seen_keyword = true;
                continue;
            }
        }
        // A positional value (plain, walrus or bare generator expression).
        if (seen_dbl_star) {
            compile_syntax_error(comp, arg, KEL_ERROR_TEXT("positional argument follows keyword unpacking"));
            return;
        }
        if (seen_keyword) {
            compile_syntax_error(comp, arg, KEL_ERROR_TEXT("positional argument follows keyword argument"));
            return;
        }
        if (pn_is_kind(arg, KEL_PN_argument)) {
            pns_t *pns_arg = pn_struct(arg);
            if (pn_is_kind(pns_arg->nodes[1], KEL_PN_comp_for)) {
                compile_comprehension(comp, pns_arg, SCOPE_GEN_EXPR);
            } else {
                compile_namedexpr_helper(comp, pns_arg->nodes[0], pn_struct(pns_arg->nodes[1])->nodes[0]);
            }
        } else {
            compile_node(comp, arg);
        }
        n_positional++;
    }
    // The call operand holds each count in 8 bits.
    if (n_positional > 255 || n_keyword > 255) {
        compile_syntax_error(comp, pn_arglist, KEL_ERROR_TEXT("too many arguments"));
        return;
    }
    if (star_flags != 0) {
        // The bitmap goes on top of all arguments and is pushed only when a star is present, as
        // star_flags tells the call whether to expect it.
        EMIT_ARG(load_const_small_int, (int32_t)star_bitmap);
    }
    if (is_method_call) {
        EMIT_ARG(call_method, n_positional, n_keyword, star_flags);
    } else {
        EMIT_ARG(call_function, n_positional, n_keyword, star_flags);
    }
}

void compile_comprehension(compiler_t *comp, pns_t *pns, scope_kind_t kind) {
    // A comprehension is a function of one argument, made and called on the spot. Its first
    // iterable is evaluated here in the enclosing scope, the later ones inside.
    pns_t *pns_comp_for = pn_struct(pns->nodes[1]);
    if (comp->pass == KEL_PASS_SCOPE) {
        scope_t *s = scope_new_and_link(comp, kind, (pn_t)pns, comp->scope_cur->emit_options);
        // The comp_for node keeps the scope in child slot 3 for the later passes.
        pns_comp_for->nodes[3] = (pn_t)s;
    }
    close_over_variables_etc(comp, (scope_t *)pns_comp_for->nodes[3], 0, 0);
    compile_node(comp, pns_comp_for->nodes[1]);
    // A generator expression runs later, so its iterator is taken now and an unsuitable iterable
    // fails at once. The other kinds take the iterator inside their own body.
    if (kind == SCOPE_GEN_EXPR) {
        EMIT_ARG(get_iter, false);
    }
    EMIT_ARG(call_function, 1, 0, 0);
}

// Compiles the items of a testlist_comp (or a lone item) and builds them.
void compile_atom_items(compiler_t *comp, pn_t pn, kel_emit_build_kind_t kind) {
    pn_t *items;
    size_t n = extract_list(&pn, KEL_PN_testlist_comp, &items);
    compile_display_items(comp, n, items, kind);
}

void compile_atom_paren(compiler_t *comp, pns_t *pns) {
    pn_t pn = pns->nodes[0];
    if (pn_null(pn)) {
        EMIT_ARG(build, 0, KEL_EMIT_BUILD_TUPLE);
    } else if (testlist_comp_is_comprehension(pn_struct(pn))) {
        // Parentheses alone make a tuple; with a comp_for inside they make a generator expression.
        compile_comprehension(comp, pn_struct(pn), SCOPE_GEN_EXPR);
    } else {
        compile_atom_items(comp, pn, KEL_EMIT_BUILD_TUPLE);
    }
}

void compile_atom_bracket(compiler_t *comp, pns_t *pns) {
    pn_t pn = pns->nodes[0];
    if (pn_is_kind(pn, KEL_PN_testlist_comp) && testlist_comp_is_comprehension(pn_struct(pn))) {
        compile_comprehension(comp, pn_struct(pn), SCOPE_LIST_COMP);
    } else {
        // `[]` has a null child, which yields no items and builds an empty list.
        compile_atom_items(comp, pn, KEL_EMIT_BUILD_LIST);
    }
}

void compile_atom_brace(compiler_t *comp, pns_t *pns) {
    pn_t pn = pns->nodes[0];
    if (pn_null(pn)) {
        EMIT_ARG(build, 0, KEL_EMIT_BUILD_MAP);
        return;
    }
    if (pn_is_kind(pn, KEL_PN_dictorsetmaker_item)) {
        // The map is built before its item is compiled, so the 1 takes nothing from the stack. It
        // only says how many pairs will follow.
        EMIT_ARG(build, 1, KEL_EMIT_BUILD_MAP);
        compile_node(comp, pn);
        EMIT(store_map);
        return;
    }
    if (!pn_is_kind(pn, KEL_PN_dictorsetmaker)) {
        compile_node(comp, pn);
        EMIT_ARG(build, 1, KEL_EMIT_BUILD_SET);
        return;
    }
    pns_t *dm = pn_struct(pn);
    // The first item decides between dict and set, and each further item has to match it.
    bool is_dict = pn_is_kind(dm->nodes[0], KEL_PN_dictorsetmaker_item);
    if (pn_is_kind(dm->nodes[1], KEL_PN_comp_for)) {
        compile_comprehension(comp, dm, is_dict ? SCOPE_DICT_COMP : SCOPE_SET_COMP);
        return;
    }
    pn_t *rest;
    size_t n_rest = extract_list(&pn_struct(dm->nodes[1])->nodes[0], KEL_PN_dictorsetmaker_list2, &rest);
    size_t n = 1 + n_rest;
    if (is_dict) {
        EMIT_ARG(build, n, KEL_EMIT_BUILD_MAP);
    }
    for (size_t i = 0; i < n; i++) {
        pn_t item = i == 0 ? dm->nodes[0] : rest[i - 1];
        bool item_is_pair = pn_is_kind(item, KEL_PN_dictorsetmaker_item);
        // A mix such as `{1: 2, 3}` ends here. The error node is the item that does not fit.
        if (item_is_pair != is_dict) {
            compile_syntax_error(comp, item,
                is_dict ? KEL_ERROR_TEXT("expecting key:value for dict")
                        : KEL_ERROR_TEXT("expecting just a value for set"));
            return;
        }
        compile_node(comp, item);
        if (is_dict) {
            EMIT(store_map);
        } else if (n > DISPLAY_CHUNK && i + 1 >= DISPLAY_CHUNK) {
            // A long set display grows item by item after its first chunk.
            if (i + 1 == DISPLAY_CHUNK) {
                // At the 16th item the first chunk becomes the set. Every later item is added to
                // it directly, so the stack does not grow with the length of the display.
                EMIT_ARG(build, DISPLAY_CHUNK, KEL_EMIT_BUILD_SET);
            } else {
                EMIT_ARG(store_comp, KEL_EMIT_COMP_SET, 1);
            }
        }
    }
    // Up to 16 items are still on the stack at this point; a longer set was already built in the
    // loop.
    if (!is_dict && n <= DISPLAY_CHUNK) {
        EMIT_ARG(build, n, KEL_EMIT_BUILD_SET);
    }
}

void compile_trailer_paren(compiler_t *comp, pns_t *pns) {
    compile_trailer_paren_helper(comp, pns->nodes[0], false, 0);
}

void compile_trailer_bracket(compiler_t *comp, pns_t *pns) {
    compile_node(comp, pns->nodes[0]);
    EMIT_ARG(subscr, KEL_EMIT_SUBSCR_LOAD);
}

void compile_trailer_period(compiler_t *comp, pns_t *pns) {
    EMIT_ARG(attr, pn_qstr(pns->nodes[0]), KEL_EMIT_ATTR_LOAD);
}

// Slices: start (or None), stop (or None) and an optional step.
void compile_subscript(compiler_t *comp, pns_t *pns) {
    if (pns_kind(pns) == KEL_PN_subscript_2) {
        // A start was written, as in `a[1:2]`. The second child holds the rest from the colon on,
        // and pns moves to it so that both forms continue alike.
        compile_node(comp, pns->nodes[0]);
        pns = pn_struct(pns->nodes[1]);
    } else {
        EMIT_ARG(load_const_tok, KEL_TOKEN_KW_NONE);
    }
    // pns is a subscript_3 node: ':' [stop / ':' step / stop ':' step].
    pn_t pn = pns->nodes[0];
    if (pn_null(pn)) {
        EMIT_ARG(load_const_tok, KEL_TOKEN_KW_NONE);
        EMIT_ARG(build, 2, KEL_EMIT_BUILD_SLICE);
    } else if (pn_is_kind(pn, KEL_PN_subscript_3c)) {
        EMIT_ARG(load_const_tok, KEL_TOKEN_KW_NONE);
        pn_t step = pn_struct(pn)->nodes[0];
        // `a[::]` has a colon but no step, so the slice is built from two values, like `a[:]`.
        if (pn_null(step)) {
            EMIT_ARG(build, 2, KEL_EMIT_BUILD_SLICE);
        } else {
            compile_node(comp, step);
            EMIT_ARG(build, 3, KEL_EMIT_BUILD_SLICE);
        }
    } else if (pn_is_kind(pn, KEL_PN_subscript_3d)) {
        compile_node(comp, pn_struct(pn)->nodes[0]);
        // `a[:3:2]` keeps the stop in child 0, and child 1 is a node of its own that holds the
        // step, or null for `a[:3:]`.
        pn_t step = pn_struct(pn_struct(pn)->nodes[1])->nodes[0];
        if (pn_null(step)) {
            EMIT_ARG(build, 2, KEL_EMIT_BUILD_SLICE);
        } else {
            compile_node(comp, step);
            EMIT_ARG(build, 3, KEL_EMIT_BUILD_SLICE);
        }
    } else {
        compile_node(comp, pn);
        EMIT_ARG(build, 2, KEL_EMIT_BUILD_SLICE);
    }
}

void compile_dictorsetmaker_item(compiler_t *comp, pns_t *pns) {
    // The value first, then the key: STORE_MAP and STORE_COMP take both.
    compile_node(comp, pns->nodes[1]);
    compile_node(comp, pns->nodes[0]);
}

void compile_classdef(compiler_t *comp, pns_t *pns) {
    qstr name = compile_classdef_helper(comp, pns, comp->scope_cur->emit_options);
    compile_store_id(comp, name);
}

void compile_yield_expr(compiler_t *comp, pns_t *pns) {
    scope_t *cur = comp->scope_cur;
    // Class bodies, the module and comprehensions are refused. A lambda may yield, and
    // compile_scope then gives it a different ending.
    if (cur->kind != SCOPE_FUNCTION && cur->kind != SCOPE_LAMBDA) {
        compile_syntax_error(comp, (pn_t)pns, KEL_ERROR_TEXT("'yield' outside function"));
        return;
    }
    pn_t arg = pns->nodes[0];
    if (pn_null(arg)) {
        EMIT_ARG(load_const_tok, KEL_TOKEN_KW_NONE);
        EMIT_ARG(yield, KEL_EMIT_YIELD_VALUE);
    } else if (pn_is_kind(arg, KEL_PN_yield_arg_from)) {
        // Delegation inside an async function is left to await, so the explicit form is an error
        // there.
        if (cur->scope_flags & KEL_SCOPE_FLAG_ASYNC) {
            compile_syntax_error(comp, (pn_t)pns, KEL_ERROR_TEXT("'yield from' inside async function"));
            return;
        }
        compile_node(comp, pn_struct(arg)->nodes[0]);
        EMIT_ARG(get_iter, false);
        EMIT_ARG(load_const_tok, KEL_TOKEN_KW_NONE);
        EMIT_ARG(yield, KEL_EMIT_YIELD_FROM);
    } else {
        compile_node(comp, arg);
        EMIT_ARG(yield, KEL_EMIT_YIELD_VALUE);
    }
}

void compile_const_object(compiler_t *comp, pns_t *pns) {
    // The child slot holds the object value itself, not a parse node, so it must not be passed to
    // compile_node.
    EMIT_ARG(load_const_obj, (kel_obj_t)pns->nodes[0]);
}

void compile_unexpected_rule(compiler_t *comp, pns_t *pns) {
    (void)comp;
    (void)pns;
    KEL_ASSERT(!"compile: rules without a routine never reach compile_node");
}

typedef void (*compile_function_t)(compiler_t *, pns_t *);

// Indexed by rule id 0 .. 58.
constexpr compile_function_t compile_function[KEL_PN_const_object + 1] = {
    compile_generic_all_nodes, // file_input
    compile_generic_all_nodes, // file_input_2
    compile_decorated, // decorated
    compile_funcdef, // funcdef
    compile_generic_all_nodes, // simple_stmt_2
    compile_expr_stmt, // expr_stmt
    compile_generic_tuple, // testlist_star_expr
    compile_del_stmt, // del_stmt
    compile_generic_all_nodes, // pass_stmt
    compile_break_cont_stmt, // break_stmt
    compile_break_cont_stmt, // continue_stmt
    compile_return_stmt, // return_stmt
    compile_yield_stmt, // yield_stmt
    compile_raise_stmt, // raise_stmt
    compile_import_name, // import_name
    compile_import_from, // import_from
    compile_global_nonlocal_stmt, // global_stmt
    compile_global_nonlocal_stmt, // nonlocal_stmt
    compile_assert_stmt, // assert_stmt
    compile_async_stmt, // async_stmt
    compile_if_stmt, // if_stmt
    compile_while_stmt, // while_stmt
    compile_for_stmt, // for_stmt
    compile_try_stmt, // try_stmt
    compile_with_stmt, // with_stmt
    compile_generic_all_nodes, // suite_block_stmts
    compile_namedexpr, // namedexpr_test
    compile_test_if_expr, // test_if_expr
    compile_lambdef, // lambdef
    compile_lambdef, // lambdef_nocond
    compile_or_and_test, // or_test
    compile_or_and_test, // and_test
    compile_not_test_2, // not_test_2
    compile_comparison, // comparison
    compile_star_expr, // star_expr
    compile_binary_op, // expr
    compile_binary_op, // xor_expr
    compile_binary_op, // and_expr
    compile_term, // shift_expr
    compile_term, // arith_expr
    compile_term, // term
    compile_factor_2, // factor_2
    compile_power, // power
    compile_atom_expr_await, // atom_expr_await
    compile_atom_expr_normal, // atom_expr_normal
    compile_atom_paren, // atom_paren
    compile_atom_bracket, // atom_bracket
    compile_atom_brace, // atom_brace
    compile_trailer_paren, // trailer_paren
    compile_trailer_bracket, // trailer_bracket
    compile_trailer_period, // trailer_period
    compile_generic_tuple, // subscriptlist
    compile_subscript, // subscript_2
    compile_subscript, // subscript_3
    compile_generic_tuple, // testlist
    compile_dictorsetmaker_item, // dictorsetmaker_item
    compile_classdef, // classdef
    compile_yield_expr, // yield_expr
    compile_const_object, // const_object
};

// The table above is indexed by position, so its order must match the rule ids. These values pin
// three points of the numbering, and a rule added before them stops the build.
static_assert(KEL_PN_testlist == 54 && KEL_PN_classdef == 56 && KEL_PN_yield_expr == 57);

// Emits the code for one node and its children. Expressions leave one value on the stack, while
// statements leave it as they found it.
void compile_node(compiler_t *comp, pn_t pn) {
    if (pn_null(pn)) {
        return;
    }
    if (kel_parse_node_is_small_int(pn)) {
        EMIT_ARG(load_const_small_int, (int32_t)kel_parse_node_leaf_small_int(pn));
        return;
    }
    if (pn_is_struct(pn)) {
        // Deeply nested source recurses here, so too much depth ends in an error rather than in an
        // overrun C stack.
        kel_cstack_check();
        pns_t *pns = pn_struct(pn);
        // Emitted before the node's own code, so an exception raised by that code is reported on
        // the right line.
        EMIT_ARG(set_source_line, pns->source_line);
        unsigned kind = pns_kind(pns);
        if (kind > KEL_PN_const_object) {
            compile_unexpected_rule(comp, pns);
        }
        compile_function[kind](comp, pns);
        return;
    }
    qstr arg = pn_qstr(pn);
    if (pn_is_id(pn)) {
        compile_load_id(comp, arg);
    } else if (kel_parse_node_is_string(pn)) {
        EMIT_ARG(load_const_str, arg);
    } else if (arg != KEL_TOKEN_NEWLINE) {
        // Only tokens that stand for a value remain. A newline token is an empty statement and
        // emits nothing.
        EMIT_ARG(load_const_tok, (int)arg);
    }
}

// ---------------------------------------------------------------------------
// Scopes and passes.
// ---------------------------------------------------------------------------

// Pass 1: declares one parameter of a function or lambda.
void compile_scope_param(
    compiler_t *comp, pn_t pn, unsigned name_kind, unsigned star_kind, unsigned dbl_star_kind) {
    scope_t *scope = comp->scope_cur;
    // Nothing may follow `**kw`, and a parameter that comes after it finds the flag already set.
    if (scope->scope_flags & KEL_SCOPE_FLAG_VARKEYWORDS) {
        compile_syntax_error(comp, pn, KEL_ERROR_TEXT("invalid syntax"));
        return;
    }
    qstr name = KEL_QSTRnull;
    uint8_t flags = ID_FLAG_IS_PARAM;
    // Cleared for `*args` and `**kw`, which are recorded as flags of the scope and not in its
    // argument counts.
    bool counts = true;
    if (pn_is_id(pn)) {
        name = pn_qstr(pn);
    } else if (pn_is_kind(pn, name_kind)) {
        name = pn_qstr(pn_struct(pn)->nodes[0]);
    } else if (pn_is_kind(pn, star_kind)) {
        if (comp->have_star) {
            compile_syntax_error(comp, pn, KEL_ERROR_TEXT("invalid syntax"));
            return;
        }
        comp->have_star = true;
        pn_t pn_name = pn_struct(pn)->nodes[0];
        if (pn_null(pn_name)) {
            return; // bare *: only keyword-only parameters follow
        }
        // An annotated `*args: T` wraps the name in one more node.
        if (pn_is_kind(pn_name, KEL_PN_tfpdef)) {
            pn_name = pn_struct(pn_name)->nodes[0];
        }
        name = pn_qstr(pn_name);
        flags |= ID_FLAG_IS_STAR_PARAM;
        scope->scope_flags |= KEL_SCOPE_FLAG_VARARGS;
        counts = false;
    } else if (pn_is_kind(pn, dbl_star_kind)) {
        name = pn_qstr(pn_struct(pn)->nodes[0]);
        flags |= ID_FLAG_IS_DBL_STAR_PARAM;
        scope->scope_flags |= KEL_SCOPE_FLAG_VARKEYWORDS;
        counts = false;
    } else {
        compile_syntax_error(comp, pn, KEL_ERROR_TEXT("invalid syntax"));
        return;
    }
    bool added;
    id_info_t *id = kel_scope_find_or_add_id(scope, name, ID_INFO_KIND_UNDECIDED, &added);
    // The table starts without names and parameters are entered first, so a name that already
    // exists must be an earlier parameter.
    if (!added) {
        compile_syntax_error(comp, pn, KEL_ERROR_TEXT("duplicate argument name in function definition"));
        return;
    }
    id->kind = ID_INFO_KIND_LOCAL;
    id->flags = flags;
    if (counts) {
        // Parameters after the star can be given by keyword only. `def f(a, *b, c, **d)` ends with
        // one positional and one keyword-only argument and both flags set.
        if (comp->have_star) {
            scope->num_kwonly_args++;
        } else {
            scope->num_pos_args++;
        }
    }
}

void compile_scope_params(compiler_t *comp, pn_t pn_params, bool is_lambda) {
    // Set anew for each scope, because the flag may still be on from an earlier parameter list.
    comp->have_star = false;
    pn_t *params;
    unsigned list_kind = is_lambda ? KEL_PN_varargslist : KEL_PN_typedargslist;
    size_t n = extract_list(&pn_params, list_kind, &params);
    for (size_t i = 0; i < n && comp->compile_error == KEL_OBJ_NULL; i++) {
        if (is_lambda) {
            compile_scope_param(comp, params[i], KEL_PN_varargslist_name, KEL_PN_varargslist_star,
                KEL_PN_varargslist_dbl_star);
        } else {
            compile_scope_param(comp, params[i], KEL_PN_typedargslist_name, KEL_PN_typedargslist_star,
                KEL_PN_typedargslist_dbl_star);
        }
    }
}

// The loop of one `for` clause of a comprehension (and, recursively, the
// clauses after it), ending with the element stored or yielded.
void compile_scope_comp_iter(compiler_t *comp, pns_t *pns_comp_for, pn_t pn_inner_expr, size_t for_depth) {
    kel_cstack_check();
    // The labels serve this clause only. Each further `for` gets its own pair in the recursive
    // call, and its end leads back to the top of the one around it.
    size_t l_top = comp_next_label(comp);
    size_t l_end = comp_next_label(comp);
    EMIT_ARG(label_assign, l_top);
    EMIT_ARG(for_iter, l_end);
    c_assign(comp, pns_comp_for->nodes[0], ASSIGN_STORE);
    pn_t pn_iter = pns_comp_for->nodes[2];
    while (pn_is_kind(pn_iter, KEL_PN_comp_if)) {
        pns_t *pns_if = pn_struct(pn_iter);
        // A false `if` goes back for the next item; several in a row must all hold.
        c_if_cond(comp, pns_if->nodes[0], false, l_top);
        pn_iter = pns_if->nodes[1];
    }
    if (pn_is_kind(pn_iter, KEL_PN_comp_for)) {
        pns_t *pns_for2 = pn_struct(pn_iter);
        // The inner iterable is evaluated anew for each item of the outer loop and may use the
        // outer target.
        compile_node(comp, pns_for2->nodes[1]);
        EMIT_ARG(get_iter, true);
        compile_scope_comp_iter(comp, pns_for2, pn_inner_expr, for_depth + 1);
    } else {
        scope_kind_t kind = comp->scope_cur->kind;
        compile_node(comp, pn_inner_expr);
        if (kind == SCOPE_GEN_EXPR) {
            // The yield leaves the value sent in on the stack, and it has to go before the next
            // round.
            EMIT_ARG(yield, KEL_EMIT_YIELD_VALUE);
            EMIT(pop_top);
        } else {
            int comp_kind = kind == SCOPE_LIST_COMP ? KEL_EMIT_COMP_LIST
                : kind == SCOPE_DICT_COMP           ? KEL_EMIT_COMP_DICT
                                                    : KEL_EMIT_COMP_SET;
            // The distance to the collection grows by the four stack slots of each open iterator:
            // 4 * 0 + 5 = 5 in the first loop and 4 * 1 + 5 = 9 in one nested inside it.
            EMIT_ARG(store_comp, comp_kind, 4 * for_depth + 5);
        }
    }
    EMIT_ARG(jump, l_top);
    EMIT_ARG(label_assign, l_end);
    EMIT(for_iter_end);
}

// Runs one pass over one scope; false when the emitter asks for the emit
// pass again.
bool compile_scope(compiler_t *comp, scope_t *scope, int pass) {
    // The state of the previous scope or pass is cleared first. What must survive between passes
    // is kept in the scope, the parse tree and the emitter's common part.
    comp->pass = (uint8_t)pass;
    comp->scope_cur = scope;
    comp->next_label = 0;
    comp->break_label = LABEL_NONE;
    comp->continue_label = LABEL_NONE;
    comp->cur_except_level = 0;
    comp->break_continue_except_level = 0;
    kel_emit_common_t *common = &comp->emit_common;
    common->pass = (uint8_t)pass;
    // The child counter still holds the total from the stack-size pass, so the table is sized with
    // it before the counter goes back to 0. The code-size pass has to follow the stack-size pass
    // of the same scope.
    if (pass == KEL_PASS_CODE_SIZE) {
        size_t n = common->ct_cur_child;
        common->children = n == 0 ? nullptr : m_new0(kel_raw_code_t *, n);
    }
    common->ct_cur_child = 0;
    // Both maxima are gathered over the passes, so only the first one may clear them.
    if (pass == KEL_PASS_SCOPE) {
        scope->stack_size = 0;
        scope->exc_stack_size = 0;
    }
    kel_emit_bc_start_pass(comp->emit, pass, scope);

    pns_t *pns = kel_parse_node_is_struct(scope->pn) ? pn_struct(scope->pn) : nullptr;
    bool added;
    switch (scope->kind) {
        case SCOPE_MODULE:
            if (pn_is_kind(scope->pn, KEL_PN_eval_input)) {
                // For an eval the value of the expression is what the code returns. A module or
                // file runs its statements and returns None.
                compile_node(comp, pns->nodes[0]);
            } else {
                compile_node(comp, scope->pn);
                EMIT_ARG(load_const_tok, KEL_TOKEN_KW_NONE);
            }
            break;
        case SCOPE_CLASS: {
            if (pass == KEL_PASS_SCOPE) {
                // Entered as a local so that methods using super() or __class__ can close over it,
                // which turns it into a cell.
                id_info_t *id =
                    kel_scope_find_or_add_id(scope, KEL_QSTR___class__, ID_INFO_KIND_LOCAL, &added);
                (void)id;
            }
            // The body starts by setting __module__ from the surrounding __name__ and __qualname__
            // from the class name. The class's own statements follow and may replace either.
            compile_load_id(comp, KEL_QSTR___name__);
            compile_store_id(comp, KEL_QSTR___module__);
            EMIT_ARG(load_const_str, pn_qstr(pns->nodes[0]));
            compile_store_id(comp, KEL_QSTR___qualname__);
            compile_node(comp, pns->nodes[2]);
            id_info_t *id = kel_scope_find(scope, KEL_QSTR___class__);
            // The cell is returned to whoever builds the class, so that the finished class can be
            // put into it. Without a method that needs it the body returns None.
            if (id != nullptr && id->kind == ID_INFO_KIND_CELL) {
                EMIT_ARG(load_local, KEL_QSTR___class__, id->local_num, KEL_EMIT_IDOP_LOCAL_FAST);
            } else {
                EMIT_ARG(load_const_tok, KEL_TOKEN_KW_NONE);
            }
            break;
        }
        case SCOPE_LAMBDA:
            EMIT_ARG(set_source_line, pns->source_line);
            if (pass == KEL_PASS_SCOPE) {
                compile_scope_params(comp, pns->nodes[0], true);
            }
            compile_node(comp, pns->nodes[1]);
            // In a lambda that yields, the last value is not a return value, so it is dropped and
            // None is returned.
            if (scope->scope_flags & KEL_SCOPE_FLAG_GENERATOR) {
                EMIT(pop_top);
                EMIT_ARG(load_const_tok, KEL_TOKEN_KW_NONE);
            }
            break;
        case SCOPE_FUNCTION:
            if (pass == KEL_PASS_SCOPE) {
                compile_scope_params(comp, pns->nodes[1], false);
            }
            compile_node(comp, pns->nodes[3]);
            // Covers the end of the body without a return statement. After an explicit return this
            // code is simply not reached.
            EMIT_ARG(load_const_tok, KEL_TOKEN_KW_NONE);
            break;
        default: {
            // A comprehension: element expression and comp_for.
            if (pass == KEL_PASS_SCOPE) {
                // The one argument is the iterable or iterator passed in by compile_comprehension,
                // held under a name that source code cannot write.
                id_info_t *id = kel_scope_find_or_add_id(scope, KEL_QSTR_, ID_INFO_KIND_LOCAL, &added);
                id->kind = ID_INFO_KIND_LOCAL;
                scope->num_pos_args = 1;
            }
            EMIT_ARG(set_source_line, pns->source_line);
            if (scope->kind == SCOPE_LIST_COMP) {
                EMIT_ARG(build, 0, KEL_EMIT_BUILD_LIST);
            } else if (scope->kind == SCOPE_DICT_COMP) {
                EMIT_ARG(build, 0, KEL_EMIT_BUILD_MAP);
            } else if (scope->kind == SCOPE_SET_COMP) {
                EMIT_ARG(build, 0, KEL_EMIT_BUILD_SET);
            }
            if (scope->kind == SCOPE_GEN_EXPR) {
                // An iterator in four slots: null, then the iterator object.
                EMIT(load_null);
                compile_load_id(comp, KEL_QSTR_);
                // Two more nulls fill the iterator up to four slots, so that for_iter finds the
                // same layout as after get_iter with true.
                EMIT(load_null);
                EMIT(load_null);
            } else {
                compile_load_id(comp, KEL_QSTR_);
                // The argument is still the plain iterable for these kinds, so its iterator is
                // taken here.
                EMIT_ARG(get_iter, true);
            }
            compile_scope_comp_iter(comp, pn_struct(pns->nodes[1]), pns->nodes[0], 0);
            if (scope->kind == SCOPE_GEN_EXPR) {
                EMIT_ARG(load_const_tok, KEL_TOKEN_KW_NONE);
            }
            break;
        }
    }
    EMIT(return_value);
    // After an error the emitter state may be unbalanced, so the end of the pass is skipped. True
    // keeps the emit loop in compile_all from repeating.
    if (comp->compile_error != KEL_OBJ_NULL) {
        return true;
    }
    KEL_ASSERT(comp->cur_except_level == 0);
    return kel_emit_bc_end_pass(comp->emit);
}

// After pass 1: moves the * parameter after the keyword-only ones, numbers
// the locals (free cells, parameters and locals, other cells) and counts the
// free cells as leading positional arguments.
void scope_compute_things(scope_t *scope) {
    // Runs only after pass 1 of all scopes, because an inner scope can still turn a local of an
    // outer one into a cell.
    if (scope->scope_flags & KEL_SCOPE_FLAG_VARARGS) {
        id_info_t *id_param = nullptr;
        // Searches from the end. For `def f(a, *b, c, d)` the last plain parameter is d, and
        // swapping it with b gives a, d, c, b. Without keyword-only parameters the star is met
        // first and nothing moves.
        for (size_t i = scope->id_info_len; i-- > 0;) {
            id_info_t *id = &scope->id_info[i];
            if (id->flags & ID_FLAG_IS_STAR_PARAM) {
                if (id_param != nullptr) {
                    id_info_t tmp = *id_param;
                    *id_param = *id;
                    *id = tmp;
                }
                break;
            }
            if (id_param == nullptr && id->flags == ID_FLAG_IS_PARAM) {
                id_param = id;
            }
        }
    }
    scope->num_locals = 0;
    for (size_t i = 0; i < scope->id_info_len; i++) {
        id_info_t *id = &scope->id_info[i];
        // __class__ is not an ordinary local of the class. It gets a number below only when a
        // method has made it a cell.
        if (scope->kind == SCOPE_CLASS && id->qst == KEL_QSTR___class__) {
            continue;
        }
        // The name was not found in an enclosing function either, so it is fixed as a global now.
        if (SCOPE_IS_FUNC_LIKE(scope->kind) && id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
        }
        // A parameter that became a cell is numbered here with the others, since its position has
        // to match that of the argument.
        if (id->kind == ID_INFO_KIND_LOCAL || (id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = scope->num_locals++;
        }
    }
    for (size_t i = 0; i < scope->id_info_len; i++) {
        id_info_t *id = &scope->id_info[i];
        // Cells that are not parameters come after all plain locals.
        if (id->kind == ID_INFO_KIND_CELL && !(id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = scope->num_locals++;
        }
    }
    if (scope->parent == nullptr) {
        return;
    }
    uint16_t num_free = 0;
    scope_t *parent = scope->parent;
    for (size_t i = 0; i < parent->id_info_len; i++) {
        const id_info_t *pid = &parent->id_info[i];
        if (pid->kind != ID_INFO_KIND_CELL && pid->kind != ID_INFO_KIND_FREE) {
            continue;
        }
        for (size_t j = 0; j < scope->id_info_len; j++) {
            id_info_t *id = &scope->id_info[j];
            if (id->kind == ID_INFO_KIND_FREE && id->qst == pid->qst) {
                // Numbered in the order of the parent's table, which is also the order in which
                // close_over_variables_etc pushes the cells.
                id->local_num = num_free++;
                break;
            }
        }
    }
    // The cells arrive as hidden leading arguments, so everything else moves up. With 2 free names
    // a parameter at 0 moves to 2, and one positional argument is counted as 3.
    if (num_free > 0) {
        for (size_t i = 0; i < scope->id_info_len; i++) {
            id_info_t *id = &scope->id_info[i];
            if (id->kind != ID_INFO_KIND_FREE || (id->flags & ID_FLAG_IS_PARAM)) {
                id->local_num += num_free;
            }
        }
        scope->num_pos_args += num_free;
        scope->num_locals += num_free;
    }
}

void compiler_free(compiler_t *comp, kel_parse_tree_t *parse_tree) {
    // Also runs after failures at an early stage, so parts that were never made must be tolerated.
    // Pointers are cleared as they are released.
    if (comp->emit != nullptr) {
        if (comp->emit->code_base != nullptr) {
            m_free(comp->emit->code_base);
        }
        emit_bc_free(comp->emit);
        comp->emit = nullptr;
    }
    // The tree goes only now because scopes point into it, and its nodes in turn hold pointers to
    // the scopes.
    kel_parse_tree_clear(parse_tree);
    for (scope_t *s = comp->scope_head; s != nullptr;) {
        scope_t *next = s->next;
        kel_scope_free(s);
        s = next;
    }
    comp->scope_head = nullptr;
    kel_map_deinit(&comp->emit_common.qstr_map);
}

// Raises the recorded compile error with its traceback entry.
[[noreturn]] void compile_raise_error(compiler_t *comp, qstr source_file, kel_parse_tree_t *parse_tree) {
    scope_t *scope = comp->scope_cur;
    // Errors without a usable node, such as too many labels, are reported on the line where the
    // scope starts.
    if (comp->compile_error_line == 0 && scope != nullptr) {
        compile_error_set_line(comp, (pn_t)scope->pn);
    }
    kel_obj_t err = comp->compile_error;
    kel_obj_exception_add_traceback(err, source_file, comp->compile_error_line,
        scope != nullptr ? (qstr)scope->simple_name : (qstr)KEL_QSTRnull);
    (void)parse_tree; // freed by the handler in kel_compile_to_raw_code
    // Lands in kel_compile_to_raw_code, which frees the tree and scopes and passes the exception
    // on.
    nlr_jump(KEL_OBJ_TO_PTR(err));
}

// The compilation proper; raises directly on memory and emitter errors.
kel_raw_code_t *compile_all(
    compiler_t *comp, kel_parse_tree_t *parse_tree, qstr source_file, kel_module_context_t *context) {
    // The module scope must be made first: it becomes the head of the list and, with no current
    // scope set, the one without a parent.
    scope_t *module_scope = scope_new_and_link(comp, SCOPE_MODULE, parse_tree->root, KEL_EMIT_OPT_NONE);
    comp->emit = emit_bc_new(&comp->emit_common);

    // Pass 1 over every scope; scopes found on the way join the end of the list.
    size_t max_num_labels = 0;
    // The next pointer is read after the scope has been compiled, so functions found in it are
    // visited as well. An outer scope is always complete before its inner ones begin.
    for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == KEL_OBJ_NULL; s = s->next) {
        compile_scope(comp, s, KEL_PASS_SCOPE);
        // Names that were read but not bound in this scope are looked up in the enclosing ones.
        // All parents have been through pass 1, so their bindings are known.
        for (size_t i = 0; i < s->id_info_len; i++) {
            if (s->id_info[i].kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                kel_scope_check_to_close_over(s, &s->id_info[i]);
            }
        }
        // The emitter has one label table for all scopes, so it is sized for the scope that uses
        // the most.
        if (comp->next_label > max_num_labels) {
            max_num_labels = comp->next_label;
        }
    }
    if (comp->compile_error == KEL_OBJ_NULL) {
        // A separate loop, since the numbering of one scope needs the final kinds of its parent's
        // names.
        for (scope_t *s = comp->scope_head; s != nullptr; s = s->next) {
            scope_compute_things(s);
        }
        emit_bc_set_max_num_labels(comp->emit, max_num_labels);
        for (scope_t *s = comp->scope_head; s != nullptr && comp->compile_error == KEL_OBJ_NULL;
             s = s->next) {
            compile_scope(comp, s, KEL_PASS_STACK_SIZE);
            if (comp->compile_error == KEL_OBJ_NULL) {
                compile_scope(comp, s, KEL_PASS_CODE_SIZE);
            }
            // The emit pass repeats until the emitter accepts the result, and the call in the
            // condition does all the work. An error also ends the loop.
            while (comp->compile_error == KEL_OBJ_NULL && !compile_scope(comp, s, KEL_PASS_EMIT)) {
            }
        }
    }
    if (comp->compile_error != KEL_OBJ_NULL) {
        compile_raise_error(comp, source_file, parse_tree);
    }

    // Constant tables: the qstr table (16-bit entries, whole words), then the
    // object table, in one allocation.
    kel_map_t *qmap = &comp->emit_common.qstr_map;
    size_t n_qstr = qmap->used;
    size_t n_obj;
    kel_obj_t *objs;
    kel_obj_list_get(comp->emit_common.const_obj_list, &n_obj, &objs);
    // With 4-byte objects, 3 qstrs take 6 bytes and are rounded up to 8, so the object table
    // behind them starts aligned.
    size_t qstr_bytes = KEL_ALIGN_UP(n_qstr * sizeof(qstr_short_t), sizeof(kel_obj_t));
    uint8_t *block = (uint8_t *)m_malloc(qstr_bytes + n_obj * sizeof(kel_obj_t));
    qstr_short_t *qstr_table = (qstr_short_t *)block;
    for (size_t i = 0; i < qmap->alloc; i++) {
        if (kel_map_slot_is_filled(qmap, i)) {
            // The map is a hash table in no useful order. Each value is the index the bytecode
            // uses for its key, so the entry is placed by value and not by slot.
            qstr_table[KEL_OBJ_SMALL_INT_VALUE(qmap->table[i].value)] =
                (qstr_short_t)KEL_OBJ_SMALL_INT_VALUE(qmap->table[i].key);
        }
    }
    kel_obj_t *obj_table = (kel_obj_t *)(block + qstr_bytes);
    memcpy(obj_table, objs, n_obj * sizeof(kel_obj_t));
    context->constants.qstr_table = qstr_table;
    context->constants.obj_table = obj_table;

    // Fetched before compiler_free, which releases the scope that holds the pointer.
    kel_raw_code_t *rc = module_scope->raw_code;
    compiler_free(comp, parse_tree);
    return rc;
}

} // namespace

// Takes over the parse tree: it is freed on success as well as on failure, so the caller must not
// use it afterwards. The constant tables go into context.
kel_raw_code_t *kel_compile_to_raw_code(
    kel_parse_tree_t *parse_tree, qstr source_file, bool is_repl, kel_module_context_t *context) {
    compiler_t comp;
    // The zero fill gives empty lists and null pointers, on which compiler_free depends if
    // compilation fails early.
    memset(&comp, 0, sizeof(comp));
    comp.is_repl = is_repl;
    // 0 is a valid label number, so the zero fill cannot stand for no open loop.
    comp.break_label = LABEL_NONE;
    comp.continue_label = LABEL_NONE;
    kel_emit_common_init(&comp.emit_common, source_file);

    // Memory, stack-depth and emitter errors jump straight out; free the
    // tree and the scopes on the way.
    nlr_buf_t nlr;
    // A zero result is the normal path, and its handler must be removed by nlr_pop before
    // returning. A later jump to this handler arrives below the block.
    if (nlr_push(&nlr) == 0) {
        kel_raw_code_t *rc = compile_all(&comp, parse_tree, source_file, context);
        nlr_pop();
        return rc;
    }
    // Frees first and then raises the same exception again, so the caller sees the original error.
    compiler_free(&comp, parse_tree);
    nlr_jump(nlr.ret_val);
}

kel_obj_t kel_compile(kel_parse_tree_t *parse_tree, qstr source_file, bool is_repl) {
    kel_module_context_t *context = m_new0(kel_module_context_t, 1);
    context->module.base.type = &kel_type_module;
    // The code gets the globals that are current at compile time, so a caller who wants others
    // must switch them first, as module loading does.
    context->module.globals = KEL_STATE_THREAD(dict_globals);
    kel_raw_code_t *rc = kel_compile_to_raw_code(parse_tree, source_file, is_repl, context);
    // Nothing has been run yet: the result is a function without arguments whose call executes the
    // compiled code.
    return kel_make_function_from_proto_fun(rc, context, nullptr);
}
