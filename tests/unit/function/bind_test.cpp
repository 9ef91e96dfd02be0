// Binding call arguments into a frame: positional, default, star, keyword,
// keyword-only and double-star parameters, every mismatch error, and
// parameters captured by inner functions becoming cells.
#include "tests/unit/function/function_fixture.h"

namespace funtest {
namespace {

// One call against one function definition. The lists hold ints that the fixture turns into
// objects. Copying a case copies only the views of its lists, so their elements must live as long
// as the static table that owns them.
struct BindCase {
    const char *def;
    std::initializer_list<int> defaults;
    std::initializer_list<Kw> kw_defaults;
    std::initializer_list<int> pos;
    std::initializer_list<Kw> kws;
    const char *expected; // the parameter locals, or "TypeError: <message part>"
};

// The defaults written in the source text are not what gets bound: the test passes them
// separately, so both have to agree. Positional defaults belong to the last parameters, so {1} for
// f(a, b, c=1) is the value of c. In the expected text "*" marks the tuple of extra positional
// arguments and "**" the dict of extra keywords.
const BindCase kBindCases[] = {
    // Everything at once: a=1, b=2, c=3, d=4, args=(), kw={'e': 5}.
    {"def f(a, b=2, *args, c, d=4, **kw): pass", {2}, {{"d", 4}}, {1}, {{"c", 3}, {"e", 5}},
        "a=1 b=2 c=3 d=4 *() **{e:5}"},
    {"def f(a, b): pass", {}, {}, {1, 2}, {}, "a=1 b=2"},
    {"def f(a, b=7, c=8): pass", {7, 8}, {}, {1}, {}, "a=1 b=7 c=8"},
    {"def f(a, b=7, c=8): pass", {7, 8}, {}, {1}, {{"c", 9}}, "a=1 b=7 c=9"},
    {"def f(a, b=7, c=8): pass", {7, 8}, {}, {}, {{"a", 1}}, "a=1 b=7 c=8"},
    {"def f(a, *args): pass", {}, {}, {1, 2, 3}, {}, "a=1 *(2, 3)"},
    {"def f(*args): pass", {}, {}, {}, {}, "*()"},
    {"def f(a, **kw): pass", {}, {}, {}, {{"a", 1}, {"b", 2}}, "a=1 **{b:2}"},
    {"def f(**kw): pass", {}, {}, {}, {}, "**{}"},
    {"def f(x, *, y=3): pass", {}, {{"y", 3}}, {1}, {}, "x=1 y=3"},
    {"def f(x, *, y): pass", {}, {}, {1}, {{"y", 2}}, "x=1 y=2"},
    {"def f(*args, **kw): pass", {}, {}, {1}, {{"k", 2}}, "*(1,) **{k:2}"},
    // Counts.
    {"def f(a, b): pass", {}, {}, {1, 2, 3}, {}, "TypeError: takes 2 positional arguments but 3 were given"},
    {"def f(a, b): pass", {}, {}, {1}, {}, "TypeError: takes 2 positional arguments but 1 were given"},
    {"def f(a, b=5): pass", {5}, {}, {}, {}, "TypeError: takes 1 positional arguments but 0 were given"},
    {"def f(): pass", {}, {}, {1}, {}, "TypeError: takes 0 positional arguments but 1 were given"},
    // Keywords.
    {"def f(a, b): pass", {}, {}, {1}, {{"a", 2}}, "TypeError: multiple values for argument 'a'"},
    {"def f(**kw): pass", {}, {}, {}, {{"k", 1}, {"k", 2}}, "TypeError: multiple values for argument 'k'"},
    {"def f(a): pass", {}, {}, {1}, {{"z", 2}}, "TypeError: unexpected keyword argument 'z'"},
    {"def f(a, b=5): pass", {5}, {}, {}, {{"b", 1}},
        "TypeError: missing required positional argument at position 0"},
    {"def f(a, b, c=1): pass", {1}, {}, {1}, {{"c", 2}},
        "TypeError: missing required positional argument at position 1"},
    {"def f(*, k): pass", {}, {}, {}, {}, "TypeError: missing keyword-only argument"},
    {"def f(*, k, j=1): pass", {}, {{"j", 1}}, {}, {{"j", 2}},
        "TypeError: missing required keyword argument 'k'"},
    {"def f(*, k): pass", {}, {}, {}, {{"j", 2}}, "TypeError: unexpected keyword argument 'j'"},
};

class BindTest : public FunTest, public ::testing::WithParamInterface<BindCase> {};

TEST_P(BindTest, BindsOrRaises) {
    const BindCase &c = GetParam();
    const kel_raw_code_t *rc = compile_first_def(c.def);
    ASSERT_NE(rc, nullptr);
    kel_obj_t fun = make_fun(rc, c.defaults, c.kw_defaults);
    kel_bytecode_prelude_t pre;
    // Decoded only to learn where the code after the prelude begins, for the check of ip below.
    kel_bytecode_prelude_decode(KEL_OBJ_TO_PTR<kel_obj_fun_bc_t>(fun)->bytecode, &pre);
    kel_obj_t raised;
    kel_code_state_t *cs = bind(fun, c.pos, c.kws, &raised);
    std::string expected = c.expected;
    if (expected.rfind("TypeError: ", 0) == 0) {
        ASSERT_NE(raised, KEL_OBJ_NULL) << "bound without error";
        EXPECT_EQ(kel_test::exc_type_name(raised), "TypeError");
        // Skips the 11 characters of "TypeError: " and looks for the rest anywhere in the message.
        EXPECT_NE(kel_test::exc_text(raised).find(expected.substr(11)), std::string::npos)
            << kel_test::exc_text(raised);
        // After an error there is no bound frame, so the checks on cs below must not run.
        return;
    }
    ASSERT_EQ(raised, KEL_OBJ_NULL) << kel_test::exc_text(raised);
    EXPECT_EQ(params(cs), expected);
    // A bound frame must be ready to run: ip at the first instruction, sp one slot below state[0]
    // because the value stack is still empty, and no exception handler active.
    EXPECT_EQ(cs->ip, pre.bytecode);
    EXPECT_EQ(cs->sp, &cs->state[0] - 1);
    EXPECT_EQ(cs->exc_sp_idx, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, BindTest, ::testing::ValuesIn(kBindCases));

TEST_F(FunTest, CapturedParameterAndLocalBecomeCells) {
    // a is a parameter captured by g: a cell holding the argument. x is a
    // plain local captured by g: a cell that is still unbound.
    const kel_raw_code_t *rc =
        compile_first_def("def f(a, b):\n  x = 1\n  def g():\n    return a + x\n  return g\n");
    ASSERT_NE(rc, nullptr);
    kel_obj_t fun = make_fun(rc, {}, {});
    kel_obj_t raised;
    kel_code_state_t *cs = bind(fun, {5, 6}, {}, &raised);
    ASSERT_EQ(raised, KEL_OBJ_NULL) << kel_test::exc_text(raised);
    // Only a is captured by g, so only a is wrapped; b stays a plain value in its slot.
    EXPECT_EQ(params(cs), "a=cell(5) b=6");
    kel_bytecode_prelude_t pre;
    kel_bytecode_prelude_decode(cs->fun_bc->bytecode, &pre);
    // The two cells are a and x. Entry 1 must be x, since its cell is still empty while the one
    // for a already holds 5.
    ASSERT_EQ(pre.n_cell, 2u);
    EXPECT_EQ(describe(local(cs, pre.cells[1])), "cell(-)");
}

// Binding must clear the slots it does not fill, since a stale value there would look like a local
// that has been assigned.
TEST_F(FunTest, StateBeyondTheParametersIsCleared) {
    const kel_raw_code_t *rc = compile_first_def("def f(a):\n  x = y = z = 1\n  return (x, y, z)\n");
    ASSERT_NE(rc, nullptr);
    kel_obj_t fun = make_fun(rc, {}, {});
    kel_obj_t raised;
    kel_code_state_t *cs = bind(fun, {1}, {}, &raised);
    ASSERT_EQ(raised, KEL_OBJ_NULL);
    // Stops before the last slot, which holds the one parameter a and is therefore not null.
    // Writing i + 1 on the left also avoids the wrap that n_state - 1 would give for a count of
    // zero.
    for (size_t i = 0; i + 1 < cs->n_state; ++i) {
        EXPECT_EQ(cs->state[i], KEL_OBJ_NULL) << "slot " << i;
    }
}

} // namespace
} // namespace funtest
