// Parse trees for tables of small sources, printed in a compact text form:
// simplification, constant folding, const(), constant tuples, syntax errors
// with their lines, and nesting thousands deep.

#include <string>
#include <vector>

#include "tests/unit/lexer/front_end_fixture.h"
#include "py/parse.h"

namespace {

using fetest::FrontEndTest;
using fetest::Raised;
using fetest::run_protected;

// Parses small sources and compares the resulting trees, or the exception and its line, with
// expected text. Each table row goes through check_table to ParseTest::parse, which runs the
// parser under run_protected, prints the tree with print_node and then clears it. rule_name turns
// a node's kind into its grammar name and is generated from the same grammar list as the rules.
// Sources nested too deeply to print go through outcome instead, because print_node recurses once
// per tree level.
const char *const rule_name[KEL_PN_NUM_RULES] = {
#define RULE_NAME(name, act, ...) #name,
    KEL_GRAMMAR(RULE_NAME)
#undef RULE_NAME
};

// Tree text: "-" null, 5 small int, x identifier, 'x' string leaf, #x token,
// rule(children...), const(repr) for a const_object.
void print_node(std::string &out, kel_parse_node_t pn) {
    // The null node is tested first and structs are what remains at the end, so a new kind of leaf
    // needs its own branch before the final else, or it would be read as a pointer to a struct.
    if (pn == KEL_PARSE_NODE_NULL) {
        out += "-";
    } else if (kel_parse_node_is_small_int(pn)) {
        out += std::to_string(kel_parse_node_leaf_small_int(pn));
    } else if (kel_parse_node_is_id(pn)) {
        out += qstr_str(kel_parse_node_leaf_arg(pn));
    } else if (kel_parse_node_is_string(pn)) {
        out += std::string("'") + qstr_str(kel_parse_node_leaf_arg(pn)) + "'";
    } else if (kel_parse_node_is_token(pn)) {
        out += std::string("#") + fetest::token_name[kel_parse_node_leaf_arg(pn)];
    } else {
        const kel_parse_node_struct_t *pns = kel_parse_node_struct(pn);
        unsigned kind = kel_parse_node_struct_kind(pns);
        // A const_object holds an object word in its first slot, not a parse node. It has to be
        // printed as an object and left here, since the loop below would misread that word as a
        // node.
        if (kind == KEL_PN_const_object) {
            out += "const(" + kel_test::print_as((kel_obj_t)pns->nodes[0], PRINT_REPR) + ")";
            return;
        }
        // The kind is used directly as an index, so the names must stay in the same order as the
        // KEL_PN_ numbers.
        out += rule_name[kind];
        out += "(";
        for (size_t i = 0; i < kel_parse_node_struct_num_nodes(pns); i++) {
            if (i > 0) {
                out += " ";
            }
            print_node(out, pns->nodes[i]);
        }
        out += ")";
    }
}

class ParseTest : public FrontEndTest {
  public:
    // The printed tree, or "Type@line" for an exception. For eval input only the
    // expression is printed (the root's first child).
    std::string parse(const std::string &src, kel_parse_input_kind_t kind = KEL_PARSE_FILE_INPUT) {
        kel_parse_tree_t tree = {};
        // The assignment happens only if kel_parse returns. After an exception tree is still
        // empty, so the early return below has nothing to clear.
        Raised r = run_protected([&] { tree = kel_parse(lexer(src), kind); });
        if (!r.type.empty()) {
            return r.type + "@" + std::to_string(r.line);
        }
        kel_parse_node_t root = tree.root;
        // The kind is checked before unwrapping, so a root that is not an eval_input struct is
        // printed as it stands.
        if (kind == KEL_PARSE_EVAL_INPUT && kel_parse_node_is_struct_kind(root, KEL_PN_eval_input)) {
            root = kel_parse_node_struct(root)->nodes[0];
        }
        std::string out;
        // Printing comes before the clear because the nodes belong to the tree and are gone
        // afterwards.
        print_node(out, root);
        kel_parse_tree_clear(&tree);
        return out;
    }

