// Parser: a table-driven loop over an explicit rule stack and result stack (no
// recursion, so nesting costs heap, not machine stack). It simplifies the tree
// as rules complete: collapsing, constant folding, const() names, constant
// tuples and dropped lone constants.

#include "py/parse.h"

#include <string.h>

#include "py/exception.h"
#include "py/gc.h"
#include "py/map.h"
#include "py/nlr.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/runtime.h"

namespace {

// ---------------------------------------------------------------------------
// Grammar tables, expanded from py/grammar.h.
// ---------------------------------------------------------------------------

constexpr uint8_t rule_act_table[] = {
#define KEL_G_ACT(name, act, ...) (uint8_t)(act),
    KEL_GRAMMAR(KEL_G_ACT)
#undef KEL_G_ACT
};

// The arguments of all rules lie end to end in rule order with no marks between them; get_rule_arg
// finds where each rule begins. The optional comma appears only after a rule that has arguments,
// so a rule without them adds no empty entry.
constexpr uint16_t rule_arg_combined_table[] = {
#define KEL_G_ARGS(name, act, ...) __VA_ARGS__ __VA_OPT__(, )
    KEL_GRAMMAR(KEL_G_ARGS)
#undef KEL_G_ARGS
};

template <typename... T>
constexpr size_t count_args(T...) {
    return sizeof...(T);
}

// Serves rule_tables_consistent, which compares these counts with the ones derived from the action
// bytes.
constexpr uint8_t rule_arg_count[] = {
#define KEL_G_COUNT(name, act, ...) (uint8_t) count_args(__VA_ARGS__),
    KEL_GRAMMAR(KEL_G_COUNT)
#undef KEL_G_COUNT
};

static_assert(sizeof(rule_act_table) == KEL_PN_NUM_RULES);
// Pins the table size, so a grammar change that alters it stops the build here.
static_assert(KEL_ARRAY_SIZE(rule_arg_combined_table) == 452);

// Table entries a rule takes: its n for or/and rules, 1 or 2 for lists.
constexpr size_t rule_entries(uint8_t act) {
    // The low bits of a list rule hold a form, not a count. Form 2 repeats one item and has one
    // entry; the others have an item and a separator.
    if ((act & KEL_RULE_ACT_KIND_MASK) == KEL_RULE_ACT_LIST_RULE) {
        return (act & KEL_RULE_ACT_ARG_MASK) == 2 ? 1 : 2;
    }
    return act & KEL_RULE_ACT_ARG_MASK;
}

struct rule_offsets_t {
    uint8_t low[KEL_PN_NUM_RULES];
};

// Low 8 bits of each rule's first argument index; ids from 100 on add 256.
constexpr rule_offsets_t make_rule_offsets() {
    rule_offsets_t t{};
    size_t off = 0;
    for (size_t r = 0; r < KEL_PN_NUM_RULES; r++) {
        t.low[r] = (uint8_t)(off & 0xff);
        off += rule_entries(rule_act_table[r]);
    }
    return t;
}

// Proves at compile time what get_rule_arg relies on: the counts in the action bytes match the
// real arguments, each offset is below 512, and offsets reach 256 exactly at rule 100. Inserting
// rules can move that boundary, and the constant 100 must then move with it in both places.
constexpr bool rule_tables_consistent() {
    size_t off = 0;
    for (size_t r = 0; r < KEL_PN_NUM_RULES; r++) {
        if (rule_entries(rule_act_table[r]) != rule_arg_count[r]) {
            return false;
        }
        if ((r < 100) != (off < 256) || off >= 512) {
            return false;
        }
        off += rule_arg_count[r];
    }
    return off == KEL_ARRAY_SIZE(rule_arg_combined_table);
}
static_assert(rule_tables_consistent(), "grammar action and argument tables disagree");

constexpr rule_offsets_t rule_arg_offset = make_rule_offsets();

const uint16_t *get_rule_arg(size_t rule_id) {
    // An offset of 300, which belongs to a rule numbered 100 or above, is stored as 44 and comes
    // back as 44 | 256 = 300.
    size_t off = rule_arg_offset.low[rule_id] | (rule_id >= 100 ? 0x100 : 0);
    return &rule_arg_combined_table[off];
}

// ---------------------------------------------------------------------------
// Parser state.
// ---------------------------------------------------------------------------

constexpr size_t RULE_STACK_INIT = 64;
constexpr size_t RESULT_STACK_INIT = 32;
// A full stack grows by this many entries rather than doubling: 64 rules become 80, then 96.
constexpr size_t STACK_GROW = 16;
// The least number of data bytes in a new chunk. A larger node gets a chunk of its own size.
constexpr size_t CHUNK_INIT = 16;

// src_line in bits 0-23 and rule_id in bits 24-31 of one word (written whole,
// which keeps stores and loads of an entry the same width), then arg_i.
struct rule_stack_t {
    size_t src_line_rule_id;
    size_t arg_i;
};
static_assert(sizeof(rule_stack_t) == 2 * sizeof(size_t));

// rule_stack holds the rules that still have work to do, result_stack the finished nodes that no
// parent has taken in yet. A completed rule replaces its arguments' results on that stack by its
// own.
struct parser_t {
    size_t rule_stack_alloc;
    size_t rule_stack_top;
    rule_stack_t *rule_stack;

    size_t result_stack_alloc;
    size_t result_stack_top;
    kel_parse_node_t *result_stack;

    kel_lexer_t *lexer;
    kel_parse_tree_t tree;
    // The chunk being filled. It joins the tree's list only when it is retired or the parse ends.
    kel_parse_chunk_t *cur_chunk;
    kel_map_t consts; // names defined with const(): qstr -> object

