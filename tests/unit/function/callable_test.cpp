// Function, closure, bound-method and built-in function objects: printing,
// attributes, how closures and bound methods pass their extra arguments on,
// bound-method hashing and equality, and the native argument-count check.
#include <regex>

#include "py/objgenerator.h"

#include "tests/unit/function/function_fixture.h"

namespace funtest {
namespace {

// A native function that records how it was called.
struct CallRecord {
    // Longer text is cut to 255 characters by snprintf, which leaves room for the terminating
    // zero.
    char text[256];
};
// Shared by the tests that call record_call, and each call overwrites it, so it has to be read
// right after the call under test.
CallRecord g_last_call;

// Writes the positional count, the positional values and then the keywords as key=value, for
// example "2: 42 1 k=2". Tests compare this text to see the order in which arguments arrived.
kel_obj_t record_call(size_t n_args, const kel_obj_t *args, kel_map_t *kw) {
    std::string out = std::to_string(n_args) + ":";
    for (size_t i = 0; i < n_args; ++i) {
        out += " " + kel_test::print_as(args[i]);
    }
    // Walks the first "used" entries of the table, which is right only for a map without gaps, as
    // one laid over an argument array is.
    for (size_t i = 0; i < kw->used; ++i) {
        out += " " + kel_test::print_as(kw->table[i].key, PRINT_STR) + "=" +
            kel_test::print_as(kw->table[i].value);
    }
    snprintf(g_last_call.text, sizeof(g_last_call.text), "%s", out.c_str());
    return kel_const_none;
}
// The minimum of 0 positional arguments lets the closure case without any arguments through.
KEL_DEFINE_CONST_FUN_OBJ_KW(record_call_obj, 0, record_call);

// Returns its argument count, so a test can tell that an accepted call arrived with the right
// number.
kel_obj_t one_to_three(size_t n_args, const kel_obj_t *args) {
    return KEL_OBJ_NEW_SMALL_INT((kel_int_t)n_args);
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(one_to_three_obj, 1, 3, one_to_three);

kel_obj_t int_obj(int i) {
    return KEL_OBJ_NEW_SMALL_INT(i);
}

TEST_F(FunTest, FunctionPrintsAndHasNameAndGlobals) {
    const kel_raw_code_t *rc = compile_first_def("def spam(a): return a\n");
    ASSERT_NE(rc, nullptr);
    kel_obj_t fun = make_fun(rc, {}, {});
    // The address differs from run to run, so a pattern is matched instead of fixed text.
    EXPECT_TRUE(std::regex_match(kel_test::print_as(fun), std::regex("<function spam at 0x[0-9a-f]+>")))
        << kel_test::print_as(fun);
    EXPECT_EQ(kel_obj_fun_get_name(fun), qstr_from_str("spam"));
    kel_obj_t dest[2];
    kel_load_method_maybe(fun, KEL_QSTR___name__, dest);
    EXPECT_EQ(kel_test::print_as(dest[0], PRINT_STR), "spam");
    kel_load_method_maybe(fun, KEL_QSTR___globals__, dest);
    // Compares identity, not contents: the function must refer to the very dict that is current in
    // this thread.
    EXPECT_EQ(dest[0], KEL_OBJ_FROM_PTR(KEL_STATE_THREAD(dict_globals)));
}

// The same make_fun call must give three different types, so the choice has to come from the
// compiled code: a yield gives a generator wrapper, async def a coroutine wrapper, and neither
// gives a plain function.
TEST_F(FunTest, GeneratorAndAsyncFunctionsGetTheirTypes) {
    const kel_raw_code_t *gen_rc = compile_first_def("def g():\n  yield 1\n");
    ASSERT_NE(gen_rc, nullptr);
    EXPECT_EQ(kel_obj_get_type(make_fun(gen_rc, {}, {})), &kel_type_gen_wrap);
    const kel_raw_code_t *coro_rc = compile_first_def("async def c():\n  pass\n");
    ASSERT_NE(coro_rc, nullptr);
    EXPECT_EQ(kel_obj_get_type(make_fun(coro_rc, {}, {})), &kel_type_coro_wrap);
    const kel_raw_code_t *plain_rc = compile_first_def("def p():\n  pass\n");
    EXPECT_EQ(kel_obj_get_type(make_fun(plain_rc, {}, {})), &kel_type_fun_bc);
}

// Cells go before the positional arguments, keywords follow, both when the
// combined array fits the 5-word stack buffer and when it does not.
struct ClosureCase {
    int n_closed;
    int n_pos;
    int n_kw;
    const char *expected;
};

// A keyword takes two words. The row {1, 2, 1} needs 1 + 2 + 2 = 5 and just fits the stack buffer,
// while {2, 2, 1} needs 6 and is the first to go past it. The last row needs 3 + 4 + 4 = 11.
const ClosureCase kClosureCases[] = {
    {0, 0, 0, "0:"},
    {2, 3, 0, "5: 100 101 1 2 3"},
    {1, 2, 1, "3: 100 1 2 k0=10"},
    {2, 2, 1, "4: 100 101 1 2 k0=10"},
    {3, 4, 2, "7: 100 101 102 1 2 3 4 k0=10 k1=11"},
};

class ClosureTest : public FunTest, public ::testing::WithParamInterface<ClosureCase> {};

TEST_P(ClosureTest, PrependsCells) {
    const ClosureCase &c = GetParam();
    // Plain ints stand in for cells, since the closure only passes them on and record_call prints
    // them. Values from 100 up cannot be confused with the arguments.
    kel_obj_t cells[3] = {int_obj(100), int_obj(101), int_obj(102)};
    kel_obj_t closure = kel_obj_new_closure(KEL_OBJ_FROM_PTR(&record_call_obj), c.n_closed, cells);
    std::vector<kel_obj_t> args;
    for (int i = 0; i < c.n_pos; ++i) {
        args.push_back(int_obj(i + 1));
    }
    for (int i = 0; i < c.n_kw; ++i) {
        args.push_back(KEL_OBJ_NEW_QSTR(qstr_from_str(("k" + std::to_string(i)).c_str())));
        args.push_back(int_obj(10 + i));
    }
    // The keyword count is the number of pairs, not of array entries, so one keyword adds two
    // entries to args but counts as 1.
    kel_obj_t exc =
        kel_test::catch_raise([&] { kel_call_function_n_kw(closure, c.n_pos, c.n_kw, args.data()); });
    ASSERT_EQ(exc, KEL_OBJ_NULL) << kel_test::exc_text(exc);
    EXPECT_STREQ(g_last_call.text, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosureTest, ::testing::ValuesIn(kClosureCases));

TEST_F(FunTest, ClosureFromProtoFunTakesDefaultsThenCells) {
    const kel_raw_code_t *rc = compile_first_def("def f(a, b=3):\n  pass\n");
    ASSERT_NE(rc, nullptr);
    kel_obj_t dflt = int_obj(3);
    // The order is fixed: the tuple of positional defaults, the keyword defaults or null when
    // there are none, then the cells.
    kel_obj_t items[3] = {kel_obj_new_tuple(1, &dflt), KEL_OBJ_NULL, kel_obj_new_cell(int_obj(7))};
    // The low part of the count is the number of cells, 1, as n_closed confirms below. The 0x100
    // bit goes with the two default entries that stand ahead of the cell.
    kel_obj_t c = kel_make_closure_from_proto_fun(rc, context_, 0x100 | 1, items);
    ASSERT_TRUE(kel_obj_is_type(c, &kel_type_closure));
    kel_obj_closure_t *cl = KEL_OBJ_TO_PTR<kel_obj_closure_t>(c);
    ASSERT_EQ(cl->n_closed, 1u);
    EXPECT_EQ(cl->closed[0], items[2]);
    EXPECT_EQ(KEL_OBJ_TO_PTR<kel_obj_fun_bc_t>(cl->fun)->extra_args[0], int_obj(3));
    // A closure has no name of its own, so the lookup has to reach the function it wraps.
    EXPECT_EQ(kel_obj_fun_get_name(c), qstr_from_str("f"));
}

TEST_F(FunTest, BoundMethodPassesSelfFirst) {
    kel_obj_t bm = kel_obj_new_bound_meth(KEL_OBJ_FROM_PTR(&record_call_obj), int_obj(42));
    kel_obj_t args[3] = {int_obj(1), KEL_OBJ_NEW_QSTR(qstr_from_str("k")), int_obj(2)};
    // The level is compared with this starting value and not with zero, so the check covers just
    // what the bound call itself takes and gives back.
    size_t before = kel_pystack_usage();
    kel_obj_t exc = kel_test::catch_raise([&] { kel_call_function_n_kw(bm, 1, 1, args); });
    ASSERT_EQ(exc, KEL_OBJ_NULL) << kel_test::exc_text(exc);
    EXPECT_STREQ(g_last_call.text, "2: 42 1 k=2");
    EXPECT_EQ(kel_pystack_usage(), before) << "argument array released";
}

// a1 and a2 are separate objects with the same method and self, so they must be equal and have
// equal hashes, or they could not stand for the same dict key. A different self, or the bare
// method, must compare unequal.
TEST_F(FunTest, BoundMethodHashEqualityAndAttributes) {
    kel_obj_t meth = KEL_OBJ_FROM_PTR(&one_to_three_obj);
    kel_obj_t a1 = kel_obj_new_bound_meth(meth, int_obj(1));
    kel_obj_t a2 = kel_obj_new_bound_meth(meth, int_obj(1));
    kel_obj_t b = kel_obj_new_bound_meth(meth, int_obj(2));
    EXPECT_TRUE(kel_obj_equal(a1, a2));
    EXPECT_FALSE(kel_obj_equal(a1, b));
    EXPECT_FALSE(kel_obj_equal(a1, meth));
    EXPECT_EQ(kel_unary_op(KEL_UNARY_OP_HASH, a1), kel_unary_op(KEL_UNARY_OP_HASH, a2));
    // Pins the formula: the object words of method and self combined by exclusive or.
    EXPECT_EQ(kel_unary_op(KEL_UNARY_OP_HASH, a1), KEL_OBJ_NEW_SMALL_INT((kel_int_t)(meth ^ int_obj(1))));

    // Attribute loads go to the method: a bound bytecode function has its name.
    const kel_raw_code_t *rc = compile_first_def("def spam(self): pass\n");
    ASSERT_NE(rc, nullptr);
    kel_obj_t bound_fun = kel_obj_new_bound_meth(make_fun(rc, {}, {}), int_obj(1));
    kel_obj_t dest[2];
    kel_load_method_maybe(bound_fun, KEL_QSTR___name__, dest);
    EXPECT_EQ(kel_test::print_as(dest[0], PRINT_STR), "spam");
}

// Runs the same binding from compiled code. r1 is 1 * 10 + 2 = 12 with a read through a cell, r2
// fills b and d from defaults and leaves args empty, and r3 is 10 - 1 = 9 although the keywords
// come in reverse order.
TEST_F(FunTest, CompiledCallsBindAndCloseOver) {
    kel_obj_t exc =
        run("def f(a):\n  def g(b):\n    return a * 10 + b\n  return g\n"
            "r1 = f(1)(2)\n"
            "def h(a, b=2, *args, c, d=4, **kw):\n  return (a, b, args, c, d, kw['e'])\n"
            "r2 = h(1, c=3, e=5)\n"
            "def k(x, y=5):\n  return x - y\n"
            "r3 = k(y=1, x=10)\n");
    ASSERT_EQ(exc, KEL_OBJ_NULL) << kel_test::exc_text(exc);
    EXPECT_EQ(kel_test::print_as(global("r1")), "12");
    EXPECT_EQ(kel_test::print_as(global("r2")), "(1, 2, (), 3, 4, 5)");
    EXPECT_EQ(kel_test::print_as(global("r3")), "9");
    // The frames were released.
    EXPECT_EQ(kel_pystack_usage(), 0u);
}

// The two calls fail at different stages: f(1, 2) while its arguments are bound, f(0) inside the
// running body at 1 // 0. Neither may leave a frame on the stack.
TEST_F(FunTest, CompiledCallErrorsReleaseTheFrame) {
    kel_obj_t exc = run("def f(a):\n  return a\nf(1, 2)\n");
    ASSERT_NE(exc, KEL_OBJ_NULL);
    EXPECT_EQ(kel_test::exc_type_name(exc), "TypeError");
    exc = run("def f(a):\n  return 1 // a\nf(0)\n");
    ASSERT_NE(exc, KEL_OBJ_NULL);
    EXPECT_EQ(kel_test::exc_type_name(exc), "ZeroDivisionError");
    EXPECT_EQ(kel_pystack_usage(), 0u);
}

TEST_F(FunTest, NativeArgumentCountCheck) {
    kel_obj_t args[4] = {int_obj(1), int_obj(2), int_obj(3), int_obj(4)};
    kel_obj_t f = KEL_OBJ_FROM_PTR(&one_to_three_obj);
    kel_obj_t exc = kel_test::catch_raise([&] { kel_call_function_n_kw(f, 4, 0, args); });
    ASSERT_NE(exc, KEL_OBJ_NULL);
    std::string text = kel_test::exc_text(exc);
    EXPECT_EQ(kel_test::exc_type_name(exc), "TypeError");
    // Looks only for the two numbers, the limit 3 and the given 4, so the wording of the message
    // can change.
    EXPECT_NE(text.find("3"), std::string::npos) << text;
    EXPECT_NE(text.find("4"), std::string::npos) << text;

    exc = kel_test::catch_raise([&] { kel_call_function_n_kw(f, 0, 0, args); });
    EXPECT_NE(kel_test::exc_text(exc).find("missing 1"), std::string::npos) << kel_test::exc_text(exc);
    // One positional argument is within the limits, so the keyword alone must cause this error.
    kel_obj_t kw[3] = {int_obj(1), KEL_OBJ_NEW_QSTR(qstr_from_str("k")), int_obj(2)};
    exc = kel_test::catch_raise([&] { kel_call_function_n_kw(f, 1, 1, kw); });
    EXPECT_NE(kel_test::exc_text(exc).find("keyword"), std::string::npos) << kel_test::exc_text(exc);
    // Three is the upper limit and must still be accepted; the result shows that all three
    // arguments arrived.
    exc = kel_test::catch_raise([&] { EXPECT_EQ(kel_call_function_n_kw(f, 3, 0, args), int_obj(3)); });
    EXPECT_EQ(exc, KEL_OBJ_NULL);
}

} // namespace
} // namespace funtest