    // Only whether the parse succeeded or what it raised (for trees too deep to print).
    std::string outcome(const std::string &src, kel_parse_input_kind_t kind = KEL_PARSE_FILE_INPUT) {
        kel_parse_tree_t tree = {};
        Raised r = run_protected([&] { tree = kel_parse(lexer(src), kind); });
        if (!r.type.empty()) {
            return r.type;
        }
        kel_parse_tree_clear(&tree);
        return "ok";
    }
};

struct Case {
    const char *src;
    const char *expected;
};

// Every row gets its own lexer and tree, so rows do not depend on their order. The source is added
// to the failure message because the expected text alone rarely shows which row failed.
void check_table(ParseTest *t, kel_parse_input_kind_t kind, const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        EXPECT_EQ(t->parse(c.src, kind), c.expected) << "source: " << c.src;
    }
}

TEST_F(ParseTest, Expressions) {
    // Rules with a fixed shape keep a "-" for an omitted part, so that child positions stay
    // constant: "await x" prints a null second child and a lambda without its last part ends in
    // one. Operators in a comparison chain stay between their operands in source order.
    // Dictionaries and sets share the dictorsetmaker rule and differ only in their items. Power
    // binds tighter than the sign, hence factor_2 around power for -x ** 2.
    check_table(this, KEL_PARSE_EVAL_INPUT,
        {
            {"x", "x"},
            {"(x)", "x"},
            {"a < b == c", "comparison(a #< b #== c)"},
            {"a not in b is not c is d",
                "comparison(a comp_op_not_in() b comp_op_is(comp_op_is_not()) c comp_op_is(-) d)"},
            {"x if y else z", "test_if_expr(x test_if_else(y z))"},
            {"lambda x, *y: x", "lambdef(varargslist(x varargslist_star(y)) x -)"},
            {"f(a, *b, c=1, **d)",
                "atom_expr_normal(f trailer_paren(arglist(a arglist_star(b) argument(c 1) "
                "arglist_dbl_star(d))))"},
            {"a.b[c]", "atom_expr_normal(a atom_expr_trailers(trailer_period(b) trailer_bracket(c)))"},
            {"d[1:2]", "atom_expr_normal(d trailer_bracket(subscript_2(1 subscript_3(2))))"},
            {"d[1:2:3]",
                "atom_expr_normal(d trailer_bracket(subscript_2(1 subscript_3(subscript_3d(2 "
                "sliceop(3))))))"},
            {"d[::2]", "atom_expr_normal(d trailer_bracket(subscript_3(subscript_3c(2))))"},
            {"[x for x in y if x]", "atom_bracket(testlist_comp(x comp_for(x y comp_if(x -) -)))"},
            {"{1: 2, 3: 4}",
                "atom_brace(dictorsetmaker(dictorsetmaker_item(1 2) "
                "dictorsetmaker_list(dictorsetmaker_item(3 4))))"},
            {"{x, y}", "atom_brace(dictorsetmaker(x dictorsetmaker_list(y)))"},
            {"(x := 1)", "namedexpr_test(x 1)"},
            {"await x", "atom_expr_await(x -)"},
            {"... , None, True", "const((Ellipsis, None, True))"},
            {"not x", "not_test_2(x)"},
            {"-x ** 2", "factor_2(#- power(x 2))"},
            {"x.y.z", "atom_expr_normal(x atom_expr_trailers(trailer_period(y) trailer_period(z)))"},
        });
}