    kel_parse_input_kind_t input_kind;
};

// Frees the lexer when an exception leaves the parse.
struct lexer_guard_t {
    // Must stay the first member: lexer_guard_run gets the address of the node and casts it to the
    // whole guard.
    nlr_jump_callback_node_t node;
    kel_lexer_t *lex;
};

void lexer_guard_run(void *node) {
    lexer_guard_t *g = (lexer_guard_t *)node;
    kel_lexer_free(g->lex);
}

// Allocates a stack of `want` entries, halving on failure down to 2.
template <typename T>
T *alloc_stack(size_t *alloc, size_t want) {
    // For 64 entries the sizes tried are 64, 32, 16, 8, 4 and 2. The size obtained is stored
    // through alloc, so later growth starts from the true capacity.
    for (size_t n = want; n >= 2; n /= 2) {
        T *p = m_new_maybe(T, n);
        if (p != nullptr) {
            *alloc = n;
            return p;
        }
    }
    m_malloc_fail(want * sizeof(T));
}

// arg_i is where the rule resumes when it is popped: 0 for a rule not yet begun, otherwise the
// argument after the one being tried.
void push_rule(parser_t *p, size_t src_line, size_t rule_id, size_t arg_i) {
    if (p->rule_stack_top >= p->rule_stack_alloc) {
        size_t n = p->rule_stack_alloc + STACK_GROW;
        p->rule_stack = m_renew(rule_stack_t, p->rule_stack, p->rule_stack_alloc, n);
        p->rule_stack_alloc = n;
    }
    rule_stack_t *rs = &p->rule_stack[p->rule_stack_top++];
    // The mask keeps a large line number from spilling into the rule id above it.
    rs->src_line_rule_id = (src_line & 0xffffff) | (rule_id << 24);
    rs->arg_i = arg_i;
}

// The new rule takes the line of the current token, which is where its own text begins.
void push_rule_from_arg(parser_t *p, uint16_t arg) {
    push_rule(p, p->lexer->tok_line, arg & KEL_RULE_ARG_ARG_MASK, 0);
}

// The stack must not be empty; the loop in kel_parse tests this before each call.
void pop_rule(parser_t *p, size_t *rule_id, size_t *arg_i, size_t *src_line) {
    p->rule_stack_top -= 1;
    rule_stack_t *rs = &p->rule_stack[p->rule_stack_top];
    *rule_id = rs->src_line_rule_id >> 24;
    *arg_i = rs->arg_i;
    *src_line = rs->src_line_rule_id & 0xffffff;
}

// Rule id of the entry n places below the top of the rule stack (1 = top), or
// KEL_PN_NUM_RULES when there is none.
size_t peek_rule(const parser_t *p, size_t n) {
    // The rule being run has already been popped, so 1 names the rule waiting for its result. An
    // or rule on its last alternative is not on the stack (see run_or_rule) and so does not show
    // up here.
    return p->rule_stack_top >= n ? p->rule_stack[p->rule_stack_top - n].src_line_rule_id >> 24
                                  : (size_t)KEL_PN_NUM_RULES;
}

void push_result_node(parser_t *p, kel_parse_node_t pn) {
    if (p->result_stack_top >= p->result_stack_alloc) {
        size_t n = p->result_stack_alloc + STACK_GROW;
        p->result_stack = m_renew(kel_parse_node_t, p->result_stack, p->result_stack_alloc, n);
        p->result_stack_alloc = n;
    }
    p->result_stack[p->result_stack_top++] = pn;
}

// There is no check for an empty stack: a rule may pop only what its own arguments have pushed.
kel_parse_node_t pop_result(parser_t *p) {
    return p->result_stack[--p->result_stack_top];
}

// Position 0 is the newest result, so the first of n arguments is at n - 1.
kel_parse_node_t peek_result(const parser_t *p, size_t pos) {
    return p->result_stack[p->result_stack_top - 1 - pos];
}

// Struct-node memory from the current chunk; nodes never move once allocated.
void *parser_alloc(parser_t *p, size_t num_bytes) {
    kel_parse_chunk_t *c = p->cur_chunk;
    // The block may grow but not move, since the result stack and other nodes hold plain pointers
    // into it. With 12 of 16 bytes used, a 24-byte request extends the data to 40 bytes.
    if (c != nullptr && c->union_.used + num_bytes > c->alloc) {
        // Grow in place; failing that, retire the chunk at its used size.
        if (m_realloc_maybe(c, sizeof(kel_parse_chunk_t) + c->alloc + num_bytes, false) != nullptr) {
            c->alloc += num_bytes;
        } else {
            m_realloc_maybe(c, sizeof(kel_parse_chunk_t) + c->union_.used, false);
            // alloc must take over the used size before the next pointer is written, because both
            // share union_.
            c->alloc = c->union_.used;
            c->union_.next = p->tree.chunk;
            p->tree.chunk = c;
            p->cur_chunk = c = nullptr;
        }
    }
    if (c == nullptr) {
        size_t alloc = num_bytes > CHUNK_INIT ? num_bytes : CHUNK_INIT;
        c = (kel_parse_chunk_t *)m_malloc(sizeof(kel_parse_chunk_t) + alloc);
        c->alloc = alloc;
        c->union_.used = 0;
        p->cur_chunk = c;
    }
    uint8_t *ret = c->data + c->union_.used;
    c->union_.used += num_bytes;
    return ret;
}

// The child slots are left unset; the caller has to fill them all before anything reads the node.
kel_parse_node_struct_t *new_struct_node(parser_t *p, size_t src_line, size_t rule_id, size_t num_nodes) {
    kel_parse_node_struct_t *pns = (kel_parse_node_struct_t *)parser_alloc(
        p, sizeof(kel_parse_node_struct_t) + num_nodes * sizeof(kel_parse_node_t));
    pns->source_line = (uint32_t)src_line;
    // The kind sits in the low 8 bits and the child count above them: three children give rule_id
    // | 0x300. push_result_rule depends on this when it changes the kind alone.
    pns->kind_num_nodes = (uint32_t)(rule_id | (num_nodes << 8));
    return pns;
}

// Gives a node's bytes back when it is the last thing in the current chunk.
void parser_free_last(parser_t *p, kel_parse_node_t pn) {
    // Undoes the latest parser_alloc. Leaves own no bytes, and a node that has a newer one behind
    // it or lies in a retired chunk is left alone, its bytes staying until the tree is cleared.
    kel_parse_chunk_t *c = p->cur_chunk;
    if (!kel_parse_node_is_struct(pn) || c == nullptr) {
        return;
    }
    kel_parse_node_struct_t *pns = kel_parse_node_struct(pn);
    size_t size =
        sizeof(kel_parse_node_struct_t) + kel_parse_node_struct_num_nodes(pns) * sizeof(kel_parse_node_t);
    if ((uint8_t *)pns + size == c->data + c->union_.used && (uint8_t *)pns >= c->data) {
        c->union_.used -= size;
    }
}

kel_parse_node_t make_node_const_object(parser_t *p, size_t src_line, kel_obj_t obj) {
    kel_parse_node_struct_t *pns = new_struct_node(p, src_line, KEL_PN_const_object, 1);
    // The slot holds an object, not a parse node, so code that walks the tree has to test for
    // KEL_PN_const_object before it follows children.
    pns->nodes[0] = (kel_parse_node_t)obj;
    return (kel_parse_node_t)pns;
}

// A small integer becomes a leaf, any other object a const_object node.
kel_parse_node_t make_node_from_object(parser_t *p, size_t src_line, kel_obj_t obj) {
    if (KEL_OBJ_IS_SMALL_INT(obj)) {
        return (kel_parse_node_t)obj; // same encoding as a small-integer leaf
    }
    return make_node_const_object(p, src_line, obj);
}

// ---------------------------------------------------------------------------
// Constants.
// ---------------------------------------------------------------------------

bool is_const_node(kel_parse_node_t pn) {
    if (kel_parse_node_is_small_int(pn) || kel_parse_node_is_string(pn)) {
        return true;
    }
    // These four tokens stand for values; others, such as operators, are not constants.
    if (kel_parse_node_is_token(pn)) {
        uintptr_t k = kel_parse_node_leaf_arg(pn);
        return k == KEL_TOKEN_ELLIPSIS || k == KEL_TOKEN_KW_FALSE || k == KEL_TOKEN_KW_NONE ||
            k == KEL_TOKEN_KW_TRUE;
    }
    if (kel_parse_node_is_struct_kind(pn, KEL_PN_const_object)) {
        return true;
    }
    // An atom_paren with a null child is (), the empty tuple.
    return kel_parse_node_is_struct_kind(pn, KEL_PN_atom_paren) &&
        kel_parse_node_struct(pn)->nodes[0] == KEL_PARSE_NODE_NULL;
}

// The object of a constant node (is_const_node must hold).
kel_obj_t const_node_to_obj(kel_parse_node_t pn) {
    // Small integers and interned strings have the same bits as a leaf and as an object, so a cast
    // is enough.
    if (kel_parse_node_is_small_int(pn) || kel_parse_node_is_string(pn)) {
        return (kel_obj_t)pn;
    }
    if (kel_parse_node_is_token(pn)) {
        switch (kel_parse_node_leaf_arg(pn)) {
            case KEL_TOKEN_ELLIPSIS:
                return KEL_CONST_ELLIPSIS;
            case KEL_TOKEN_KW_FALSE:
                return kel_const_false;
            case KEL_TOKEN_KW_NONE:
                return kel_const_none;
            // Given the tokens that is_const_node admits, only True is left.
            default:
                return kel_const_true;
        }
    }
    kel_parse_node_struct_t *pns = kel_parse_node_struct(pn);
    if (kel_parse_node_struct_kind(pns) == KEL_PN_const_object) {
        return (kel_obj_t)pns->nodes[0];
    }
    // The one shape left that is_const_node admits is the empty atom_paren.
    return KEL_CONST_EMPTY_TUPLE;
}

// A small integer, or a const_object holding an int or a float.
bool is_number_node(kel_parse_node_t pn, kel_obj_t *o) {
    if (kel_parse_node_is_small_int(pn)) {
        *o = (kel_obj_t)pn;
        return true;
    }
    if (kel_parse_node_is_struct_kind(pn, KEL_PN_const_object)) {
        kel_obj_t obj = (kel_obj_t)kel_parse_node_struct(pn)->nodes[0];
        if (kel_obj_is_int(obj) || kel_obj_is_float(obj)) {
            *o = obj;
            return true;
        }
    }
    // Tokens, strings and tuples end here, so True + 1 and "a" + "b" are not folded.
    return false;
}

bool is_number_obj(kel_obj_t o) {
    return kel_obj_is_int(o) || kel_obj_is_float(o);
}

// Runs one folding step under a handler; KEL_OBJ_NULL when it raised or gave a
// result that is not a plain number (a complex power, say).
KEL_NOINLINE kel_obj_t fold_binary(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs) {
    nlr_buf_t nlr;
    volatile kel_obj_t res = KEL_OBJ_NULL;
    // An exception, such as the one from 1 // 0, is dropped and null returned. The expression then
    // stays in the tree and raises when the program runs it.
    if (nlr_push(&nlr) == 0) {
        res = kel_binary_op(op, lhs, rhs);
        nlr_pop();
    } else {
        return KEL_OBJ_NULL;
    }
    // Letting only numbers through means that the result can in turn be an operand of the
    // enclosing fold.
    return is_number_obj(res) ? (kel_obj_t)res : KEL_OBJ_NULL;
}

// The same handler and filter as fold_binary, for the signs and ~ of factor_2.
KEL_NOINLINE kel_obj_t fold_unary(kel_unary_op_t op, kel_obj_t arg) {
    nlr_buf_t nlr;
    volatile kel_obj_t res = KEL_OBJ_NULL;
    if (nlr_push(&nlr) == 0) {
        res = kel_unary_op(op, arg);
        nlr_pop();
    } else {
        return KEL_OBJ_NULL;
    }
    return is_number_obj(res) ? (kel_obj_t)res : KEL_OBJ_NULL;
}

// Replaces the top n results by the folded value.
void replace_results(parser_t *p, size_t n, kel_obj_t value) {
    // Popping newest first lets parser_free_last give back one node after another, each being the
    // last in its turn. The caller already holds the value, so the operand nodes are no longer
    // needed.
    for (size_t i = 0; i < n; i++) {
        parser_free_last(p, pop_result(p));
    }
    push_result_node(p, make_node_from_object(p, 0, value));
}

// For errors found after the lexer has moved on: the line is given by the caller instead of being
// taken from the current token.
[[noreturn]] void raise_syntax_error_at(parser_t *p, kel_rom_error_text_t msg, size_t line) {
    kel_obj_t exc = kel_obj_new_exception_msg(&kel_type_SyntaxError, msg);
    kel_obj_exception_add_traceback(exc, p->lexer->source_name, line, KEL_QSTRnull);
    nlr_jump(KEL_OBJ_TO_PTR(exc));
}

// or_test / and_test: drop operands that cannot decide the result; a deciding
// constant drops everything after it. The last operand always stays. Returns
// true when one operand is left (it replaces the rule).
bool fold_logical_constants(parser_t *p, size_t rule_id, size_t *num_args) {
    bool is_or = rule_id == KEL_PN_or_test;
    size_t top = p->result_stack_top;
    // The operands lie from base to top in source order. Those kept are moved down over those
    // dropped, and w cannot pass r, so no unread operand is overwritten.
    size_t base = top - *num_args;
    size_t w = base;
    for (size_t r = base; r < top; r++) {
        kel_parse_node_t pn = p->result_stack[r];
        bool last = r == top - 1;
        bool passes = is_or ? kel_parse_node_is_const_false(pn) : kel_parse_node_is_const_true(pn);
        bool decides = is_or ? kel_parse_node_is_const_true(pn) : kel_parse_node_is_const_false(pn);
        // In 0 or x or 1 or y, the 0 is dropped, x is kept, and 1 is kept and ends the scan, which
        // leaves x or 1. In 1 and 2 the 2 stays although it passes, since it is the value of the
        // expression.
        if (passes && !last) {
            continue;
        }
        p->result_stack[w++] = pn;
        if (decides) {
            break;
        }
    }
    // At least one operand is left: the scan ends either at the last one or at a deciding one, and
    // both are kept.
    p->result_stack_top = w;
    *num_args = w - base;
    return *num_args == 1;
}

// Arithmetic and bitwise folding; true when the rule was replaced.
bool fold_arith(parser_t *p, size_t rule_id, size_t num_args) {
    kel_obj_t arg0;
    // These rules leave only operands among the results. The operator follows from the rule
    // itself, so there is no token to read.
    if (rule_id == KEL_PN_expr || rule_id == KEL_PN_xor_expr || rule_id == KEL_PN_and_expr ||
        rule_id == KEL_PN_power) {
        kel_binary_op_t op = rule_id == KEL_PN_expr ? KEL_BINARY_OP_OR
            : rule_id == KEL_PN_xor_expr            ? KEL_BINARY_OP_XOR
            : rule_id == KEL_PN_and_expr            ? KEL_BINARY_OP_AND
                                                    : KEL_BINARY_OP_POWER;
        // Position num_args - 1 is the leftmost operand. For 1 | 2 | 4 the running value goes 1,
        // 3, 7.
        if (!is_number_node(peek_result(p, num_args - 1), &arg0)) {
            return false;
        }
        for (size_t i = num_args - 1; i-- > 0;) {
            kel_obj_t arg1;
            if (!is_number_node(peek_result(p, i), &arg1)) {
                // Nothing has been popped yet, so giving up midway leaves the results as they
                // were: 1 | 2 | x keeps all three operands.
                return false;
            }
            arg0 = fold_binary(op, arg0, arg1);
            if (arg0 == KEL_OBJ_NULL) {
                return false;
            }
        }
    } else if (rule_id == KEL_PN_shift_expr || rule_id == KEL_PN_arith_expr || rule_id == KEL_PN_term) {
        // operand, operator token, operand, ...
        if (!is_number_node(peek_result(p, num_args - 1), &arg0)) {
            return false;
        }
        // Each turn takes an operator and the operand after it. 7 - 2 + 1 has five results: with i
        // = 4 the - at position 3 and the 2 at position 2 give 5, then with i = 2 the + at 1 and
        // the 1 at 0 give 6.
        for (size_t i = num_args - 1; i >= 2; i -= 2) {
            kel_parse_node_t tok = peek_result(p, i - 1);
            kel_obj_t arg1;
            if (!is_number_node(peek_result(p, i - 2), &arg1) || !kel_parse_node_is_token(tok)) {
                return false;
            }
            // The operator tokens must be numbered in the same order as the binary operations,
            // counted from KEL_TOKEN_BINARY_OP_BASE. Reordering one list without the other would
            // fold with the wrong operator.
            kel_binary_op_t op = (kel_binary_op_t)(kel_parse_node_leaf_arg(tok) - KEL_TOKEN_BINARY_OP_BASE);
            arg0 = fold_binary(op, arg0, arg1);
            if (arg0 == KEL_OBJ_NULL) {
                return false;
            }
        }
    } else if (rule_id == KEL_PN_factor_2) {
        kel_parse_node_t tok = peek_result(p, 1);
        if (!is_number_node(peek_result(p, 0), &arg0) || !kel_parse_node_is_token(tok)) {
            return false;
        }
        uintptr_t k = kel_parse_node_leaf_arg(tok);
        kel_unary_op_t op;
        if (k == KEL_TOKEN_OP_TILDE) {
            // Only integers can be inverted, so ~1.5 is left in the tree.
            if (!kel_obj_is_int(arg0)) {
                return false;
            }
            op = KEL_UNARY_OP_INVERT;
        } else {
            op = k == KEL_TOKEN_OP_PLUS ? KEL_UNARY_OP_POSITIVE : KEL_UNARY_OP_NEGATIVE;
        }
        arg0 = fold_unary(op, arg0);
        if (arg0 == KEL_OBJ_NULL) {
            return false;
        }
    } else {
        return false;
    }
    replace_results(p, num_args, arg0);
    return true;
}

} // namespace

