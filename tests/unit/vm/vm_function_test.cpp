// The loop under bytecode function calls: returns through finally, closures,
// generators and yield from, tracebacks across frames, deep recursion.
#include <gtest/gtest.h>

#include "tests/unit/vm/vm_fixture.h"

namespace vmtest {
namespace {

// Runs programs that define and call functions, so frames beyond the module's own are created by
// the runtime and not by the fixture. Table programs leave their result in the global r and may
// use three native helpers that SetUp puts in the globals: cm, cm_exits and stop5. After each of
// them the frame stack must be empty again. The remaining tests use the plain fixture and look at
// tracebacks, unbound locals and exception chaining across frames.
struct fun_case_t {
    const char *name;
    const char *src;
    const char *r; // expected repr of global r
};

// In the cases that return (f(), s), the call is evaluated first, so s already holds what the
// finally blocks wrote. In return_from_loop_through_two_finally the pending return of 1 passes the
// inner block, where s becomes 3, and then the outer, where it becomes 34. In
// close_is_passed_through_yield_from the result is 4 and not 8, because closing ends g at its
// yield from and the assignment after it never runs.
const fun_case_t fun_cases[] = {
    {"return_runs_finally_keeps_value",
        "s = 0\ndef f():\n    global s\n    try:\n        return 1\n    finally:\n        s = 5\nr = (f(), "
        "s)\n",
        "(1, 5)"},
    {"return_in_finally_replaces_pending_return",
        "def f():\n    try:\n        return 1\n    finally:\n        return 2\nr = f()\n", "2"},
    {"return_in_finally_swallows_exception",
        "def f():\n    try:\n        1 // 0\n    finally:\n        return 3\nr = f()\n", "3"},
    {"return_from_loop_through_two_finally",
        "s = 0\ndef f():\n    global s\n    for k in (1, 2):\n        try:\n            try:\n               "
        " return k\n"
        "            finally:\n                s = s * 10 + 3\n        finally:\n            s = s * 10 + "
        "4\nr = (f(), s)\n",
        "(1, 34)"},
    {"return_inside_loop_inside_finally",
        "def f():\n    try:\n        pass\n    finally:\n        for k in (7, 8):\n            return k\nr = "
        "f()\n",
        "7"},
    {"return_through_with", "def f():\n    with cm as v:\n        return v\nr = (f(), cm_exits())\n",
        "(42, 1)"},
    {"closure_cells",
        "def mk():\n    a = 1\n    def inc():\n        nonlocal a\n        a += 1\n        return a\n    "
        "return inc\n"
        "c = mk()\nr = (c(), c())\n",
        "(2, 3)"},
    {"parameter_captured_as_cell", "def mk(a):\n    return lambda: a * 2\nr = mk(21)()\n", "42"},
    {"generator_yields_in_order",
        "def g(n):\n    k = 0\n    while k < n:\n        yield k\n        k += 1\nr = [v for v in g(3)]\n",
        "[0, 1, 2]"},
    {"generator_close_runs_finally",
        "s = 0\ndef g():\n    global s\n    try:\n        yield 1\n        yield 2\n    finally:\n        s "
        "= 9\n"
        "it = g()\nfor v in it:\n    break\nit.close()\nr = (v, s)\n",
        "(1, 9)"},
    {"yield_from_generator_returns_value",
        "def sub():\n    yield 1\n    return 7\ndef g():\n    v = yield from sub()\n    yield v\nr = [x for "
        "x in g()]\n",
        "[1, 7]"},
    {"yield_from_iterator_stop_iteration_value",
        "def g():\n    v = yield from stop5\n    yield v\nr = [x for x in g()]\n", "[5]"},
    {"throw_resumes_at_yield_inside_try",
        "def g():\n    try:\n        yield 1\n    except ValueError:\n        yield 2\nit = g()\nfor v in "
        "it:\n    break\n"
        "r = (v, it.throw(ValueError))\n",
        "(1, 2)"},
    {"throw_is_passed_through_yield_from",
        "def sub():\n    try:\n        yield 1\n    except ValueError:\n        yield 5\ndef g():\n    yield "
        "from sub()\n"
        "it = g()\nfor v in it:\n    break\nr = it.throw(ValueError)\n",
        "5"},
    {"close_is_passed_through_yield_from",
        "s = 0\ndef sub():\n    global s\n    try:\n        yield 1\n    finally:\n        s = 4\ndef g():\n"
        "    yield from sub()\n    s = 8\nit = g()\nfor v in it:\n    break\nit.close()\nr = s\n",
        "4"},
    {"recursion_error_is_catchable",
        "def f(n):\n    return f(n + 1)\nr = 0\ntry:\n    f(0)\nexcept RuntimeError:\n    r = 1\nr = r * 10 "
        "+ 2\n",
        "12"},
};

// `cm` and `cm_exits()` for the with case: a native manager whose __exit__
// counts its calls.
int exits;
kel_obj_t cm_enter(kel_obj_t self) {
    // The with case returns this value from inside the block, so it must survive the __exit__ call
    // made on the way out.
    return KEL_OBJ_NEW_SMALL_INT(42);
}
kel_obj_t cm_exit(size_t n_args, const kel_obj_t *args) {
    exits++;
    // A false result means that an exception in the block would not be suppressed.
    return kel_const_false;
}
// Lets the program itself read the counter. In (f(), cm_exits()) it is called after f has
// returned, so the expected pair is (42, 1).
kel_obj_t cm_exits(void) {
    return KEL_OBJ_NEW_SMALL_INT(exits);
}
KEL_DEFINE_CONST_FUN_OBJ_1(cm_enter_obj, cm_enter);
// Exactly four arguments: the manager, then type, value and traceback.
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(cm_exit_obj, 4, 4, cm_exit);
KEL_DEFINE_CONST_FUN_OBJ_0(cm_exits_obj, cm_exits);
constexpr kel_rom_map_elem_t cm_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___enter__), KEL_ROM_PTR(&cm_enter_obj)},
    {KEL_ROM_QSTR(KEL_QSTR___exit__), KEL_ROM_PTR(&cm_exit_obj)},
};
KEL_DEFINE_CONST_DICT(cm_locals_dict, cm_locals_table);
KEL_DEFINE_CONST_OBJ_TYPE(cm_type, KEL_QSTR_object, KEL_TYPE_FLAG_NONE, locals_dict, &cm_locals_dict);
const kel_obj_base_t cm_obj = {&cm_type};