TEST_F(ParseTest, ParenthesesAndConstantTuples) {
    // Parentheses around a single expression leave no node, but a tuple does. When all its items
    // are constant the tuple becomes one const object, nested tuples included; a single name such
    // as y in (1, y) keeps the whole tuple as nodes. Lists stay nodes even with constant items.
    // The empty tuple alone is atom_paren(-), yet inside a constant tuple it is folded as an item.
    check_table(this, KEL_PARSE_EVAL_INPUT,
        {
            {"()", "atom_paren(-)"},
            {"(1,)", "const((1,))"},
            {"(1, 2)", "const((1, 2))"},
            {"(1, 'a', (), (2, 3))", "const((1, 'a', (), (2, 3)))"},
            {"(1, y)", "atom_paren(testlist_comp(1 y))"},
            {"(1, y, 3)", "atom_paren(testlist_comp(1 y 3))"},
            {"(x,)", "atom_paren(testlist_comp(x))"},
            {"[1, 2]", "atom_bracket(testlist_comp(1 2))"},
            {"[1, 2, 3]", "atom_bracket(testlist_comp(1 2 3))"},
            {"1, 2", "const((1, 2))"},
            {"d[1, 2]", "atom_expr_normal(d trailer_bracket(const((1, 2))))"},
            {"(x for x in y)", "atom_paren(testlist_comp(x comp_for(x y - -)))"},
        });
    // Tuples without parentheses fold in the same way on the right of an assignment and after
    // return.
    check_table(this, KEL_PARSE_FILE_INPUT,
        {
            {"x = 1, 2", "expr_stmt(x const((1, 2)))"},
            {"def f():\n  return 1, 'a'\n", "funcdef(f - - return_stmt(const((1, 'a'))) -)"},
        });
}

// Arithmetic folds only when the whole chain is constant: 1 + 2 + x keeps all its operands,
// although its first two could be added. Operations that would fail, such as 1 / 0, 1 << -1 and
// ~1.5, stay in the tree instead of raising during the parse. Division and remainder round towards
// minus infinity, so -7 // 2 is -4 and 7 % -3 is -2. Results outside the small integer range, such
// as 2 ** 62, become const objects.
TEST_F(ParseTest, ConstantFolding) {
    // For "or", false constants before the last operand are dropped and the first true one ends
    // the chain, so x or True or y loses y. "and" mirrors this: x and 0 and y stops at 0. A false
    // constant in last place has to stay, because x or False yields False when x is false. With
    // only one operand left the node vanishes, so 1 and x is just x.
    check_table(this, KEL_PARSE_EVAL_INPUT,
        {
            {"1 + 2 * 3", "7"},
            {"2 ** 62", "const(4611686018427387904)"},
            {"1 / 2", "const(0.5)"},
            {"7 // 2, 7 % -3, -7 // 2", "const((3, -2, -4))"},
            {"1 / 0", "term(1 #/ 0)"},
            {"1 << -1", "shift_expr(1 #<< -1)"},
            {"1 @ 2", "term(1 #@ 2)"},
            {"x + 1 + 2", "arith_expr(x #+ 1 #+ 2)"},
            {"1 + 2 + x", "arith_expr(1 #+ 2 #+ x)"},
            {"0x10 + 0o10 + 0b10 | 1", "27"},
            {"6 & 3 ^ 1", "3"},
            {"1 << 40", "const(1099511627776)"},
            {"-(3)", "-3"},
            {"~5", "-6"},
            {"+-+4", "-4"},
            {"~1.5", "factor_2(#~ const(1.5))"},
            {"-1.5 * 2", "const(-3.0)"},
            {"2 ** -1", "const(0.5)"},
            {"False or x", "x"},
            {"x or True or y", "or_test(x #True)"},
            {"x or False", "or_test(x #False)"},
            {"0 or '' or None", "#None"},
            {"x and 0 and y", "and_test(x 0)"},
            {"1 and x", "x"},
            {"not 0", "#True"},
            {"not 'a'", "#False"},
            {"not not x", "not_test_2(not_test_2(x))"},
            {"12345678901234567890", "const(12345678901234567890)"},
            {"-1073741824", "-1073741824"}, // negated heap literal: normal (small) form
            {"-1073741823 - 1", "-1073741824"},
            {"1073741824", "const(1073741824)"},
        });
}

