// The Python grammar as one table of rules, expanded by the parser into its
// action, argument and offset tables and into the rule-id enumeration.
//
// Each entry is  R(name, action, arguments...)  where the action is one of
//   KEL_G_OR(n)     try the n alternatives in order
//   KEL_G_AND(n)    all n arguments in sequence
//   KEL_G_AND_C(n)  as AND, collapsible: a lone non-null child stands for the rule
//   KEL_G_AND_B(n)  as AND, with an extra null child appended (compiler scope slot)
//   KEL_G_LIST(f)   f = 1: item (sep item)*, 2: item+, 3: item (sep item)* [sep]
// and each argument one of KEL_G_TOK(kind), KEL_G_RULE(name), KEL_G_OPT(name).
//
// Action byte:   bits 0-3 argument count, bits 4-5 kind (1 or, 2 and, 3 list),
//                bit 6 collapsible, bit 7 extra blank.
// Argument word: bits 12-15 class (1 token, 2 rule, 3 optional rule), bits 0-11 value.
// Rules 0..58 have compiler routines; KEL_PN_const_object (58) holds one object.
#pragma once

#include <stdint.h>

#include "py/lexer.h"

// Taken from the low four bits, so an action can carry at most 15. The widest rule here is
// augassign with 13 alternatives: its byte is 0x1d, and 0x1d & 0x0f gives 13. For a list rule
// these bits hold the form f and not a number of arguments, so code that walks arguments must look
// at the kind first.
#define KEL_RULE_ACT_ARG_MASK (0x0f)
// The kind is a two-bit number, not two flags: the list value 0x30 contains the bits of both the
// or value 0x10 and the and value 0x20. Mask with this and compare the result for equality;
// testing a single bit would mistake a list rule for one of the others.
#define KEL_RULE_ACT_KIND_MASK (0x30)
// Alternatives are tried in the order of the arguments, so the catch-all form belongs at the end.
// In small_stmt the first seven alternatives open with a keyword, and expr_stmt, which can begin
// with nearly any expression, takes what is left.
#define KEL_RULE_ACT_OR_RULE (0x10)
// A sequence rule, and the only kind the KEL_G_ constructors combine with the collapsible or blank
// bit. An argument of the optional class may be absent without failing the sequence: return_stmt
// accepts a bare return because its testlist is optional.
#define KEL_RULE_ACT_AND_RULE (0x20)
// A repeating rule. The first argument is the item and the second, when the form has one, is the
// separator. The separator may itself be a rule: arith_expr repeats term with arith_op between, so
// one list covers both plus and minus.
#define KEL_RULE_ACT_LIST_RULE (0x30)
// Keeps the tree shallow. For a plain name, the operator levels that match only one operand add
// nothing, and a rule such as power or test_if_expr with its optional tail absent is replaced by
// its one child. Code that reads the tree must therefore expect the child's node where the grammar
// names the parent.
#define KEL_RULE_ACT_ALLOW_IDENT (0x40)
// This is the top bit of the byte, so an action needs an unsigned 8-bit type: funcdef's action is
// 0xa8, or 168, which a signed byte would turn negative. The added child is not part of the count
// in bits 0-3.
#define KEL_RULE_ACT_ADD_BLANK (0x80)

// As with the action kinds, the class is a number to compare and not a set of flags: the optional
// class 0x3000 equals the token and rule classes combined. Class 0 is unused, so a word built by
// the argument constructors is never zero.
#define KEL_RULE_ARG_KIND_MASK (0xf000)
// Leaves 12 bits for a token kind or rule id, values 0 to 4095. The highest rule id is 175 (0xaf),
// so the rule table has ample room to grow before an id could reach the class bits.
#define KEL_RULE_ARG_ARG_MASK (0x0fff)
// The value bits are a token kind from the lexer, to be matched directly against the input. A
// token argument is required wherever it stands in a sequence, because there is no optional token
// class.
#define KEL_RULE_ARG_TOK (0x1000)
// The value bits are the id of another rule, which must match. Rules may refer to each other in
// cycles, as test does through test_if_else, so a parser that follows these words needs a stack of
// some kind and not a single pass over the table.
#define KEL_RULE_ARG_RULE (0x2000)
// The value bits are a rule id just as in the required class; only the class tells a parser that a
// failed match is acceptable here. Code that resolves rule ids must accept both 0x2000 and 0x3000
// words.
#define KEL_RULE_ARG_OPT_RULE (0x3000)