// `stop5`: an iterator that ends at once by raising StopIteration(5).
kel_obj_t stop5_iternext(kel_obj_t self_in) {
    // Leaves by raising, so there is no return statement. The 5 becomes the value of the yield
    // from expression, and as nothing was yielded before it, the list in that case is [5].
    kel_raise_StopIteration(KEL_OBJ_NEW_SMALL_INT(5));
}
KEL_DEFINE_CONST_OBJ_TYPE(
    stop5_type, KEL_QSTR_iterator, KEL_TYPE_FLAG_ITER_IS_ITERNEXT, iternext, stop5_iternext);
// Holds no position because the iterator ends on its first step, so a constant object is enough.
const kel_obj_base_t stop5_obj = {&stop5_type};

class VmFunctionTest : public VmRunTest, public ::testing::WithParamInterface<fun_case_t> {
  protected:
    void SetUp() override {
        VmRunTest::SetUp();
        // The counter outlives a single test, so without the reset a repeated run in the same
        // process would see more than one exit.
        exits = 0;
        set_global("cm", KEL_OBJ_FROM_PTR(&cm_obj));
        set_global("cm_exits", KEL_OBJ_FROM_PTR(&cm_exits_obj));
        set_global("stop5", KEL_OBJ_FROM_PTR(&stop5_obj));
    }
};

TEST_P(VmFunctionTest, ProgramLeavesExpectedResult) {
    const fun_case_t &c = GetParam();
    // An exception that escapes shows up here as text; the checks below still run.
    EXPECT_EQ(run_ok(c.src), "");
    EXPECT_EQ(repr("r"), c.r);
    // The module frame is already freed by run(), so zero means that every callee frame was
    // released too, including those dropped when the endless recursion is cut short by
    // RuntimeError.
    EXPECT_EQ(kel_pystack_usage(), 0u) << "frames left on the frame stack";
}

INSTANTIATE_TEST_SUITE_P(Functions, VmFunctionTest, ::testing::ValuesIn(fun_cases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(VmRunTest, TracebackListsEveryFrameInnermostFirst) {
    kel_obj_t exc =
        run_exc("def inner():\n    return 1 // 0\ndef outer():\n    x = 1\n    return inner()\nouter()\n");
    ASSERT_NE(exc, KEL_OBJ_NULL);
    EXPECT_EQ(kel_obj_get_type(exc), &kel_type_ZeroDivisionError);
    EXPECT_EQ(traceback_text(exc), "t.py:2:inner t.py:5:outer t.py:6:<module>");
}

TEST_F(VmRunTest, UnboundLocalRaisesNameError) {
    // The assignment under "if 0" never runs but still makes a local to the function, so the
    // return reads a local that has no value and does not look for a global.
    kel_obj_t exc = run_exc("def f():\n    if 0:\n        a = 1\n    return a\nf()\n");
    ASSERT_NE(exc, KEL_OBJ_NULL);
    EXPECT_EQ(kel_obj_get_type(exc), &kel_type_NameError);
    // The first del empties the local; the second finds it empty and must fail as a read would.
    exc = run_exc("def f():\n    a = 1\n    del a\n    del a\nf()\n");
    ASSERT_NE(exc, KEL_OBJ_NULL);
    EXPECT_EQ(kel_obj_get_type(exc), &kel_type_NameError);
}

TEST_F(VmRunTest, ExceptionInsideFunctionHandlerChainsAcrossFrameExit) {
    // The handler that held the first exception is left when the second
    // escapes the frame; the context must still be recorded.
    EXPECT_EQ(
        run_ok("def f():\n    try:\n        1 // 0\n    except ZeroDivisionError:\n        undefined_name\n"
               "r = 0\ntry:\n    f()\nexcept NameError as e:\n    r = e.__context__.__class__ is "
               "ZeroDivisionError\n"),
        "");
    // The NameError is caught in the module frame, yet its context must be the ZeroDivisionError
    // that was being handled in f.
    EXPECT_EQ(repr("r"), "True");
}

} // namespace
} // namespace vmtest