TEST_F(ParseTest, Literals) {
    // Ten characters still make a string leaf and eleven make a const object, but length is not
    // the only test: 'NotImplementedError' has 19 and remains a leaf. Adjacent strings are joined
    // before that choice. An f-string turns into a call of format on '{}', so it needs no node
    // kind of its own.
    check_table(this, KEL_PARSE_EVAL_INPUT,
        {
            {"'abcdefghij'", "'abcdefghij'"},
            {"'abcdefghijk'", "const('abcdefghijk')"},
            {"'NotImplementedError'", "'NotImplementedError'"},
            {"b'x'", "const(b'x')"},
            {"1.5", "const(1.5)"},
            {"1e3", "const(1000.0)"},
            {"'a' 'b'", "'ab'"},
            {"f'{x}'",
                "atom_expr_normal('{}' atom_expr_trailers(trailer_period(format) "
                "trailer_paren(arglist(x))))"},
            {"None", "#None"},
            {"...", "#..."},
            {"__debug__", "#True"},
        });
}

TEST_F(ParseTest, Statements) {
    // A list rule with a single child is replaced by that child: one statement appears without a
    // file_input wrapper, two appear under file_input_2, and a body gets suite_block_stmts only
    // from two statements on. Fixed-shape rules still keep their gaps, as in the try statement,
    // where "-" marks the absent else between the except and finally parts. Code that walks these
    // trees has to accept both the wrapped and the bare form.
    check_table(this, KEL_PARSE_FILE_INPUT,
        {
            {"", "file_input(-)"},
            {"\n\n", "#NEWLINE"},
            {"x = 1\n", "expr_stmt(x 1)"},
            {"x = y = z", "expr_stmt(x expr_stmt_assign_list(y z))"},
            {"x = 1\ny = 2\n", "file_input_2(expr_stmt(x 1) expr_stmt(y 2))"},
            {"x = 1; y = 2", "simple_stmt_2(expr_stmt(x 1) expr_stmt(y 2))"},
            {"x += 1", "expr_stmt(x expr_stmt_augassign(#+= 1))"},
            {"x: int = 5", "expr_stmt(x annassign(int 5))"},
            {"a, *b = c", "expr_stmt(testlist_star_expr(a star_expr(b)) c)"},
            {"if x:\n  pass\nelif y:\n  pass\nelse:\n  pass\n",
                "if_stmt(x pass_stmt() if_stmt_elif(y pass_stmt()) pass_stmt())"},
            {"import a.b as c, d", "import_name(dotted_as_names(dotted_as_name(dotted_name(a b) c) d))"},
            {"from . import x", "import_from(#. import_as_name(x -))"},
            {"from .. import (x, y as z)",
                "import_from(one_or_more_period_or_ellipsis(#. #.) import_as_names(import_as_name(x -) "
                "import_as_name(y z)))"},
            {"from a import *", "import_from(a #*)"},
            {"@dec\ndef f(): pass\n", "decorated(decorator(dec -) funcdef(f - - pass_stmt() -))"},
            {"class A(B): pass", "classdef(A B pass_stmt() -)"},
            {"def f(a, b=1, *c, d, **e) -> int: pass",
                "funcdef(f typedargslist(a typedargslist_name(b - 1) typedargslist_star(tfpdef(c -)) d "
                "typedargslist_dbl_star(e -)) int pass_stmt() -)"},
            {"try:\n pass\nexcept E as e:\n pass\nfinally:\n pass\n",
                "try_stmt(pass_stmt() try_stmt_except_and_more(try_stmt_except(try_stmt_as_name(E e) "
                "pass_stmt()) - "
                "try_stmt_finally(pass_stmt())))"},
            {"with a as b, c: pass", "with_stmt(with_stmt_list(with_item(a b) c) pass_stmt())"},
            {"for x in y: pass\nelse: pass", "for_stmt(x y pass_stmt() pass_stmt())"},
            {"while 1: break", "while_stmt(1 break_stmt() -)"},
            {"del x, y", "del_stmt(exprlist(x y))"},
            {"global a, b", "global_stmt(name_list(a b))"},
            {"assert x, 'msg'", "assert_stmt(x 'msg')"},
            {"raise E from c", "raise_stmt(raise_stmt_arg(E c))"},
            {"async def f():\n  await x\n", "async_stmt(funcdef(f - - expr_stmt(atom_expr_await(x -) -) -))"},
            {"def g():\n  x = yield\n  yield from y\n",
                "funcdef(g - - suite_block_stmts(expr_stmt(x yield_expr(-)) "
                "yield_stmt(yield_expr(yield_arg_from(y)))) -)"},
        });
}