// n must equal the number of arguments that follow in the entry, since nothing here checks it. It
// is not masked either: n = 16 would give 0x10 | 0x10 = 0x10, an or rule with no alternatives.
// KEL_G_OR(2) gives 0x12.
#define KEL_G_OR(n) (KEL_RULE_ACT_OR_RULE | (n))
// Use this form when the node must survive even with one child, because its presence carries
// meaning. A bare return or an unadorned star_expr has to remain recognisable as such. The count
// includes tokens and optional rules: if_stmt has 6. An n of 16 would spill into the kind bits and
// read as a list, 0x20 | 0x10 = 0x30.
#define KEL_G_AND(n) (KEL_RULE_ACT_AND_RULE | (n))
// For rules whose own node says nothing once a single child remains. KEL_G_AND_C(2) is 0x20 | 0x40
// | 2 = 0x62. With namedexpr_test, a plain condition has no namedexpr_test_2 part, so the test
// alone stands in; with an assignment expression both children are present and the node is kept.
#define KEL_G_AND_C(n) (KEL_RULE_ACT_AND_RULE | KEL_RULE_ACT_ALLOW_IDENT | (n))
// Used by the rules that open a new scope: funcdef, both lambda forms, classdef and comp_for. n
// counts the listed arguments only, so funcdef passes 8 for its 8 arguments and the blank comes on
// top: 0x20 | 0x80 | 8 = 0xa8. Adding the blank to n would make a reader take one argument too
// many.
#define KEL_G_AND_B(n) (KEL_RULE_ACT_AND_RULE | KEL_RULE_ACT_ADD_BLANK | (n))
// f selects the form and so also fixes how many arguments the entry needs: forms 1 and 3 take an
// item and a separator, form 2 an item alone. KEL_G_LIST(3) is 0x33 yet has two arguments. The
// choice decides whether a trailing separator is legal: testlist uses 3 and accepts "a, b,", while
// name_list uses 1 and does not.
#define KEL_G_LIST(f) (KEL_RULE_ACT_LIST_RULE | (f))
// An action of 0 matches none of the three kinds, so const_object cannot be parsed as a rule and
// no other entry refers to it. It exists to reserve an id for a node. Its entry has no arguments,
// so every macro passed to the table must accept an empty argument list.
#define KEL_G_NONE (0)
// Pastes the short name onto the lexer's prefix, so KEL_G_TOK(KW_DEF) uses KEL_TOKEN_KW_DEF and a
// misspelt kind fails to compile. The kind is combined without a mask and must stay below 0x1000,
// or it would change the class.
#define KEL_G_TOK(k) (KEL_RULE_ARG_TOK | KEL_TOKEN_##k)
// KEL_G_RULE(atom) is 0x2000 | 144 = 0x2090. The KEL_PN_ ids are declared further down, which
// works because a macro body is only resolved where it is used: any expansion that keeps the
// arguments has to come after the enumeration.
#define KEL_G_RULE(r) (KEL_RULE_ARG_RULE | KEL_PN_##r)
// KEL_G_OPT(generic_colon_test) is 0x3000 | 59 = 0x303b. Only rules can be optional, so an
// optional token needs a small rule around it. That is why comp_op_is_not wraps the single keyword
// not: comp_op_is can then match both "is" and "is not". eval_input_2 does the same for a closing
// newline.
#define KEL_G_OPT(r) (KEL_RULE_ARG_OPT_RULE | KEL_PN_##r)

