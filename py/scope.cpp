// Scope records and identifier tables of the compiler, and the rule that
// turns a name used in an inner scope into a free variable of it and a cell
// of the scope that binds it.
#include "py/scope.h"

#include "py/exception.h"
#include "py/gc.h"

const uint16_t scope_simple_name_table[8] = {
    KEL_QSTR__lt_module_gt_, // SCOPE_MODULE
    0, // SCOPE_CLASS: own name
    KEL_QSTR__lt_lambda_gt_, // SCOPE_LAMBDA
    KEL_QSTR__lt_listcomp_gt_, KEL_QSTR__lt_dictcomp_gt_, KEL_QSTR__lt_setcomp_gt_, KEL_QSTR__lt_genexpr_gt_,
    0, // SCOPE_FUNCTION: own name
};

// The identifier array starts with room for 4 entries and grows by 6.
static constexpr uint16_t ID_INFO_FIRST_ALLOC = 4;
static constexpr uint16_t ID_INFO_GROW_BY = 6;

scope_t *kel_scope_new(scope_kind_t kind, uint32_t pn, uint16_t emit_options) {
    scope_t *scope = m_new0(scope_t, 1);
    scope->kind = kind;
    scope->pn = pn;
    scope->simple_name = scope_simple_name_table[kind];
    scope->emit_options = emit_options;
    scope->id_info_alloc = ID_INFO_FIRST_ALLOC;
    scope->id_info = m_new0(id_info_t, ID_INFO_FIRST_ALLOC);
    return scope;
}

void kel_scope_free(scope_t *scope) {
    m_del(id_info_t, scope->id_info, scope->id_info_alloc);
    m_del(scope_t, scope, 1);
}

id_info_t *kel_scope_find(scope_t *scope, qstr qst) {
    for (size_t i = 0; i < scope->id_info_len; i++) {
        if (scope->id_info[i].qst == qst) {
            return &scope->id_info[i];
        }
    }
    return nullptr;
}

id_info_t *kel_scope_find_or_add_id(scope_t *scope, qstr qst, id_info_kind_t kind, bool *added) {
    id_info_t *id = kel_scope_find(scope, qst);
    if (id != nullptr) {
        *added = false;
        return id;
    }
    if (scope->id_info_len >= scope->id_info_alloc) {
        if (scope->id_info_alloc > UINT16_MAX - ID_INFO_GROW_BY) {
            // Counts and local numbers are 16 bits wide.
            kel_raise_msg(&kel_type_SyntaxError, KEL_ERROR_TEXT("too many names in one scope"));
        }
        uint16_t new_alloc = scope->id_info_alloc + ID_INFO_GROW_BY;
        scope->id_info = m_renew(id_info_t, scope->id_info, scope->id_info_alloc, new_alloc);
        scope->id_info_alloc = new_alloc;
    }
    id = &scope->id_info[scope->id_info_len++];
    id->kind = kind;
    id->flags = 0;
    id->local_num = 0;
    id->qst = qst;
    *added = true;
    return id;
}

id_info_t *kel_scope_find_global(scope_t *scope, qstr qst) {
    while (scope->parent != nullptr) {
        scope = scope->parent;
    }
    return kel_scope_find(scope, qst);
}

// Marks qst free in every scope from `scope` outward that does not bind it,
// until the scope that has it as a local (which makes it a cell) or already
// as a free variable or cell.
static void scope_close_over_in_parents(scope_t *scope, qstr qst) {
    for (; scope->parent != nullptr; scope = scope->parent) {
        bool added;
        id_info_t *id = kel_scope_find_or_add_id(scope, qst, ID_INFO_KIND_FREE, &added);
        if (added) {
            continue; // unknown here: now free, keep walking outward
        }
        if (id->kind == ID_INFO_KIND_LOCAL) {
            id->kind = ID_INFO_KIND_CELL;
        }
        // Already free or cell (or just made a cell): the binding is reached.
        return;
    }
}

void kel_scope_check_to_close_over(scope_t *scope, id_info_t *id) {
    if (scope->parent == nullptr) {
        return;
    }
    for (scope_t *s = scope->parent; s->parent != nullptr; s = s->parent) {
        id_info_t *id2 = kel_scope_find(s, id->qst);
        if (id2 == nullptr) {
            continue;
        }
        if (id2->kind == ID_INFO_KIND_LOCAL || id2->kind == ID_INFO_KIND_CELL ||
            id2->kind == ID_INFO_KIND_FREE) {
            id->kind = ID_INFO_KIND_FREE;
            scope_close_over_in_parents(scope->parent, id->qst);
        }
        return;
    }
}