TEST_F(ParseTest, LoneConstantsAndDocstrings) {
    // In file input a statement that is only a constant has no effect, so it turns into
    // pass_stmt(), at module level and inside functions alike. The position is kept, so the
    // statements after it do not move.
    check_table(this, KEL_PARSE_FILE_INPUT,
        {
            {"'''doc'''\nx\n", "file_input_2(pass_stmt() expr_stmt(x -))"},
            {"42\n", "pass_stmt()"},
            {"def f():\n  'doc'\n  return\n",
                "funcdef(f - - suite_block_stmts(pass_stmt() return_stmt(-)) -)"},
            {"(1, 2)\n", "pass_stmt()"},
        });
    // Single input keeps the lone constant as an expr_stmt, so its value is still available to
    // whoever compiles the tree.
    check_table(this, KEL_PARSE_SINGLE_INPUT,
        {
            {"\n", "#NEWLINE"},
            {"   \n", "#NEWLINE"},
            {"42\n", "expr_stmt(42 -)"},
            {"'doc'\n", "expr_stmt('doc' -)"},
            {"x = 1; y = 2\n", "simple_stmt_2(expr_stmt(x 1) expr_stmt(y 2))"},
            {"if x:\n  y\n\n", "if_stmt(x expr_stmt(y -) - -)"},
        });
}

TEST_F(ParseTest, ConstDefinitions) {
    // A leading underscore makes the definition itself disappear into pass_stmt(), while a name
    // without one keeps its assignment with the bare value. Either way later uses are replaced
    // before folding, so _A + B becomes 5 + 5 and then 10. The second definition of B shows the
    // replacement on the left side too: B is already 5 there, so it is no longer a definition and
    // const(6) stays an ordinary call. const(1) + 1 is not a definition either, because const must
    // be the entire right side.
    check_table(this, KEL_PARSE_FILE_INPUT,
        {
            {"_A = const(5)\nB = const(5)\nx = _A + B\n",
                "file_input_2(pass_stmt() expr_stmt(B 5) expr_stmt(x 10))"},
            {"A = const(2 ** 3)\ny = A * 2\n", "file_input_2(expr_stmt(A 8) expr_stmt(y 16))"},
            {"C = const('abc')\ny = C\n", "file_input_2(expr_stmt(C 'abc') expr_stmt(y const('abc')))"},
            {"B = const(5)\nB = const(6)\n",
                "file_input_2(expr_stmt(B 5) expr_stmt(5 atom_expr_normal(const trailer_paren(6))))"},
            // Only uses as an atom are replaced; attributes and parameters keep the name.
            {"_X = const(1)\ndef f(_X): return o._X\n",
                "file_input_2(pass_stmt() funcdef(f _X - return_stmt(atom_expr_normal(o trailer_period(_X))) "
                "-))"},
            {"x = const(1) + 1\n", "expr_stmt(x arith_expr(atom_expr_normal(const trailer_paren(1)) #+ 1))"},
            {"\n\nK = const(x)\n", "SyntaxError@3"},
            {"K = const()\n", "SyntaxError@1"},
        });
    // Constants of one parse are not seen by another.
    EXPECT_EQ(parse("_Q = const(3)\n"), "pass_stmt()");
    EXPECT_EQ(parse("y = _Q\n"), "expr_stmt(y _Q)");
}