// An entry's position is its rule id, so inserting or moving one renumbers what follows. Operator
// precedence is the nesting from or_test down to power: in a + b * c, arith_expr takes a and the
// whole term b * c as items. The right side of ** is a factor, so 2 ** -1 parses, while -2 ** 2
// negates the power. The table is one macro joined by backslashes: a // comment inside would
// swallow all the entries after it.
#define KEL_GRAMMAR(R)                                                                                       \
    R(file_input, KEL_G_AND_C(1), KEL_G_OPT(file_input_2))                                                   \
    R(file_input_2, KEL_G_LIST(2), KEL_G_RULE(file_input_3))                                                 \
    R(decorated, KEL_G_AND_C(2), KEL_G_RULE(decorators), KEL_G_RULE(decorated_body))                         \
    R(funcdef, KEL_G_AND_B(8), KEL_G_TOK(KW_DEF), KEL_G_TOK(NAME), KEL_G_TOK(DEL_PAREN_OPEN),                \
        KEL_G_OPT(typedargslist), KEL_G_TOK(DEL_PAREN_CLOSE), KEL_G_OPT(funcdefrettype),                     \
        KEL_G_TOK(DEL_COLON), KEL_G_RULE(suite))                                                             \
    R(simple_stmt_2, KEL_G_LIST(3), KEL_G_RULE(small_stmt), KEL_G_TOK(DEL_SEMICOLON))                        \
    R(expr_stmt, KEL_G_AND(2), KEL_G_RULE(testlist_star_expr), KEL_G_OPT(expr_stmt_2))                       \
    R(testlist_star_expr, KEL_G_LIST(3), KEL_G_RULE(testlist_star_expr_2), KEL_G_TOK(DEL_COMMA))             \
    R(del_stmt, KEL_G_AND(2), KEL_G_TOK(KW_DEL), KEL_G_RULE(exprlist))                                       \
    R(pass_stmt, KEL_G_AND(1), KEL_G_TOK(KW_PASS))                                                           \
    R(break_stmt, KEL_G_AND(1), KEL_G_TOK(KW_BREAK))                                                         \
    R(continue_stmt, KEL_G_AND(1), KEL_G_TOK(KW_CONTINUE))                                                   \
    R(return_stmt, KEL_G_AND(2), KEL_G_TOK(KW_RETURN), KEL_G_OPT(testlist))                                  \
    R(yield_stmt, KEL_G_AND(1), KEL_G_RULE(yield_expr))                                                      \
    R(raise_stmt, KEL_G_AND(2), KEL_G_TOK(KW_RAISE), KEL_G_OPT(raise_stmt_arg))                              \
    R(import_name, KEL_G_AND(2), KEL_G_TOK(KW_IMPORT), KEL_G_RULE(dotted_as_names))                          \
    R(import_from, KEL_G_AND(4), KEL_G_TOK(KW_FROM), KEL_G_RULE(import_from_2), KEL_G_TOK(KW_IMPORT),        \
        KEL_G_RULE(import_from_3))                                                                           \
    R(global_stmt, KEL_G_AND(2), KEL_G_TOK(KW_GLOBAL), KEL_G_RULE(name_list))                                \
    R(nonlocal_stmt, KEL_G_AND(2), KEL_G_TOK(KW_NONLOCAL), KEL_G_RULE(name_list))                            \
    R(assert_stmt, KEL_G_AND(3), KEL_G_TOK(KW_ASSERT), KEL_G_RULE(test), KEL_G_OPT(assert_stmt_extra))       \
    R(async_stmt, KEL_G_AND(2), KEL_G_TOK(KW_ASYNC), KEL_G_RULE(async_stmt_2))                               \
    R(if_stmt, KEL_G_AND(6), KEL_G_TOK(KW_IF), KEL_G_RULE(namedexpr_test), KEL_G_TOK(DEL_COLON),             \
        KEL_G_RULE(suite), KEL_G_OPT(if_stmt_elif_list), KEL_G_OPT(else_stmt))                               \
    R(while_stmt, KEL_G_AND(5), KEL_G_TOK(KW_WHILE), KEL_G_RULE(namedexpr_test), KEL_G_TOK(DEL_COLON),       \
        KEL_G_RULE(suite), KEL_G_OPT(else_stmt))                                                             \
    R(for_stmt, KEL_G_AND(7), KEL_G_TOK(KW_FOR), KEL_G_RULE(exprlist), KEL_G_TOK(KW_IN),                     \
        KEL_G_RULE(testlist), KEL_G_TOK(DEL_COLON), KEL_G_RULE(suite), KEL_G_OPT(else_stmt))                 \
    R(try_stmt, KEL_G_AND(4), KEL_G_TOK(KW_TRY), KEL_G_TOK(DEL_COLON), KEL_G_RULE(suite),                    \
        KEL_G_RULE(try_stmt_2))                                                                              \
    R(with_stmt, KEL_G_AND(4), KEL_G_TOK(KW_WITH), KEL_G_RULE(with_stmt_list), KEL_G_TOK(DEL_COLON),         \
        KEL_G_RULE(suite))                                                                                   \
    R(suite_block_stmts, KEL_G_LIST(2), KEL_G_RULE(stmt))                                                    \
    R(namedexpr_test, KEL_G_AND_C(2), KEL_G_RULE(test), KEL_G_OPT(namedexpr_test_2))                         \
    R(test_if_expr, KEL_G_AND_C(2), KEL_G_RULE(or_test), KEL_G_OPT(test_if_else))                            \
    R(lambdef, KEL_G_AND_B(4), KEL_G_TOK(KW_LAMBDA), KEL_G_OPT(varargslist), KEL_G_TOK(DEL_COLON),           \
        KEL_G_RULE(test))                                                                                    \
    R(lambdef_nocond, KEL_G_AND_B(4), KEL_G_TOK(KW_LAMBDA), KEL_G_OPT(varargslist), KEL_G_TOK(DEL_COLON),    \
        KEL_G_RULE(test_nocond))                                                                             \
    R(or_test, KEL_G_LIST(1), KEL_G_RULE(and_test), KEL_G_TOK(KW_OR))                                        \
    R(and_test, KEL_G_LIST(1), KEL_G_RULE(not_test), KEL_G_TOK(KW_AND))                                      \
    R(not_test_2, KEL_G_AND(2), KEL_G_TOK(KW_NOT), KEL_G_RULE(not_test))                                     \
    R(comparison, KEL_G_LIST(1), KEL_G_RULE(expr), KEL_G_RULE(comp_op))                                      \
    R(star_expr, KEL_G_AND(2), KEL_G_TOK(OP_STAR), KEL_G_RULE(expr))                                         \
    R(expr, KEL_G_LIST(1), KEL_G_RULE(xor_expr), KEL_G_TOK(OP_PIPE))                                         \
    R(xor_expr, KEL_G_LIST(1), KEL_G_RULE(and_expr), KEL_G_TOK(OP_CARET))                                    \
    R(and_expr, KEL_G_LIST(1), KEL_G_RULE(shift_expr), KEL_G_TOK(OP_AMPERSAND))                              \
    R(shift_expr, KEL_G_LIST(1), KEL_G_RULE(arith_expr), KEL_G_RULE(shift_op))                               \
    R(arith_expr, KEL_G_LIST(1), KEL_G_RULE(term), KEL_G_RULE(arith_op))                                     \
    R(term, KEL_G_LIST(1), KEL_G_RULE(factor), KEL_G_RULE(term_op))                                          \
    R(factor_2, KEL_G_AND_C(2), KEL_G_RULE(factor_op), KEL_G_RULE(factor))                                   \
    R(power, KEL_G_AND_C(2), KEL_G_RULE(atom_expr), KEL_G_OPT(power_dbl_star))                               \
    R(atom_expr_await, KEL_G_AND(3), KEL_G_TOK(KW_AWAIT), KEL_G_RULE(atom), KEL_G_OPT(atom_expr_trailers))   \
    R(atom_expr_normal, KEL_G_AND_C(2), KEL_G_RULE(atom), KEL_G_OPT(atom_expr_trailers))                     \
    R(atom_paren, KEL_G_AND(3), KEL_G_TOK(DEL_PAREN_OPEN), KEL_G_OPT(atom_2b), KEL_G_TOK(DEL_PAREN_CLOSE))   \
    R(atom_bracket, KEL_G_AND(3), KEL_G_TOK(DEL_BRACKET_OPEN), KEL_G_OPT(testlist_comp),                     \
        KEL_G_TOK(DEL_BRACKET_CLOSE))                                                                        \
    R(atom_brace, KEL_G_AND(3), KEL_G_TOK(DEL_BRACE_OPEN), KEL_G_OPT(dictorsetmaker),                        \
        KEL_G_TOK(DEL_BRACE_CLOSE))                                                                          \
    R(trailer_paren, KEL_G_AND(3), KEL_G_TOK(DEL_PAREN_OPEN), KEL_G_OPT(arglist),                            \
        KEL_G_TOK(DEL_PAREN_CLOSE))                                                                          \
    R(trailer_bracket, KEL_G_AND(3), KEL_G_TOK(DEL_BRACKET_OPEN), KEL_G_RULE(subscriptlist),                 \
        KEL_G_TOK(DEL_BRACKET_CLOSE))                                                                        \
    R(trailer_period, KEL_G_AND(2), KEL_G_TOK(DEL_PERIOD), KEL_G_TOK(NAME))                                  \
    R(subscriptlist, KEL_G_LIST(3), KEL_G_RULE(subscript), KEL_G_TOK(DEL_COMMA))                             \
    R(subscript_2, KEL_G_AND_C(2), KEL_G_RULE(test), KEL_G_OPT(subscript_3))                                 \
    R(subscript_3, KEL_G_AND(2), KEL_G_TOK(DEL_COLON), KEL_G_OPT(subscript_3b))                              \
    R(testlist, KEL_G_LIST(3), KEL_G_RULE(test), KEL_G_TOK(DEL_COMMA))                                       \
    R(dictorsetmaker_item, KEL_G_AND_C(2), KEL_G_RULE(test), KEL_G_OPT(generic_colon_test))                  \
    R(classdef, KEL_G_AND_B(5), KEL_G_TOK(KW_CLASS), KEL_G_TOK(NAME), KEL_G_OPT(classdef_2),                 \
        KEL_G_TOK(DEL_COLON), KEL_G_RULE(suite))                                                             \
    R(yield_expr, KEL_G_AND(2), KEL_G_TOK(KW_YIELD), KEL_G_OPT(yield_arg))                                   \
    R(const_object, KEL_G_NONE)                                                                              \
    R(generic_colon_test, KEL_G_AND_C(2), KEL_G_TOK(DEL_COLON), KEL_G_RULE(test))                            \
    R(generic_equal_test, KEL_G_AND_C(2), KEL_G_TOK(DEL_EQUAL), KEL_G_RULE(test))                            \
    R(single_input, KEL_G_OR(3), KEL_G_TOK(NEWLINE), KEL_G_RULE(simple_stmt), KEL_G_RULE(compound_stmt))     \
    R(file_input_3, KEL_G_OR(2), KEL_G_TOK(NEWLINE), KEL_G_RULE(stmt))                                       \
    R(eval_input, KEL_G_AND_C(2), KEL_G_RULE(testlist), KEL_G_OPT(eval_input_2))                             \
    R(eval_input_2, KEL_G_AND(1), KEL_G_TOK(NEWLINE))                                                        \
    R(decorator, KEL_G_AND(4), KEL_G_TOK(OP_AT), KEL_G_RULE(dotted_name), KEL_G_OPT(trailer_paren),          \
        KEL_G_TOK(NEWLINE))                                                                                  \
    R(decorators, KEL_G_LIST(2), KEL_G_RULE(decorator))                                                      \
    R(decorated_body, KEL_G_OR(3), KEL_G_RULE(classdef), KEL_G_RULE(funcdef), KEL_G_RULE(async_funcdef))     \
    R(async_funcdef, KEL_G_AND(2), KEL_G_TOK(KW_ASYNC), KEL_G_RULE(funcdef))                                 \
    R(funcdefrettype, KEL_G_AND_C(2), KEL_G_TOK(DEL_MINUS_MORE), KEL_G_RULE(test))                           \
    R(typedargslist, KEL_G_LIST(3), KEL_G_RULE(typedargslist_item), KEL_G_TOK(DEL_COMMA))                    \
    R(typedargslist_item, KEL_G_OR(3), KEL_G_RULE(typedargslist_name), KEL_G_RULE(typedargslist_star),       \
        KEL_G_RULE(typedargslist_dbl_star))                                                                  \
    R(typedargslist_name, KEL_G_AND_C(3), KEL_G_TOK(NAME), KEL_G_OPT(generic_colon_test),                    \
        KEL_G_OPT(generic_equal_test))                                                                       \
    R(typedargslist_star, KEL_G_AND(2), KEL_G_TOK(OP_STAR), KEL_G_OPT(tfpdef))                               \
    R(typedargslist_dbl_star, KEL_G_AND(3), KEL_G_TOK(OP_DBL_STAR), KEL_G_TOK(NAME),                         \
        KEL_G_OPT(generic_colon_test))                                                                       \
    R(tfpdef, KEL_G_AND(2), KEL_G_TOK(NAME), KEL_G_OPT(generic_colon_test))                                  \
    R(varargslist, KEL_G_LIST(3), KEL_G_RULE(varargslist_item), KEL_G_TOK(DEL_COMMA))                        \
    R(varargslist_item, KEL_G_OR(3), KEL_G_RULE(varargslist_name), KEL_G_RULE(varargslist_star),             \
        KEL_G_RULE(varargslist_dbl_star))                                                                    \
    R(varargslist_name, KEL_G_AND_C(2), KEL_G_TOK(NAME), KEL_G_OPT(generic_equal_test))                      \
    R(varargslist_star, KEL_G_AND(2), KEL_G_TOK(OP_STAR), KEL_G_OPT(vfpdef))                                 \
    R(varargslist_dbl_star, KEL_G_AND(2), KEL_G_TOK(OP_DBL_STAR), KEL_G_TOK(NAME))                           \
    R(vfpdef, KEL_G_AND_C(1), KEL_G_TOK(NAME))                                                               \
    R(stmt, KEL_G_OR(2), KEL_G_RULE(compound_stmt), KEL_G_RULE(simple_stmt))                                 \
    R(simple_stmt, KEL_G_AND_C(2), KEL_G_RULE(simple_stmt_2), KEL_G_TOK(NEWLINE))                            \
    R(small_stmt, KEL_G_OR(8), KEL_G_RULE(del_stmt), KEL_G_RULE(pass_stmt), KEL_G_RULE(flow_stmt),           \
        KEL_G_RULE(import_stmt), KEL_G_RULE(global_stmt), KEL_G_RULE(nonlocal_stmt),                         \
        KEL_G_RULE(assert_stmt), KEL_G_RULE(expr_stmt))                                                      \
    R(expr_stmt_2, KEL_G_OR(3), KEL_G_RULE(annassign), KEL_G_RULE(expr_stmt_augassign),                      \
        KEL_G_RULE(expr_stmt_assign_list))                                                                   \
    R(expr_stmt_augassign, KEL_G_AND_C(2), KEL_G_RULE(augassign), KEL_G_RULE(expr_stmt_6))                   \
    R(expr_stmt_assign_list, KEL_G_LIST(2), KEL_G_RULE(expr_stmt_assign))                                    \
    R(expr_stmt_assign, KEL_G_AND_C(2), KEL_G_TOK(DEL_EQUAL), KEL_G_RULE(expr_stmt_6))                       \
    R(expr_stmt_6, KEL_G_OR(2), KEL_G_RULE(yield_expr), KEL_G_RULE(testlist_star_expr))                      \
    R(testlist_star_expr_2, KEL_G_OR(2), KEL_G_RULE(star_expr), KEL_G_RULE(test))                            \
    R(annassign, KEL_G_AND(3), KEL_G_TOK(DEL_COLON), KEL_G_RULE(test), KEL_G_OPT(expr_stmt_assign))          \
    R(augassign, KEL_G_OR(13), KEL_G_TOK(DEL_PLUS_EQUAL), KEL_G_TOK(DEL_MINUS_EQUAL),                        \
        KEL_G_TOK(DEL_STAR_EQUAL), KEL_G_TOK(DEL_AT_EQUAL), KEL_G_TOK(DEL_SLASH_EQUAL),                      \
        KEL_G_TOK(DEL_PERCENT_EQUAL), KEL_G_TOK(DEL_AMPERSAND_EQUAL), KEL_G_TOK(DEL_PIPE_EQUAL),             \
        KEL_G_TOK(DEL_CARET_EQUAL), KEL_G_TOK(DEL_DBL_LESS_EQUAL), KEL_G_TOK(DEL_DBL_MORE_EQUAL),            \
        KEL_G_TOK(DEL_DBL_STAR_EQUAL), KEL_G_TOK(DEL_DBL_SLASH_EQUAL))                                       \
    R(flow_stmt, KEL_G_OR(5), KEL_G_RULE(break_stmt), KEL_G_RULE(continue_stmt), KEL_G_RULE(return_stmt),    \
        KEL_G_RULE(raise_stmt), KEL_G_RULE(yield_stmt))                                                      \
    R(raise_stmt_arg, KEL_G_AND_C(2), KEL_G_RULE(test), KEL_G_OPT(raise_stmt_from))                          \
    R(raise_stmt_from, KEL_G_AND_C(2), KEL_G_TOK(KW_FROM), KEL_G_RULE(test))                                 \
    R(import_stmt, KEL_G_OR(2), KEL_G_RULE(import_name), KEL_G_RULE(import_from))                            \
    R(import_from_2, KEL_G_OR(2), KEL_G_RULE(dotted_name), KEL_G_RULE(import_from_2b))                       \
    R(import_from_2b, KEL_G_AND_C(2), KEL_G_RULE(one_or_more_period_or_ellipsis), KEL_G_OPT(dotted_name))    \
    R(import_from_3, KEL_G_OR(3), KEL_G_TOK(OP_STAR), KEL_G_RULE(import_as_names_paren),                     \
        KEL_G_RULE(import_as_names))                                                                         \
    R(import_as_names_paren, KEL_G_AND_C(3), KEL_G_TOK(DEL_PAREN_OPEN), KEL_G_RULE(import_as_names),         \
        KEL_G_TOK(DEL_PAREN_CLOSE))                                                                          \
    R(one_or_more_period_or_ellipsis, KEL_G_LIST(2), KEL_G_RULE(period_or_ellipsis))                         \
    R(period_or_ellipsis, KEL_G_OR(2), KEL_G_TOK(DEL_PERIOD), KEL_G_TOK(ELLIPSIS))                           \
    R(import_as_name, KEL_G_AND(2), KEL_G_TOK(NAME), KEL_G_OPT(as_name))                                     \
    R(dotted_as_name, KEL_G_AND_C(2), KEL_G_RULE(dotted_name), KEL_G_OPT(as_name))                           \
    R(as_name, KEL_G_AND_C(2), KEL_G_TOK(KW_AS), KEL_G_TOK(NAME))                                            \
    R(import_as_names, KEL_G_LIST(3), KEL_G_RULE(import_as_name), KEL_G_TOK(DEL_COMMA))                      \
    R(dotted_as_names, KEL_G_LIST(1), KEL_G_RULE(dotted_as_name), KEL_G_TOK(DEL_COMMA))                      \
    R(dotted_name, KEL_G_LIST(1), KEL_G_TOK(NAME), KEL_G_TOK(DEL_PERIOD))                                    \
    R(name_list, KEL_G_LIST(1), KEL_G_TOK(NAME), KEL_G_TOK(DEL_COMMA))                                       \
    R(assert_stmt_extra, KEL_G_AND_C(2), KEL_G_TOK(DEL_COMMA), KEL_G_RULE(test))                             \
    R(compound_stmt, KEL_G_OR(9), KEL_G_RULE(if_stmt), KEL_G_RULE(while_stmt), KEL_G_RULE(for_stmt),         \
        KEL_G_RULE(try_stmt), KEL_G_RULE(with_stmt), KEL_G_RULE(funcdef), KEL_G_RULE(classdef),              \
        KEL_G_RULE(decorated), KEL_G_RULE(async_stmt))                                                       \
    R(async_stmt_2, KEL_G_OR(3), KEL_G_RULE(funcdef), KEL_G_RULE(with_stmt), KEL_G_RULE(for_stmt))           \
    R(if_stmt_elif_list, KEL_G_LIST(2), KEL_G_RULE(if_stmt_elif))                                            \
    R(if_stmt_elif, KEL_G_AND(4), KEL_G_TOK(KW_ELIF), KEL_G_RULE(namedexpr_test), KEL_G_TOK(DEL_COLON),      \
        KEL_G_RULE(suite))                                                                                   \
    R(try_stmt_2, KEL_G_OR(2), KEL_G_RULE(try_stmt_except_and_more), KEL_G_RULE(try_stmt_finally))           \
    R(try_stmt_except_and_more, KEL_G_AND_C(3), KEL_G_RULE(try_stmt_except_list), KEL_G_OPT(else_stmt),      \
        KEL_G_OPT(try_stmt_finally))                                                                         \
    R(try_stmt_except, KEL_G_AND(4), KEL_G_TOK(KW_EXCEPT), KEL_G_OPT(try_stmt_as_name),                      \
        KEL_G_TOK(DEL_COLON), KEL_G_RULE(suite))                                                             \
    R(try_stmt_as_name, KEL_G_AND_C(2), KEL_G_RULE(test), KEL_G_OPT(as_name))                                \
    R(try_stmt_except_list, KEL_G_LIST(2), KEL_G_RULE(try_stmt_except))                                      \
    R(try_stmt_finally, KEL_G_AND(3), KEL_G_TOK(KW_FINALLY), KEL_G_TOK(DEL_COLON), KEL_G_RULE(suite))        \
    R(else_stmt, KEL_G_AND_C(3), KEL_G_TOK(KW_ELSE), KEL_G_TOK(DEL_COLON), KEL_G_RULE(suite))                \
    R(with_stmt_list, KEL_G_LIST(1), KEL_G_RULE(with_item), KEL_G_TOK(DEL_COMMA))                            \
    R(with_item, KEL_G_AND_C(2), KEL_G_RULE(test), KEL_G_OPT(with_item_as))                                  \
    R(with_item_as, KEL_G_AND_C(2), KEL_G_TOK(KW_AS), KEL_G_RULE(expr))                                      \
    R(suite, KEL_G_OR(2), KEL_G_RULE(suite_block), KEL_G_RULE(simple_stmt))                                  \
    R(suite_block, KEL_G_AND_C(4), KEL_G_TOK(NEWLINE), KEL_G_TOK(INDENT), KEL_G_RULE(suite_block_stmts),     \
        KEL_G_TOK(DEDENT))                                                                                   \
    R(namedexpr_test_2, KEL_G_AND_C(2), KEL_G_TOK(OP_ASSIGN), KEL_G_RULE(test))                              \
    R(test, KEL_G_OR(2), KEL_G_RULE(lambdef), KEL_G_RULE(test_if_expr))                                      \
    R(test_if_else, KEL_G_AND(4), KEL_G_TOK(KW_IF), KEL_G_RULE(or_test), KEL_G_TOK(KW_ELSE),                 \
        KEL_G_RULE(test))                                                                                    \
    R(test_nocond, KEL_G_OR(2), KEL_G_RULE(lambdef_nocond), KEL_G_RULE(or_test))                             \
    R(not_test, KEL_G_OR(2), KEL_G_RULE(not_test_2), KEL_G_RULE(comparison))                                 \
    R(comp_op, KEL_G_OR(9), KEL_G_TOK(OP_LESS), KEL_G_TOK(OP_MORE), KEL_G_TOK(OP_DBL_EQUAL),                 \
        KEL_G_TOK(OP_LESS_EQUAL), KEL_G_TOK(OP_MORE_EQUAL), KEL_G_TOK(OP_NOT_EQUAL), KEL_G_TOK(KW_IN),       \
        KEL_G_RULE(comp_op_not_in), KEL_G_RULE(comp_op_is))                                                  \
    R(comp_op_not_in, KEL_G_AND(2), KEL_G_TOK(KW_NOT), KEL_G_TOK(KW_IN))                                     \
    R(comp_op_is, KEL_G_AND(2), KEL_G_TOK(KW_IS), KEL_G_OPT(comp_op_is_not))                                 \
    R(comp_op_is_not, KEL_G_AND(1), KEL_G_TOK(KW_NOT))                                                       \
    R(shift_op, KEL_G_OR(2), KEL_G_TOK(OP_DBL_LESS), KEL_G_TOK(OP_DBL_MORE))                                 \
    R(arith_op, KEL_G_OR(2), KEL_G_TOK(OP_PLUS), KEL_G_TOK(OP_MINUS))                                        \
    R(term_op, KEL_G_OR(5), KEL_G_TOK(OP_STAR), KEL_G_TOK(OP_AT), KEL_G_TOK(OP_SLASH),                       \
        KEL_G_TOK(OP_PERCENT), KEL_G_TOK(OP_DBL_SLASH))                                                      \
    R(factor, KEL_G_OR(2), KEL_G_RULE(factor_2), KEL_G_RULE(power))                                          \
    R(factor_op, KEL_G_OR(3), KEL_G_TOK(OP_PLUS), KEL_G_TOK(OP_MINUS), KEL_G_TOK(OP_TILDE))                  \
    R(atom_expr, KEL_G_OR(2), KEL_G_RULE(atom_expr_await), KEL_G_RULE(atom_expr_normal))                     \
    R(atom_expr_trailers, KEL_G_LIST(2), KEL_G_RULE(trailer))                                                \
    R(power_dbl_star, KEL_G_AND_C(2), KEL_G_TOK(OP_DBL_STAR), KEL_G_RULE(factor))                            \
    R(atom, KEL_G_OR(12), KEL_G_TOK(NAME), KEL_G_TOK(INTEGER), KEL_G_TOK(FLOAT_OR_IMAG), KEL_G_TOK(STRING),  \
        KEL_G_TOK(BYTES), KEL_G_TOK(ELLIPSIS), KEL_G_TOK(KW_NONE), KEL_G_TOK(KW_TRUE), KEL_G_TOK(KW_FALSE),  \
        KEL_G_RULE(atom_paren), KEL_G_RULE(atom_bracket), KEL_G_RULE(atom_brace))                            \
    R(atom_2b, KEL_G_OR(2), KEL_G_RULE(yield_expr), KEL_G_RULE(testlist_comp))                               \
    R(testlist_comp, KEL_G_AND_C(2), KEL_G_RULE(testlist_comp_2), KEL_G_OPT(testlist_comp_3))                \
    R(testlist_comp_2, KEL_G_OR(2), KEL_G_RULE(star_expr), KEL_G_RULE(namedexpr_test))                       \
    R(testlist_comp_3, KEL_G_OR(2), KEL_G_RULE(comp_for), KEL_G_RULE(testlist_comp_3b))                      \
    R(testlist_comp_3b, KEL_G_AND_C(2), KEL_G_TOK(DEL_COMMA), KEL_G_OPT(testlist_comp_3c))                   \
    R(testlist_comp_3c, KEL_G_LIST(3), KEL_G_RULE(testlist_comp_2), KEL_G_TOK(DEL_COMMA))                    \
    R(trailer, KEL_G_OR(3), KEL_G_RULE(trailer_paren), KEL_G_RULE(trailer_bracket),                          \
        KEL_G_RULE(trailer_period))                                                                          \
    R(subscript, KEL_G_OR(2), KEL_G_RULE(subscript_3), KEL_G_RULE(subscript_2))                              \
    R(subscript_3b, KEL_G_OR(2), KEL_G_RULE(subscript_3c), KEL_G_RULE(subscript_3d))                         \
    R(subscript_3c, KEL_G_AND(2), KEL_G_TOK(DEL_COLON), KEL_G_OPT(test))                                     \
    R(subscript_3d, KEL_G_AND_C(2), KEL_G_RULE(test), KEL_G_OPT(sliceop))                                    \
    R(sliceop, KEL_G_AND(2), KEL_G_TOK(DEL_COLON), KEL_G_OPT(test))                                          \
    R(exprlist, KEL_G_LIST(3), KEL_G_RULE(exprlist_2), KEL_G_TOK(DEL_COMMA))                                 \
    R(exprlist_2, KEL_G_OR(2), KEL_G_RULE(star_expr), KEL_G_RULE(expr))                                      \
    R(dictorsetmaker, KEL_G_AND_C(2), KEL_G_RULE(dictorsetmaker_item), KEL_G_OPT(dictorsetmaker_tail))       \
    R(dictorsetmaker_tail, KEL_G_OR(2), KEL_G_RULE(comp_for), KEL_G_RULE(dictorsetmaker_list))               \
    R(dictorsetmaker_list, KEL_G_AND(2), KEL_G_TOK(DEL_COMMA), KEL_G_OPT(dictorsetmaker_list2))              \
    R(dictorsetmaker_list2, KEL_G_LIST(3), KEL_G_RULE(dictorsetmaker_item), KEL_G_TOK(DEL_COMMA))            \
    R(classdef_2, KEL_G_AND_C(3), KEL_G_TOK(DEL_PAREN_OPEN), KEL_G_OPT(arglist), KEL_G_TOK(DEL_PAREN_CLOSE)) \
    R(arglist, KEL_G_LIST(3), KEL_G_RULE(arglist_2), KEL_G_TOK(DEL_COMMA))                                   \
    R(arglist_2, KEL_G_OR(3), KEL_G_RULE(arglist_star), KEL_G_RULE(arglist_dbl_star), KEL_G_RULE(argument))  \
    R(arglist_star, KEL_G_AND(2), KEL_G_TOK(OP_STAR), KEL_G_RULE(test))                                      \
    R(arglist_dbl_star, KEL_G_AND(2), KEL_G_TOK(OP_DBL_STAR), KEL_G_RULE(test))                              \
    R(argument, KEL_G_AND_C(2), KEL_G_RULE(test), KEL_G_OPT(argument_2))                                     \
    R(argument_2, KEL_G_OR(3), KEL_G_RULE(comp_for), KEL_G_RULE(generic_equal_test), KEL_G_RULE(argument_3)) \
    R(argument_3, KEL_G_AND(2), KEL_G_TOK(OP_ASSIGN), KEL_G_RULE(test))                                      \
    R(comp_iter, KEL_G_OR(2), KEL_G_RULE(comp_for), KEL_G_RULE(comp_if))                                     \
    R(comp_for, KEL_G_AND_B(5), KEL_G_TOK(KW_FOR), KEL_G_RULE(exprlist), KEL_G_TOK(KW_IN),                   \
        KEL_G_RULE(or_test), KEL_G_OPT(comp_iter))                                                           \
    R(comp_if, KEL_G_AND(3), KEL_G_TOK(KW_IF), KEL_G_RULE(test_nocond), KEL_G_OPT(comp_iter))                \
    R(yield_arg, KEL_G_OR(2), KEL_G_RULE(yield_arg_from), KEL_G_RULE(testlist))                              \
    R(yield_arg_from, KEL_G_AND(2), KEL_G_TOK(KW_FROM), KEL_G_RULE(test))