namespace {

// `errno.NAME` with an integer or float attribute becomes that constant: errno
// is the only module whose attributes are compile-time constants.
bool fold_module_constant(parser_t *p, size_t num_args) {
    if (num_args != 2) {
        return false;
    }
    kel_parse_node_t base = peek_result(p, 1), trailer = peek_result(p, 0);
    if (!kel_parse_node_is_id(base) || kel_parse_node_leaf_arg(base) != KEL_QSTR_errno ||
        !kel_parse_node_is_struct_kind(trailer, KEL_PN_trailer_period)) {
        return false;
    }
    kel_parse_node_t attr = kel_parse_node_struct(trailer)->nodes[0];
    kel_obj_t module = kel_module_get_builtin(KEL_QSTR_errno, true);
    if (module == KEL_OBJ_NULL || !kel_parse_node_is_id(attr)) {
        return false;
    }
    kel_obj_t dest[2];
    kel_load_method_maybe(module, kel_parse_node_leaf_arg(attr), dest);
    // A filled dest[1] marks a method bound to an object rather than a plain value. That, a
    // missing attribute and one that is not a number all leave the expression unchanged.
    if (dest[0] == KEL_OBJ_NULL || dest[1] != KEL_OBJ_NULL || !is_number_obj(dest[0])) {
        return false;
    }
    pop_result(p);
    pop_result(p);
    push_result_node(p, make_node_from_object(p, 0, dest[0]));
    return true;
}

// `name = const(value)`: records the constant; a name starting with '_' makes
// the statement vanish, any other keeps an assignment of the value.
bool fold_const_definition(parser_t *p, size_t num_args) {
    if (num_args != 2) {
        return false;
    }
    kel_parse_node_t pn0 = peek_result(p, 1), pn1 = peek_result(p, 0);
    // The second result is null for a statement that is a lone expression, with nothing assigned.
    if (pn1 == KEL_PARSE_NODE_NULL || !kel_parse_node_is_id(pn0) ||
        !kel_parse_node_is_struct_kind(pn1, KEL_PN_atom_expr_normal)) {
        return false;
    }
    kel_parse_node_struct_t *pns1 = kel_parse_node_struct(pn1);
    // The value must be the name const followed by one pair of parentheses, as in X = const(3).
    if (kel_parse_node_struct_num_nodes(pns1) != 2 || !kel_parse_node_is_id(pns1->nodes[0]) ||
        kel_parse_node_leaf_arg(pns1->nodes[0]) != KEL_QSTR_const ||
        !kel_parse_node_is_struct_kind(pns1->nodes[1], KEL_PN_trailer_paren)) {
        return false;
    }
    // Inner rules complete first, so the argument is already folded: const(2 * 8) arrives here as
    // 16.
    kel_parse_node_t pn_value = kel_parse_node_struct(pns1->nodes[1])->nodes[0];
    if (!is_const_node(pn_value)) {
        raise_syntax_error_at(p, KEL_ERROR_TEXT("constant must be an integer"), pns1->source_line);
    }
    qstr id = kel_parse_node_leaf_arg(pn0);
    // From now on push_result_token puts this value in place of the name wherever the atom rule
    // reads it.
    kel_map_elem_t *elem = kel_map_lookup(&p->consts, KEL_OBJ_NEW_QSTR(id), KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    elem->value = const_node_to_obj(pn_value);

    if (qstr_str(id)[0] == '_') {
        pop_result(p);
        pop_result(p);
        // The pass_stmt replaces both results, so the statement still leaves one, as the waiting
        // rule expects.
        push_result_node(p, (kel_parse_node_t)new_struct_node(p, pns1->source_line, KEL_PN_pass_stmt, 0));
        return true;
    }
    // Only the call to const gives way to its value. Returning false lets push_result_rule build
    // the plain assignment X = 3 from the same two results.
    pop_result(p);
    push_result_node(p, pn_value);
    return false;
}

// True when every one of the top n results is constant.
bool results_are_const(const parser_t *p, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (!is_const_node(peek_result(p, i))) {
            return false;
        }
    }
    return true;
}

// Replaces the top n (constant) results by one const_object holding their tuple.
void build_const_tuple(parser_t *p, size_t src_line, size_t n) {
    kel_obj_t *items = m_new(kel_obj_t, n);
    for (size_t i = 0; i < n; i++) {
        // The first item is the deepest result: for n = 3 the positions read are 2, 1, 0.
        items[i] = const_node_to_obj(peek_result(p, n - 1 - i));
    }
    kel_obj_t tuple = kel_obj_new_tuple(n, items);
    m_del(kel_obj_t, items, n);
    // The objects had to be collected before this, since popping gives node bytes back and the new
    // node may be written over them.
    for (size_t i = 0; i < n; i++) {
        parser_free_last(p, pop_result(p));
    }
    push_result_node(p, make_node_const_object(p, src_line, tuple));
}

// Builds the result of a completed rule from its top num_args results.
void push_result_rule(parser_t *p, size_t src_line, size_t rule_id, size_t num_args) {
    if (rule_id == KEL_PN_atom_paren) {
        kel_parse_node_t pn = peek_result(p, 0);
        // A constant tuple in parentheses is a const_object by now and returns here as well. For
        // () the child is null, so a node is built below, which is_const_node recognises as the
        // empty tuple.
        if (pn != KEL_PARSE_NODE_NULL && !kel_parse_node_is_struct_kind(pn, KEL_PN_testlist_comp)) {
            return; // (x) is just x
        }
    } else if (rule_id == KEL_PN_testlist_comp) {
        kel_parse_node_t pn = peek_result(p, 0);
        if (kel_parse_node_is_struct_kind(pn, KEL_PN_testlist_comp_3b)) {
            pop_result(p); // (a,): a single item with a comma
            // With the marker gone, (1,) reaches the tuple test below with num_args 1 and becomes
            // a tuple of one item.
            num_args -= 1;
        } else if (kel_parse_node_is_struct_kind(pn, KEL_PN_testlist_comp_3c)) {
            // It already holds every item, the first included (see below).
            pop_result(p);
            kel_parse_node_struct_t *pns = kel_parse_node_struct(pn);
            // Only the kind changes and the child count above it stays, so the copy still on the
            // stack becomes the finished testlist_comp.
            pns->kind_num_nodes = (pns->kind_num_nodes & ~0xffu) | KEL_PN_testlist_comp;
            return;
        }
    } else if (rule_id == KEL_PN_testlist_comp_3c) {
        // Take in the first item of the enclosing testlist_comp, just below.
        num_args += 1;
        if (peek_rule(p, 1) == KEL_PN_testlist_comp_3b && peek_rule(p, 2) == KEL_PN_testlist_comp &&
            peek_rule(p, 3) == KEL_PN_atom_paren && results_are_const(p, num_args)) {
            // The two waiting rules are dropped, because the tuple replaces all that they would
            // build. For (1, 2, 3) this rule holds 2 and 3, the 1 below them makes num_args 3, and
            // atom_paren is the next to resume, with one const_object as its result.
            p->rule_stack_top -= 2;
            build_const_tuple(p, src_line, num_args);
            return;
        }
        kel_parse_node_struct_t *pns = new_struct_node(p, src_line, rule_id, num_args);
        for (size_t i = num_args; i-- > 0;) {
            pns->nodes[i] = pop_result(p);
        }
        // Pushed twice: the extra copy stands for the item that was taken.
        push_result_node(p, (kel_parse_node_t)pns);
        push_result_node(p, (kel_parse_node_t)pns);
        return;
    }

    if (rule_id == KEL_PN_or_test || rule_id == KEL_PN_and_test) {
        // num_args can shrink even when this returns false; the node below is then built from the
        // operands that are left.
        if (fold_logical_constants(p, rule_id, &num_args)) {
            return;
        }
    } else if (rule_id == KEL_PN_not_test_2) {
        kel_parse_node_t pn = peek_result(p, 0);
        // A constant operand turns into the opposite truth value, so not 0 becomes the token True.
        if (kel_parse_node_is_const_false(pn) || kel_parse_node_is_const_true(pn)) {
            bool v = kel_parse_node_is_const_false(pn);
            parser_free_last(p, pop_result(p));
            push_result_node(
                p, kel_parse_node_new_leaf(KEL_PARSE_NODE_TOKEN, v ? KEL_TOKEN_KW_TRUE : KEL_TOKEN_KW_FALSE));
            return;
        }
    } else if (rule_id == KEL_PN_expr_stmt) {
        if (fold_const_definition(p, num_args)) {
            return;
        }
    } else if (rule_id == KEL_PN_atom_expr_normal) {
        if (fold_module_constant(p, num_args)) {
            return;
        }
    } else if (fold_arith(p, rule_id, num_args)) {
        return;
    }

    // testlist_comp qualifies only when atom_paren is the rule waiting for it; under another rule
    // the same items keep their own node.
    bool tuple_rule = rule_id == KEL_PN_testlist_star_expr || rule_id == KEL_PN_testlist ||
        rule_id == KEL_PN_subscriptlist ||
        (rule_id == KEL_PN_testlist_comp && peek_rule(p, 1) == KEL_PN_atom_paren);
    if (tuple_rule && results_are_const(p, num_args)) {
        build_const_tuple(p, src_line, num_args);
        return;
    }

    kel_parse_node_struct_t *pns = new_struct_node(p, src_line, rule_id, num_args);
    // The newest result is the last child, so the slots are filled from the end.
    for (size_t i = num_args; i-- > 0;) {
        pns->nodes[i] = pop_result(p);
    }
    push_result_node(p, (kel_parse_node_t)pns);
}

// A leaf (or const_object) from the current token.
void push_result_token(parser_t *p, size_t rule_id) {
    kel_lexer_t *lex = p->lexer;
    // The text lies in the lexer's buffer, so callers have to push the token before they call
    // kel_lexer_to_next.
    const char *text = lex->vstr.buf;
    size_t len = lex->vstr.len;
    kel_parse_node_t pn;
    switch (lex->tok_kind) {
        case KEL_TOKEN_NAME: {
            qstr id = qstr_from_strn(text, len);
            pn = kel_parse_node_new_leaf(KEL_PARSE_NODE_ID, id);
            // Only a name read by the atom rule is replaced by its const() value; a name taken by
            // another rule stays an identifier.
            if (rule_id == KEL_PN_atom) {
                kel_map_elem_t *elem = kel_map_lookup(&p->consts, KEL_OBJ_NEW_QSTR(id), KEL_MAP_LOOKUP);
                if (elem != nullptr) {
                    pn = KEL_OBJ_IS_SMALL_INT(elem->value)
                        ? (kel_parse_node_t)elem->value
                        : make_node_const_object(p, lex->tok_line, elem->value);
                }
            }
            break;
        }
        case KEL_TOKEN_INTEGER: {
            kel_obj_t o = kel_parse_num_integer(text, len, 0, lex);
            // An integer that does not fit a small integer becomes a const_object here.
            pn = make_node_from_object(p, lex->tok_line, o);
            break;
        }
        case KEL_TOKEN_FLOAT_OR_IMAG: {
            kel_obj_t o = kel_parse_num_decimal(text, len, true, false, lex);
            pn = make_node_const_object(p, lex->tok_line, o);
            break;
        }
        case KEL_TOKEN_STRING: {
            // Short strings are interned; longer ones only when already interned.
            qstr q = len <= 10 ? qstr_from_strn(text, len) : qstr_find_strn(text, len);
            if (q != KEL_QSTRnull) {
                pn = kel_parse_node_new_leaf(KEL_PARSE_NODE_STRING, q);
            } else {
                pn = make_node_const_object(p, lex->tok_line, kel_obj_new_str(text, len));
            }
            break;
        }
        case KEL_TOKEN_BYTES:
            pn = make_node_const_object(p, lex->tok_line, kel_obj_new_bytes((const byte *)text, len));
            break;
        default:
            // The leaf keeps the token kind, which is_const_node and fold_arith read back to tell
            // True from None or + from -.
            pn = kel_parse_node_new_leaf(KEL_PARSE_NODE_TOKEN, lex->tok_kind);
            break;
    }
    push_result_node(p, pn);
}

[[noreturn]] void raise_syntax_error(parser_t *p) {
    kel_lexer_t *lex = p->lexer;
    const kel_obj_type_t *type = &kel_type_SyntaxError;
    kel_rom_error_text_t msg;
    // The lexer reports bad input as special token kinds, and these choose the exception type and
    // the message. Any other token is simply one that the grammar did not expect here.
    switch (lex->tok_kind) {
        case KEL_TOKEN_INDENT:
            type = &kel_type_IndentationError;
            msg = KEL_ERROR_TEXT("unexpected indent");
            break;
        case KEL_TOKEN_DEDENT_MISMATCH:
            type = &kel_type_IndentationError;
            msg = KEL_ERROR_TEXT("unindent doesn't match any outer indent level");
            break;
        case KEL_TOKEN_MALFORMED_FSTRING:
            msg = KEL_ERROR_TEXT("malformed f-string");
            break;
        case KEL_TOKEN_INVALID:
            msg = lex->bad_utf8_line != 0 ? KEL_ERROR_TEXT("invalid UTF-8 in source")
                                          : KEL_ERROR_TEXT("invalid syntax");
            break;
        default:
            msg = KEL_ERROR_TEXT("invalid syntax");
            break;
    }
    kel_obj_t exc = kel_obj_new_exception_msg(type, msg);
    kel_obj_exception_add_traceback(exc, lex->source_name, lex->tok_line, KEL_QSTRnull);
    nlr_jump(KEL_OBJ_TO_PTR(exc));
}

// Or-rule. Returns false when the loop should carry on with the next rule.
// *backtrack is set when no alternative matched.
void run_or_rule(parser_t *p, size_t rule_id, size_t i, size_t src_line, bool *backtrack) {
    // i is the next alternative to try: 0 on the first visit, later one past the alternative that
    // was just run.
    size_t n = rule_act_table[rule_id] & KEL_RULE_ACT_ARG_MASK;
    const uint16_t *args = get_rule_arg(rule_id);
    if (i > 0 && !*backtrack) {
        return; // the alternative tried last succeeded
    }
    *backtrack = false;
    for (; i < n; i++) {
        uint16_t arg = args[i];
        if ((arg & KEL_RULE_ARG_KIND_MASK) == KEL_RULE_ARG_TOK) {
            if (p->lexer->tok_kind == (arg & KEL_RULE_ARG_ARG_MASK)) {
                push_result_token(p, rule_id);
                kel_lexer_to_next(p->lexer);
                return;
            }
        } else {
            // The rule goes back on the stack only while it has another alternative to fall back
            // on. The last one takes its place, so success or failure passes straight to the rule
            // that is waiting below.
            if (i + 1 < n) {
                push_rule(p, src_line, rule_id, i + 1);
            }
            push_rule_from_arg(p, arg);
            return;
        }
    }
    *backtrack = true;
}

// Matches the arguments in order over several visits. At an argument that is itself a rule, it
// pushes itself with the next index, pushes that rule on top and returns. It is popped again once
// the upper rule is finished, and backtrack then tells how that went.
void run_and_rule(parser_t *p, size_t rule_id, size_t i, size_t src_line, bool *backtrack) {
    uint8_t act = rule_act_table[rule_id];
    size_t n = act & KEL_RULE_ACT_ARG_MASK;
    const uint16_t *args = get_rule_arg(rule_id);
    kel_lexer_t *lex = p->lexer;

    if (*backtrack) {
        // A rule first runs with backtrack clear, so i is at least 1 here. A missing optional
        // argument leaves a null result, which keeps the later children at fixed positions.
        if ((args[i - 1] & KEL_RULE_ARG_KIND_MASK) == KEL_RULE_ARG_OPT_RULE) {
            push_result_node(p, KEL_PARSE_NODE_NULL);
            *backtrack = false;
        } else if (i == 1) {
            return; // the first argument failed: so does the rule
        } else {
            // Past the first argument tokens may have been consumed, and the lexer is not moved
            // back, so no other alternative can be tried.
            raise_syntax_error(p);
        }
    }

    for (; i < n; i++) {
        uint16_t arg = args[i];
        if ((arg & KEL_RULE_ARG_KIND_MASK) == KEL_RULE_ARG_TOK) {
            size_t kind = arg & KEL_RULE_ARG_ARG_MASK;
            if (lex->tok_kind == kind) {
                // Only a name carries content of its own. Other tokens are implied by the rule and
                // leave no result, and the count further down must follow the same distinction.
                if (kind == KEL_TOKEN_NAME) {
                    push_result_token(p, rule_id);
                }
                kel_lexer_to_next(lex);
            } else if (i == 0) {
                *backtrack = true;
                return;
            } else {
                raise_syntax_error(p);
            }
        } else {
            push_rule(p, src_line, rule_id, i + 1);
            push_rule_from_arg(p, arg);
            return;
        }
    }

    // Every argument is done: build the node.
    if (p->input_kind != KEL_PARSE_SINGLE_INPUT && rule_id == KEL_PN_expr_stmt &&
        peek_result(p, 0) == KEL_PARSE_NODE_NULL) {
        // A lone constant statement (docstrings included) is dropped.
        kel_parse_node_t pn = peek_result(p, 1);
        // A string, a number or None has no effect as a statement. A bare name is kept, because
        // looking it up can raise an exception.
        if ((kel_parse_node_is_leaf(pn) && !kel_parse_node_is_id(pn)) ||
            kel_parse_node_is_struct_kind(pn, KEL_PN_const_object)) {
            pop_result(p);
            pop_result(p);
            push_result_node(p, (kel_parse_node_t)new_struct_node(p, src_line, KEL_PN_pass_stmt, 0));
            return;
        }
    }

    size_t num_results = 0, num_not_nil = 0;
    // Goes from the last argument to the first because the newest result belongs to the last one;
    // num_results doubles as the position to peek at.
    for (size_t x = n; x-- > 0;) {
        uint16_t arg = args[x];
        if ((arg & KEL_RULE_ARG_KIND_MASK) == KEL_RULE_ARG_TOK &&
            (arg & KEL_RULE_ARG_ARG_MASK) != KEL_TOKEN_NAME) {
            continue; // other tokens leave no result
        }
        if (peek_result(p, num_results) != KEL_PARSE_NODE_NULL) {
            num_not_nil += 1;
        }
        num_results += 1;
    }

    // When a single result is not null, it stands for the whole rule, so a rule whose optional
    // parts are absent adds no node to the tree.
    if (num_not_nil == 1 && (act & KEL_RULE_ACT_ALLOW_IDENT)) {
        kel_parse_node_t pn = KEL_PARSE_NODE_NULL;
        for (size_t x = 0; x < num_results; x++) {
            kel_parse_node_t r = pop_result(p);
            if (r != KEL_PARSE_NODE_NULL) {
                pn = r;
            }
        }
        push_result_node(p, pn);
        return;
    }
    if (act & KEL_RULE_ACT_ADD_BLANK) {
        // The blank becomes an extra null child at the end of the node.
        push_result_node(p, KEL_PARSE_NODE_NULL);
        num_results += 1;
    }
    push_result_rule(p, src_line, rule_id, num_results);
}

void run_list_rule(parser_t *p, size_t rule_id, size_t i, size_t src_line, bool *backtrack) {
    // Bit 0 of the form means that items alternate with separators. Form 1 refuses a trailing
    // separator and form 3 accepts one; form 2 repeats the item alone.
    size_t form = rule_act_table[rule_id] & KEL_RULE_ACT_ARG_MASK;
    const uint16_t *args = get_rule_arg(rule_id);
    kel_lexer_t *lex = p->lexer;
    bool had_trailing_sep = false;

    for (;;) {
        if (!*backtrack) {
            // With separators an even i is an item and an odd i a separator. Form 2 has bit 0
            // clear, so pos is 0 throughout.
            size_t pos = i & 1 & form; // item (0) or separator (1)
            uint16_t arg = args[pos];
            if ((arg & KEL_RULE_ARG_KIND_MASK) == KEL_RULE_ARG_TOK) {
                if (lex->tok_kind == (arg & KEL_RULE_ARG_ARG_MASK)) {
                    if (pos == 0) {
                        push_result_token(p, rule_id);
                    }
                    kel_lexer_to_next(lex);
                    i += 1;
                    continue;
                }
                // Counting the failed attempt matches the case of a rule, where i + 1 is pushed
                // before the outcome is known.
                i += 1;
                *backtrack = true;
            } else {
                push_rule(p, src_line, rule_id, i + 1);
                push_rule_from_arg(p, arg);
                return;
            }
        }

        // The last item or separator failed; i counts that attempt.
        if (i == 1) {
            // backtrack stays set, which is how the waiting rule learns of the failure.
            return; // no item at all: the rule fails
        }
        // For "a, b," the attempts are a, comma, b, comma and a failed item, so i is 5, and odd
        // means that a separator came last. For "a, b" the failed separator leaves i at 4.
        if (form != 2 && (i & 1) == 1) {
            // An item failed after a separator.
            if (form == 1) {
                raise_syntax_error(p);
            }
            had_trailing_sep = true;
        }
        *backtrack = false;
        break;
    }

    size_t num_results;
    if ((form & 1) && (args[1] & KEL_RULE_ARG_KIND_MASK) == KEL_RULE_ARG_TOK) {
        // Separator tokens leave no result: i = 5 for "a, b," and i = 4 for "a, b" both give 2.
        num_results = i / 2;
    } else {
        // Here each attempt but the failed one left a result. For a + b, whose separator is a
        // rule, i is 4 and the results are 3, the operator included.
        num_results = i - 1;
    }
    // "a," has i = 3 and also one result, but its trailing separator makes it a list of one item,
    // so it goes on to get a node.
    if (num_results == 1 && !had_trailing_sep) {
        return; // a single item stands for the list
    }
    push_result_rule(p, src_line, rule_id, num_results);
}

} // namespace