TEST_F(ParseTest, SyntaxErrorsNameTheLine) {
    check_table(this, KEL_PARSE_FILE_INPUT,
        {
            {"  x = 1\n", "IndentationError@1"},
            {"x = 1\n  y = 2\n", "IndentationError@2"},
            {"if a:\n    b\n  c\n", "IndentationError@2"},
            {"for x in y:\n  pass\n else:\n  pass\n", "IndentationError@2"},
            {"if x:\ny\n", "SyntaxError@2"},
            {"x = (1,\n 2\n", "SyntaxError@3"},
            {"x = = 1", "SyntaxError@1"},
            {"def f(:\n  pass", "SyntaxError@1"},
            {"x = 1\ny = $\n", "SyntaxError@2"},
            {"'abc\n", "SyntaxError@1"},
            {"x = 1 +\n", "SyntaxError@1"},
            {"print 'x'\n", "SyntaxError@1"},
            {"x = 0777\n", "SyntaxError@1"},
            {"\nx = 1if 2 else 3\n", "SyntaxError@2"},
            {"x = 1.5e\n", "SyntaxError@1"},
            {"x = 1\n\n\n)\n", "SyntaxError@4"},
            {"class:\n", "SyntaxError@1"},
            {"import a.\n", "SyntaxError@1"},
            {"f(a for)\n", "SyntaxError@1"},
            {"x = '\\N{DASH}'\n", "NotImplementedError@-1"},
        });
    EXPECT_EQ(parse("1 2", KEL_PARSE_EVAL_INPUT), "SyntaxError@1");
    // A line continuation at the very end leaves eval input without its NEWLINE.
    EXPECT_EQ(parse("x\\", KEL_PARSE_EVAL_INPUT), "SyntaxError@2");
    // The continuation joins the two lines into one expression, so the line break inside it does
    // not end the eval input.
    EXPECT_EQ(parse("x + \\\n1\n", KEL_PARSE_EVAL_INPUT), "arith_expr(x #+ 1)");
    // Single input takes one statement line, so the second line is the error. Empty text is an
    // error here as well, although file input accepts it.
    EXPECT_EQ(parse("x = 1\ny = 2\n", KEL_PARSE_SINGLE_INPUT), "SyntaxError@2");
    EXPECT_EQ(parse("", KEL_PARSE_SINGLE_INPUT), "SyntaxError@1");
}

TEST_F(ParseTest, ErrorMessageKinds) {
    Raised r = run_protected([&] { kel_parse(lexer("  x\n"), KEL_PARSE_FILE_INPUT); });
    EXPECT_EQ(r.type, "IndentationError");
    EXPECT_EQ(r.message, "unexpected indent");
    // The integer parser alone raises ValueError for "0x". Reached through the source parser, the
    // same mistake must come out as a SyntaxError that keeps the number parser's message.
    r = run_protected([&] { kel_parse(lexer("x = 0x\n"), KEL_PARSE_FILE_INPUT); });
    EXPECT_EQ(r.type, "SyntaxError");
    EXPECT_EQ(r.message, "invalid syntax for integer with base 16");
}

