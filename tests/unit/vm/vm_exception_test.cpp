// Exceptions in the loop: matching, nesting, re-raising, chaining, and the
// traceback entries an escaping exception collects.
#include <gtest/gtest.h>

#include "tests/unit/vm/vm_fixture.h"

namespace vmtest {
namespace {

// Runs small Python programs through the interpreter loop and checks them by what they leave
// behind. Programs in the table catch their own exception and leave a result in the global r,
// which the parameterized test compares by repr. Programs that fail go through run_exc, and the
// escaped object is then checked for its exact type and for its whole traceback text. The last
// test handles exceptions over and over in one frame.
struct exc_case_t {
    const char *name;
    const char *src;
    const char *r; // expected repr of global r
};

// Some cases record the order of execution as decimal digits. In no_match_reaches_outer_handler
// the inner finally turns 0 into 1 and the outer handler makes that 1 * 10 + 2 = 12; had the
// ValueError clause run, its 9 would have become 91 in the finally. The name of each entry becomes
// part of a gtest name, so it must be unique and use only letters, digits and underscores.
const exc_case_t handled_cases[] = {
    {"except_matches_type", "r = 0\ntry:\n    1 // 0\nexcept ZeroDivisionError:\n    r = 1\n", "1"},
    {"except_tuple_and_name_binding",
        "r = 0\ntry:\n    1 // 0\nexcept (ValueError, ZeroDivisionError) as e:\n    r = e.__class__ is "
        "ZeroDivisionError\n",
        "True"},
    {"no_match_reaches_outer_handler",
        "r = 0\ntry:\n    try:\n        1 // 0\n    except ValueError:\n        r = 9\n    finally:\n        "
        "r = r * 10 + 1\n"
        "except ZeroDivisionError:\n    r = r * 10 + 2\n",
        "12"},
    {"finally_runs_then_exception_continues",
        "r = 0\ntry:\n    try:\n        undefined_name\n    finally:\n        r = 1\nexcept NameError:\n    "
        "r = r * 10 + 2\n",
        "12"},
    {"bare_raise_reraises_same_object",
        "r = 0\ntry:\n    try:\n        1 // 0\n    except ZeroDivisionError as e:\n        a = e\n        "
        "raise\n"
        "except ZeroDivisionError as f:\n    r = f is a\n",
        "True"},
    {"raise_type_instantiates",
        "r = 0\ntry:\n    raise ValueError\nexcept ValueError as e:\n    r = e.__class__ is ValueError\n",
        "True"},
    {"raise_non_exception_is_type_error", "r = 0\ntry:\n    raise 5\nexcept TypeError:\n    r = 1\n", "1"},
    {"exception_in_handler_has_context",
        "r = 0\ntry:\n    try:\n        1 // 0\n    except ZeroDivisionError as z0:\n        z = z0\n        "
        "undefined_name\n"
        "except NameError as e:\n    r = e.__context__ is z\n",
        "True"},
    {"raise_from_sets_cause",
        "r = 0\ntry:\n    raise ValueError from KeyError\nexcept ValueError as e:\n"
        "    r = (e.__cause__.__class__ is KeyError, e.__suppress_context__)\n",
        "(True, True)"},
    {"raise_from_none_suppresses_context",
        "r = 0\ntry:\n    try:\n        1 // 0\n    except ZeroDivisionError:\n        raise ValueError from "
        "None\n"
        "except ValueError as e:\n    r = (e.__cause__, e.__suppress_context__)\n",
        "(None, True)"},
    {"exception_in_finally_replaces_and_chains",
        "r = 0\ntry:\n    try:\n        1 // 0\n    finally:\n        raise ValueError\nexcept ValueError as "
        "e:\n"
        "    r = e.__context__.__class__ is ZeroDivisionError\n",
        "True"},
    {"handler_name_is_deleted_afterwards",
        "r = 0\ntry:\n    1 // 0\nexcept ZeroDivisionError as e:\n    pass\ntry:\n    e\nexcept NameError:\n "
        "   r = 1\n",
        "1"},
    {"nested_handlers_inner_first",
        "r = 0\nfor k in (1, 2):\n    try:\n        try:\n            if k == 1:\n                1 // 0\n   "
        "         else:\n"
        "                raise KeyError\n        except ZeroDivisionError:\n            r = r * 10 + 1\n"
        "    except KeyError:\n        r = r * 10 + 2\n",
        "12"},
};

// Combines the fixture's run and repr helpers with GetParam, so each table entry runs as its own
// test in a fresh runtime.
class VmHandledTest : public VmRunTest, public ::testing::WithParamInterface<exc_case_t> {};

TEST_P(VmHandledTest, ProgramCatchesItsException) {
    const exc_case_t &c = GetParam();
    // run_ok returns the text of an escaped exception, so comparing with "" prints that text when
    // a program fails to catch it.
    EXPECT_EQ(run_ok(c.src), "");
    EXPECT_EQ(repr("r"), c.r);
}

INSTANTIATE_TEST_SUITE_P(Handled, VmHandledTest, ::testing::ValuesIn(handled_cases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(VmRunTest, EscapingExceptionRecordsFileLineAndBlock) {
    kel_obj_t exc = run_exc("x = 1\ny = 2\n\nz = x // (y - 2)\n");
    ASSERT_NE(exc, KEL_OBJ_NULL);
    EXPECT_EQ(kel_obj_get_type(exc), &kel_type_ZeroDivisionError);
    EXPECT_EQ(traceback_text(exc), "t.py:4:<module>");
}

TEST_F(VmRunTest, ReraiseKeepsTracebackAndHandledRaiseAddsNoEntryTwice) {
    kel_obj_t exc = run_exc("try:\n    1 // 0\nexcept ZeroDivisionError:\n    x = 1\n    raise\n");
    ASSERT_NE(exc, KEL_OBJ_NULL);
    EXPECT_EQ(traceback_text(exc), "t.py:2:<module>");

    // No handler matches here: the exception resumes by itself after the finally body, which must
    // not add a second entry either.
    exc = run_exc("try:\n    1 // 0\nfinally:\n    x = 1\n");
    ASSERT_NE(exc, KEL_OBJ_NULL);
    EXPECT_EQ(traceback_text(exc), "t.py:2:<module>");
}

// The traceback is compared as a whole string, so an extra entry fails a case just as a wrong line
// does.
struct failing_case_t {
    const char *src;
    const kel_obj_type_t *type;
    const char *traceback;
};

TEST_F(VmRunTest, FailingProgramsRaiseTheirErrorWithOneEntry) {
    const failing_case_t cases[] = {
        {"x = 1\nraise\n", &kel_type_RuntimeError, "t.py:2:<module>"},
        {"x = 1\ndel undefined_name\n", &kel_type_KeyError, "t.py:2:<module>"},
        {"x = undefined_name\n", &kel_type_NameError, "t.py:1:<module>"},
        {"x = 1\ny = {x, [2]}\n", &kel_type_TypeError, "t.py:2:<module>"},
        {"x = [1, 2]\ny = x[::0]\n", &kel_type_ValueError, "t.py:2:<module>"},
        {"x = 1\ny = x.missing\n", &kel_type_AttributeError, "t.py:2:<module>"},
        {"a, b = (1, 2, 3)\n", &kel_type_ValueError, "t.py:1:<module>"},
        {"raise ValueError from 5\n", &kel_type_TypeError, "t.py:1:<module>"},
    };
    // The programs share one runtime and one globals dict, so x stays set from one to the next;
    // undefined_name must therefore never be assigned by any of them.
    for (const failing_case_t &c : cases) {
        kel_obj_t exc = run_exc(c.src);
        // Stops at the first program that raises nothing, because the checks below need a real
        // exception object.
        ASSERT_NE(exc, KEL_OBJ_NULL) << c.src;
        EXPECT_EQ(kel_obj_get_type(exc), c.type) << c.src << exc_text(exc);
        EXPECT_EQ(traceback_text(exc), c.traceback) << c.src;
    }
}

TEST_F(VmRunTest, ExceptionStackIsEmptyAfterHandlersFinish) {
    // Many handled exceptions in a loop must not grow the exception stack or
    // the value stack: the frame has room for one level only.
    EXPECT_EQ(run_ok("r = 0\nwhile r < 200:\n    try:\n        1 // 0\n    except ZeroDivisionError:\n"
                     "        r += 1\n"),
        "");
    // r grows only in the handler, so 200 means that the division raised and was caught on each of
    // 200 passes.
    EXPECT_EQ(repr("r"), "200");
}

} // namespace
} // namespace vmtest