kel_parse_tree_t kel_parse(kel_lexer_t *lex, kel_parse_input_kind_t input_kind) {
    // From here on the lexer is ours: it is freed on every way out.
    lexer_guard_t guard;
    guard.lex = lex;
    // Registered before the stacks are allocated, since running out of memory there already
    // raises.
    nlr_push_jump_callback(&guard.node, lexer_guard_run);

    parser_t parser;
    // Zeroing makes both stacks empty and the chunk pointers null, which parser_alloc takes as a
    // request for a first chunk.
    memset(&parser, 0, sizeof(parser));
    parser.lexer = lex;
    parser.input_kind = input_kind;
    parser.rule_stack = alloc_stack<rule_stack_t>(&parser.rule_stack_alloc, RULE_STACK_INIT);
    parser.result_stack = alloc_stack<kel_parse_node_t>(&parser.result_stack_alloc, RESULT_STACK_INIT);
    kel_map_init(&parser.consts, 0);

    size_t top_rule = input_kind == KEL_PARSE_SINGLE_INPUT ? KEL_PN_single_input
        : input_kind == KEL_PARSE_EVAL_INPUT               ? KEL_PN_eval_input
                                                           : KEL_PN_file_input;
    push_rule(&parser, lex->tok_line, top_rule, 0);

    bool backtrack = false;
    // Each turn runs one visit of the top rule, which finishes, fails by setting backtrack, or
    // pushes more work. backtrack carries the outcome from one turn to the next, so it is declared
    // outside the loop.
    while (parser.rule_stack_top > 0) {
        size_t rule_id, i, src_line;
        pop_rule(&parser, &rule_id, &i, &src_line);
        switch (rule_act_table[rule_id] & KEL_RULE_ACT_KIND_MASK) {
            case KEL_RULE_ACT_OR_RULE:
                run_or_rule(&parser, rule_id, i, src_line, &backtrack);
                break;
            case KEL_RULE_ACT_AND_RULE:
                run_and_rule(&parser, rule_id, i, src_line, &backtrack);
                break;
            default:
                run_list_rule(&parser, rule_id, i, src_line, &backtrack);
                break;
        }
    }

    kel_map_deinit(&parser.consts);
    // The last chunk is treated like a retired one: cut to its used size, then linked into the
    // tree so that kel_parse_tree_clear finds it.
    if (parser.cur_chunk != nullptr) {
        kel_parse_chunk_t *c = parser.cur_chunk;
        m_realloc_maybe(c, sizeof(kel_parse_chunk_t) + c->union_.used, false);
        c->alloc = c->union_.used;
        c->union_.next = parser.tree.chunk;
        parser.tree.chunk = c;
        parser.cur_chunk = nullptr;
    }

    // A failed top rule leaves no result; a completed one leaves exactly one.
    if (lex->tok_kind != KEL_TOKEN_END || parser.result_stack_top != 1) {
        raise_syntax_error(&parser);
    }
    parser.tree.root = parser.result_stack[0];
    // Eval input always ends in NEWLINE, except when a line continuation eats
    // the last one ("x\\" at the end): the rule then collapses to the bare
    // expression, which the compiler would take for a module body.
    if (input_kind == KEL_PARSE_EVAL_INPUT &&
        !kel_parse_node_is_struct_kind(parser.tree.root, KEL_PN_eval_input)) {
        raise_syntax_error(&parser);
    }

    // The nodes live in the chunks, so both stacks can go once the root has been read.
    m_del(rule_stack_t, parser.rule_stack, parser.rule_stack_alloc);
    m_del(kel_parse_node_t, parser.result_stack, parser.result_stack_alloc);
    // Passing true runs the callback as well as removing it, which frees the lexer on success.
    nlr_pop_jump_callback(true);
    return parser.tree;
}