TEST_F(ParseTest, NodeHelpers) {
    kel_parse_tree_t tree = {};
    Raised r = run_protected([&] { tree = kel_parse(lexer("del a, b\ndel c\n"), KEL_PARSE_FILE_INPUT); });
    // Fatal on purpose: the lines below follow pointers from tree.root, which is not set if the
    // parse raised.
    ASSERT_EQ(r.type, "");
    kel_parse_node_struct_t *stmts = kel_parse_node_struct(tree.root);
    kel_parse_node_t *items;
    // The first del statement holds an exprlist of two names, while the second holds the name c
    // directly, because a list of one collapses. Local copies are needed since the helper takes
    // the address of a node.
    kel_parse_node_t first = kel_parse_node_struct(stmts->nodes[0])->nodes[0];
    kel_parse_node_t second = kel_parse_node_struct(stmts->nodes[1])->nodes[0];
    // Gives callers one view of both forms. For a node of the list kind, items refers to its
    // children and the count is theirs; any other node counts as a list of one, and a null node as
    // an empty list.
    EXPECT_EQ(kel_parse_node_extract_list(&first, KEL_PN_exprlist, &items), 2u);
    EXPECT_TRUE(kel_parse_node_is_id(items[1]));
    EXPECT_EQ(kel_parse_node_extract_list(&second, KEL_PN_exprlist, &items), 1u);
    EXPECT_EQ(items[0], second);
    kel_parse_node_t null_node = KEL_PARSE_NODE_NULL;
    EXPECT_EQ(kel_parse_node_extract_list(&null_node, KEL_PN_exprlist, &items), 0u);
    kel_parse_tree_clear(&tree);
    EXPECT_EQ(tree.chunk, nullptr);

    // Zero and None are constantly false; -2 and the ellipsis are constantly true. An identifier
    // is neither, as its value is unknown while parsing, so a false answer from one helper does
    // not imply a true one from the other.
    EXPECT_TRUE(kel_parse_node_is_const_false(kel_parse_node_new_small_int(0)));
    EXPECT_TRUE(kel_parse_node_is_const_true(kel_parse_node_new_small_int(-2)));
    EXPECT_TRUE(
        kel_parse_node_is_const_false(kel_parse_node_new_leaf(KEL_PARSE_NODE_TOKEN, KEL_TOKEN_KW_NONE)));
    EXPECT_TRUE(
        kel_parse_node_is_const_true(kel_parse_node_new_leaf(KEL_PARSE_NODE_TOKEN, KEL_TOKEN_ELLIPSIS)));
    EXPECT_FALSE(kel_parse_node_is_const_true(kel_parse_node_new_leaf(KEL_PARSE_NODE_ID, KEL_QSTR_const)));
    EXPECT_FALSE(kel_parse_node_is_const_false(kel_parse_node_new_leaf(KEL_PARSE_NODE_ID, KEL_QSTR_const)));
}

std::string repeat(const std::string &s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; i++) {
        out += s;
    }
    return out;
}

TEST_F(ParseTest, DeepNestingNeverOverflowsTheMachineStack) {
    EXPECT_EQ(parse(repeat("(", 200) + "1" + repeat(")", 200), KEL_PARSE_EVAL_INPUT), "1");
    // An odd number of signs leaves the value negative, so 301 of them fold to -1.
    EXPECT_EQ(parse(repeat("-", 301) + "1", KEL_PARSE_EVAL_INPUT), "-1");

    std::string ifs;
    for (size_t i = 0; i < 5000; i++) {
        // Each header is indented one space more than the one before, so every line opens a new
        // block. With 5000 levels the indentation alone comes to about 12.5 million characters.
        ifs += std::string(i, ' ') + "if x:\n";
    }
    ifs += std::string(5000, ' ') + "pass\n";
    for (const std::string &src : {
             repeat("(", 10000) + "1" + repeat(")", 10000),
             repeat("[", 10000) + repeat("]", 10000),
             repeat("not ", 10000) + "x",
             repeat("-", 20000) + "x",
             repeat("x.", 20000) + "x",
             ifs,
         }) {
        std::string o = outcome(src);
        // Running out of memory is an acceptable answer to such depth, but a syntax error for
        // valid source is not. The message shows only the first 20 characters, as the sources are
        // huge.
        EXPECT_TRUE(o == "ok" || o == "MemoryError") << o << " for " << src.substr(0, 20);
    }
    // Long flat chains are fine: folded to one leaf, or one wide node.
    EXPECT_EQ(parse(repeat("1 + ", 20000) + "1", KEL_PARSE_EVAL_INPUT), "20001");
    // Names cannot be folded, so all 20001 operands and the operators between them become children
    // of one node. The tree is wide but shallow.
    EXPECT_EQ(outcome("y = " + repeat("x + ", 20000) + "x"), "ok");
}

} // namespace
