// Generators and coroutines run by the interpreter: iteration, send, throw,
// close, pend_throw, the misuse errors, StopIteration inside a generator,
// delegation with yield from, and printing.
#include <regex>

#include "py/objgenerator.h"

#include "tests/unit/function/function_fixture.h"

namespace funtest {
namespace {

// Runs small module sources that define generators or coroutines, then resumes those objects from
// C++ and checks what they yield, return or raise. A source goes through setup or run and leaves
// its object in a global, which the test drives with call_method or kel_iternext. Results such as
// log and r are module globals too, so they can be read between resumptions. call_method
// overwrites raised, so a check of raised speaks for the latest call.
class GenTest : public FunTest {
  protected:
    void SetUp() override {
        FunTest::SetUp();
        // The exception names the sources use, whether or not the built-ins
        // module provides them.
        set_global("ValueError", KEL_OBJ_FROM_PTR(&kel_type_ValueError));
        set_global("StopIteration", KEL_OBJ_FROM_PTR(&kel_type_StopIteration));
        set_global("GeneratorExit", KEL_OBJ_FROM_PTR(&kel_type_GeneratorExit));
    }

    // Runs src, which must not raise, and returns the global `it`.
    kel_obj_t setup(const char *src) {
        kel_obj_t exc = run(src);
        // An ASSERT cannot be used in a function that returns a value, so after a failure the
        // lookup below still runs and may give null or a leftover global.
        EXPECT_EQ(exc, KEL_OBJ_NULL) << kel_test::exc_text(exc);
        return global("it");
    }