// Rule ids: KEL_PN_file_input = 0 ... KEL_PN_yield_arg_from = 175.
enum {
// Keeps the name and drops the action and arguments. That matters because the arguments mention
// rule ids, many of them later in the table, which are not yet declared while this enumeration is
// being built. The comma ends each enumerator, so entries need no separator of their own.
#define KEL_G_ENUM(name, act, ...) KEL_PN_##name,
    // Enumerators without a value count up from 0, so ids follow table order with no gaps and can
    // index tables expanded from the same macro. The name placed after the expansion gets the last
    // id plus one, 175 + 1 = 176, which is the number of rules.
    KEL_GRAMMAR(KEL_G_ENUM)
#undef KEL_G_ENUM
        KEL_PN_NUM_RULES,
};

// Pins three points of the numbering. A rule added before const_object would move it to 59, atom
// to 145 and the total to 177, stopping the build until the dependent code and these numbers are
// brought into line. Swapping two entries that both lie between the pinned ones changes their ids
// without tripping this, so reordering needs care of its own.
static_assert(KEL_PN_const_object == 58 && KEL_PN_atom == 144 && KEL_PN_NUM_RULES == 176);

// Rules below this id have a compiler routine; the others only appear inside
// their parents or vanish while parsing.
#define KEL_PN_MAX_COMPILED (KEL_PN_const_object)