// Frees the nodes chunk by chunk, reading each link before its block goes. The root must not be
// followed afterwards.
void kel_parse_tree_clear(kel_parse_tree_t *tree) {
    kel_parse_chunk_t *c = tree->chunk;
    while (c != nullptr) {
        kel_parse_chunk_t *next = c->union_.next;
        m_free(c);
        c = next;
    }
    // With the list empty, a second call finds nothing to free.
    tree->chunk = nullptr;
}

// A node that is not constant gives false here and in kel_parse_node_is_const_true, so neither
// function is the negation of the other: a name x is neither.
bool kel_parse_node_is_const_false(kel_parse_node_t pn) {
    return is_const_node(pn) && !kel_obj_is_true(const_node_to_obj(pn));
}

bool kel_parse_node_is_const_true(kel_parse_node_t pn) {
    return is_const_node(pn) && kel_obj_is_true(const_node_to_obj(pn));
}

// Lets callers treat an absent part, a single item and a list node alike. The parser collapses a
// list of one, so a node of another kind is itself the single item. *nodes then points at the
// caller's own pn, which must stay alive while the array is used.
size_t kel_parse_node_extract_list(kel_parse_node_t *pn, size_t kind, kel_parse_node_t **nodes) {
    if (*pn == KEL_PARSE_NODE_NULL) {
        *nodes = nullptr;
        return 0;
    }
    if (kel_parse_node_is_leaf(*pn)) {
        *nodes = pn;
        return 1;
    }
    kel_parse_node_struct_t *pns = kel_parse_node_struct(*pn);
    if (kel_parse_node_struct_kind(pns) != kind) {
        *nodes = pn;
        return 1;
    }
    *nodes = pns->nodes;
    return kel_parse_node_struct_num_nodes(pns);
}