    // call_method leaves its result null when the call raised; the placeholder lets such a result
    // be compared as text.
    static std::string repr(kel_obj_t o) { return o == KEL_OBJ_NULL ? "<null>" : kel_test::print_as(o); }
    static std::string text(kel_obj_t exc) {
        return exc == KEL_OBJ_NULL ? "<nothing raised>" : kel_test::exc_text(exc);
    }
};

TEST_F(GenTest, ForLoopRunsToTheEnd) {
    kel_obj_t exc =
        run("def g(n):\n  i = 0\n  while i < n:\n    yield i\n    i += 1\n  return 99\n"
            "r = []\nfor x in g(3):\n  r = r + [x]\n");
    ASSERT_EQ(exc, KEL_OBJ_NULL) << text(exc);
    EXPECT_EQ(repr(global("r")), "[0, 1, 2]");
}

TEST_F(GenTest, SendDeliversValuesAndReturnBecomesStopIteration) {
    kel_obj_t it = setup("def g():\n  x = yield 1\n  y = yield x + 10\n  return y\nit = g()\n");
    kel_obj_t raised;
    // A generator that has not reached a yield has nowhere to put a sent value. The refusal must
    // leave it unstarted, which the next send proves by getting the first yield.
    EXPECT_EQ(repr(call_method(it, "send", {KEL_OBJ_NEW_SMALL_INT(1)}, &raised)), "<null>");
    EXPECT_EQ(text(raised), "TypeError: can't send non-None value to a just-started generator");
    EXPECT_EQ(repr(call_method(it, "send", {kel_const_none}, &raised)), "1");
    // 5 becomes x, so the second yield gives 5 + 10 = 15; the 7 sent next becomes y and comes back
    // as the value of StopIteration.
    EXPECT_EQ(repr(call_method(it, "send", {KEL_OBJ_NEW_SMALL_INT(5)}, &raised)), "15");
    call_method(it, "send", {KEL_OBJ_NEW_SMALL_INT(7)}, &raised);
    ASSERT_NE(raised, KEL_OBJ_NULL);
    EXPECT_EQ(kel_test::exc_type_name(raised), "StopIteration");
    EXPECT_EQ(kel_obj_exception_get_value(raised), KEL_OBJ_NEW_SMALL_INT(7));
    // Finished: next ends the iteration, send raises a bare StopIteration.
    EXPECT_EQ(kel_iternext(it), KEL_OBJ_STOP_ITERATION);
    call_method(it, "send", {kel_const_none}, &raised);
    EXPECT_EQ(text(raised), "StopIteration: ");
}

TEST_F(GenTest, IterationLeavesTheReturnValue) {
    kel_obj_t it = setup("def g():\n  yield 1\n  return 42\nit = g()\n");
    EXPECT_EQ(kel_iternext(it), KEL_OBJ_NEW_SMALL_INT(1));
    EXPECT_EQ(kel_iternext(it), KEL_OBJ_STOP_ITERATION);
    // kel_iternext reports the end by a sentinel instead of raising, so the return value travels
    // in thread state. It is read straight after the call that ended the iteration.
    EXPECT_EQ(KEL_STATE_THREAD(stop_iteration_arg), KEL_OBJ_NEW_SMALL_INT(42));
}

TEST_F(GenTest, StopIterationInsideBecomesRuntimeError) {
    kel_obj_t exc =
        run("def g():\n  yield 1\n  raise StopIteration\n"
            "r = []\nfor x in g():\n  r = r + [x]\n");
    ASSERT_NE(exc, KEL_OBJ_NULL) << repr(global("r"));
    // Passed on unchanged, the StopIteration would look to the for loop like a normal end. The 1
    // yielded earlier has already been added to r.
    EXPECT_EQ(text(exc), "RuntimeError: generator raised StopIteration");
    EXPECT_EQ(repr(global("r")), "[1]");
}

TEST_F(GenTest, CloseRunsFinallyAndFinishes) {
    kel_obj_t it = setup(
        "log = []\ndef g():\n  try:\n    yield 1\n  finally:\n    global log\n    log = log + ['fin']\nit = "
        "g()\n");
    kel_obj_t raised;
    EXPECT_EQ(repr(call_method(it, "send", {kel_const_none}, &raised)), "1");
    EXPECT_EQ(call_method(it, "close", {}, &raised), kel_const_none);
    EXPECT_EQ(raised, KEL_OBJ_NULL) << text(raised);
    EXPECT_EQ(repr(global("log")), "['fin']");
    EXPECT_EQ(kel_iternext(it), KEL_OBJ_STOP_ITERATION);
    // Closing again, or closing a finished generator, does nothing.
    EXPECT_EQ(call_method(it, "close", {}, &raised), kel_const_none);
    EXPECT_EQ(repr(global("log")), "['fin']");
}

TEST_F(GenTest, CloseOnAFreshGeneratorRunsNothing) {
    kel_obj_t it = setup(
        "log = []\ndef g():\n  try:\n    yield 1\n  finally:\n    global log\n    log = log + ['fin']\nit = "
        "g()\n");
    kel_obj_t raised;
    // The body was not started, so the try was not entered and log stays empty; close still
    // finishes the generator, and the next step ends at once.
    EXPECT_EQ(call_method(it, "close", {}, &raised), kel_const_none);
    EXPECT_EQ(raised, KEL_OBJ_NULL) << text(raised);
    EXPECT_EQ(repr(global("log")), "[]");
    EXPECT_EQ(kel_iternext(it), KEL_OBJ_STOP_ITERATION);
}

TEST_F(GenTest, CloseOutcomes) {
    struct Case {
        const char *src;
        const char *expected; // what close raises, "" for nothing
    };
    // close raises GeneratorExit at the paused yield. Yielding again from there is an error,
    // catching it and returning ends quietly, and another exception raised on the way out reaches
    // the caller of close.
    const Case cases[] = {
        {"def g():\n  try:\n    yield 1\n  finally:\n    yield 2\nit = g()\n",
            "RuntimeError: generator ignored GeneratorExit"},
        {"def g():\n  try:\n    yield 1\n  except GeneratorExit:\n    return 5\nit = g()\n", ""},
        {"def g():\n  try:\n    yield 1\n  finally:\n    raise ValueError('boom')\nit = g()\n",
            "ValueError: boom"},
    };
    for (const Case &c : cases) {
        kel_obj_t it = setup(c.src);
        kel_obj_t raised;
        // The generator is first run to its yield 1; closing it unstarted would skip the handlers
        // under test.
        call_method(it, "send", {kel_const_none}, &raised);
        ASSERT_EQ(raised, KEL_OBJ_NULL) << text(raised);
        call_method(it, "close", {}, &raised);
        if (*c.expected == '\0') {
            EXPECT_EQ(raised, KEL_OBJ_NULL) << c.src << text(raised);
        } else {
            EXPECT_EQ(text(raised), c.expected) << c.src;
        }
    }
}

TEST_F(GenTest, PendThrowRaisesAtTheNextResumption) {
    kel_obj_t it = setup(
        "log = []\ndef g():\n  try:\n    yield 1\n  except ValueError:\n    global log\n    log = log + "
        "['caught']\n"
        "    yield 5\nit = g()\n");
    kel_obj_t raised;
    EXPECT_EQ(repr(call_method(it, "send", {kel_const_none}, &raised)), "1");
    kel_obj_t exc = kel_obj_new_exception(&kel_type_ValueError);
    // pend_throw stores the exception without resuming and hands back what was stored before, here
    // None. The send below then raises it at yield 1, and the handler yields 5.
    EXPECT_EQ(call_method(it, "pend_throw", {exc}, &raised), kel_const_none) << "previous value";
    EXPECT_EQ(repr(call_method(it, "send", {kel_const_none}, &raised)), "5") << text(raised);
    EXPECT_EQ(repr(global("log")), "['caught']");
}

TEST_F(GenTest, ThrowUsesTheValueWhenGiven) {
    // The loop re-enters the try after a caught ValueError, so one generator can take several
    // throws and answers them with 1.
    kel_obj_t it = setup(
        "log = []\ndef g():\n  while True:\n    try:\n      yield 1\n    except ValueError as e:\n"
        "      global log\n      log = log + [e.args]\nit = g()\n");
    kel_obj_t raised;
    call_method(it, "send", {kel_const_none}, &raised);
    kel_obj_t arg = KEL_OBJ_NEW_SMALL_INT(3);
    kel_obj_t value = kel_obj_new_exception_args(&kel_type_ValueError, 1, &arg);
    kel_obj_t type = KEL_OBJ_FROM_PTR(&kel_type_ValueError);
    // A type with a value throws that value, giving args (3,); a type with None makes a fresh
    // exception with args (); an instance alone gives (3,) again.
    EXPECT_EQ(repr(call_method(it, "throw", {type, value}, &raised)), "1") << text(raised);
    EXPECT_EQ(repr(call_method(it, "throw", {type, kel_const_none}, &raised)), "1") << text(raised);
    EXPECT_EQ(repr(call_method(it, "throw", {value}, &raised)), "1") << text(raised);
    EXPECT_EQ(repr(global("log")), "[(3,), (), (3,)]");
    // An exception the generator does not catch ends it and propagates.
    call_method(it, "throw", {KEL_OBJ_FROM_PTR(&kel_type_StopIteration)}, &raised);
    EXPECT_EQ(text(raised), "RuntimeError: generator raised StopIteration");
    EXPECT_EQ(kel_iternext(it), KEL_OBJ_STOP_ITERATION);
}

TEST_F(GenTest, ResumingARunningGeneratorRaisesValueError) {
    // The body looks up it while running, when that name already means this generator, so it tries
    // to resume itself. The ValueError from the inner send is not caught and comes out of the
    // outer one.
    kel_obj_t it = setup("def g():\n  yield it.send(None)\nit = g()\n");
    kel_obj_t raised;
    call_method(it, "send", {kel_const_none}, &raised);
    EXPECT_EQ(text(raised), "ValueError: generator already executing");
    // The failed inner resume left the generator usable: it finished with
    // the exception and is now idle.
    EXPECT_EQ(kel_iternext(it), KEL_OBJ_STOP_ITERATION);
    kel_obj_t exc = kel_obj_new_exception(&kel_type_ValueError);
    call_method(it, "pend_throw", {exc}, &raised);
    EXPECT_EQ(raised, KEL_OBJ_NULL) << text(raised);
}

TEST_F(GenTest, YieldFromDelegatesAndReceivesTheReturnValue) {
    kel_obj_t exc =
        run("def inner():\n  x = yield 1\n  return x\n"
            "def outer():\n  v = yield from inner()\n  yield v\n"
            "it = outer()\n");
    ASSERT_EQ(exc, KEL_OBJ_NULL) << text(exc);
    kel_obj_t it = global("it");
    kel_obj_t raised;
    EXPECT_EQ(repr(call_method(it, "send", {kel_const_none}, &raised)), "1") << text(raised);
    // The 8 passes through outer to inner, becomes x and is returned; that value becomes v, and
    // outer runs on to yield it, within this one send.
    EXPECT_EQ(repr(call_method(it, "send", {KEL_OBJ_NEW_SMALL_INT(8)}, &raised)), "8") << text(raised);
}

TEST_F(GenTest, PrintsAndAwaits) {
    kel_obj_t it = setup("def gen():\n  yield 1\nasync def co():\n  pass\nit = gen()\nc = co()\n");
    EXPECT_TRUE(std::regex_match(repr(it), std::regex("<generator object 'gen' at 0x[0-9a-f]+>")))
        << repr(it);
    kel_obj_t c = global("c");
    EXPECT_TRUE(std::regex_match(repr(c), std::regex("<coroutine object 'co' at 0x[0-9a-f]+>"))) << repr(c);
    kel_obj_t raised;
    EXPECT_EQ(call_method(c, "__await__", {}, &raised), c);
    kel_obj_t dest[2];
    // The maybe form leaves dest[0] null for a missing method instead of raising.
    kel_load_method_maybe(it, KEL_QSTR___await__, dest);
    EXPECT_EQ(dest[0], KEL_OBJ_NULL) << "only coroutines await";
}

} // namespace
} // namespace funtest
