// Straight-line code, names, jumps, loops, unwinding through finally and with
// blocks, run as module bodies.
#include <gtest/gtest.h>

#include "py/objstr.h"
#include "tests/unit/vm/vm_fixture.h"

namespace vmtest {

// Runs module bodies and checks the loop from two sides. Table programs are judged by one global
// they leave, while native objects placed in the globals, a context manager and an iterator, show
// how the loop calls out to C++ code. The manager reports through the shared cm_log, which must be
// cleared before each run that is measured. The last tests plant a pending exception or alter the
// bytecode before execution. The type defined here is the one vm_fixture.h declares extern, so it
// has to stay outside the unnamed namespace.
KEL_DEFINE_CONST_OBJ_TYPE(test_module_fun_type, KEL_QSTR_function, KEL_TYPE_FLAG_NONE);

namespace {

// One global is read per program, so a case with several values to check packs them into a tuple.
// In "arithmetic", x is 2 + 12 - 1 = 13 and y is -13 // 5 = -3, which needs rounding towards minus
// infinity; truncation would give -2.
struct program_case_t {
    const char *name;
    const char *src;
    const char *global; // the global to read afterwards
    const char *repr; // its expected repr
};

// Programs that end normally, with the value of one global they leave. Order
// of execution is recorded as decimal digits: r = r * 10 + k.
const program_case_t program_cases[] = {
    {"arithmetic", "x = 2 + 3 * 4 - 1\ny = -x // 5\nz = ~x ^ 3", "y", "-3"},
    {"small_int_encodings", "a = 47\nb = 48\nc = -16\nd = -17\ne = 64\nf = -65\nx = (a, b, c, d, e, f)", "x",
        "(47, 48, -16, -17, 64, -65)"},
    {"compare_and_bool_ops", "a = 3\nx = (a < 5 and a > 1, a == 4 or a, not a, 1 if a else 2)", "x",
        "(True, 3, False, 1)"},
    {"names_store_delete", "a = 1\nb = a\ndel a\nx = b", "x", "1"},
    {"dup_top_two_augmented_subscript", "l = [1, 2]\nl[1] += 5\nx = l", "x", "[1, 7]"},
    {"rot_two_swap", "a = 1\nb = 2\na, b = b, a\nx = (a, b)", "x", "(2, 1)"},
    {"rot_three_chained_compare", "a = 2\nx = (1 < a < 3, 1 < a < 2)", "x", "(True, False)"},
    {"while_break_continue_else",
        "r = 0\ni = 0\nwhile i < 6:\n    i += 1\n    if i == 2:\n        continue\n    if i == 5:\n"
        "        break\n    r = r * 10 + i\nelse:\n    r = -1\n",
        "r", "134"},
    {"while_else_runs_without_break", "r = 0\nwhile r < 3:\n    r += 1\nelse:\n    r = r * 10\n", "r", "30"},
    {"for_over_tuple_else", "r = 0\nfor k in (1, 2, 3):\n    r = r * 10 + k\nelse:\n    r = r * 10 + 9\n",
        "r", "1239"},
    {"nested_for_break_inner_only",
        "r = 0\nfor a in (1, 2):\n    for b in (5, 6, 7):\n        if b == 6:\n            break\n"
        "        r = r * 10 + b\n    r = r * 10 + a\n",
        "r", "5152"},
    {"for_list_comprehension", "x = [k * 2 for k in [1, 2, 3]]", "x", "[2, 4, 6]"},
    {"unpack_sequence", "a, b, c = (1, 2, 3)\nx = [c, b, a]", "x", "[3, 2, 1]"},
    {"try_finally_normal", "r = 0\ntry:\n    r = 1\nfinally:\n    r = r * 10 + 2\n", "r", "12"},
    {"try_except_else", "r = 0\ntry:\n    r = 1\nexcept ValueError:\n    r = 9\nelse:\n    r = r * 10 + 2\n",
        "r", "12"},
    {"break_through_two_finally",
        "r = 0\nfor k in (1, 2):\n    try:\n        try:\n            r = r * 10 + k\n            break\n"
        "        finally:\n            r = r * 10 + 3\n    finally:\n        r = r * 10 + 4\nr = r * 10 + "
        "5\n",
        "r", "1345"},
    {"continue_through_finally",
        "r = 0\nfor k in (1, 2):\n    try:\n        continue\n    finally:\n        r = r * 10 + k\n", "r",
        "12"},
    {"break_inside_finally_cancels_exception",
        "r = 0\nfor k in (1, 2):\n    try:\n        1 // 0\n    finally:\n        r = r * 10 + k\n        "
        "break\n",
        "r", "1"},
    {"break_out_of_except_clause",
        "r = 0\nfor k in (1, 2):\n    try:\n        1 // 0\n    except ZeroDivisionError:\n        r = r * "
        "10 + k\n"
        "        break\nr = r * 10 + 7\n",
        "r", "17"},
    {"exception_in_loop_handled_each_time",
        "r = 0\nfor k in (1, 2, 3):\n    try:\n        r = r * 10 + 10 // (k - 2)\n    except "
        "ZeroDivisionError:\n"
        "        r = r * 10\n",
        "r", "-990"},
};

class VmProgramTest : public VmRunTest, public ::testing::WithParamInterface<program_case_t> {};

// Trace of exception_in_loop_handled_each_time: k = 1 gives 0 * 10 + 10 // -1 = -10, k = 2 divides
// by zero and the handler makes it -100, and k = 3 gives -1000 + 10 = -990. The product already
// computed when the division fails must be dropped from the value stack.
TEST_P(VmProgramTest, LeavesExpectedGlobal) {
    const program_case_t &c = GetParam();
    // A non-fatal check, so the value of the global is still reported when the program ends with
    // an exception.
    EXPECT_EQ(run_ok(c.src), "");
    EXPECT_EQ(repr(c.global), c.repr);
}

INSTANTIATE_TEST_SUITE_P(Programs, VmProgramTest, ::testing::ValuesIn(program_cases),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A native context manager: records what __enter__ and __exit__ saw.
// ---------------------------------------------------------------------------

struct cm_log_t {
    // Counts calls since the log was last cleared, as exits does.
    int enters;
    int exits;
    // Also null before the first call, so a null here proves something only together with a
    // nonzero exits.
    const kel_obj_type_t *exit_type; // type passed to __exit__, null for None
    bool exit_value_is_exc;
    bool exit_tb_is_none;
    // The one field that a test sets and cm_exit reads; clearing the log resets it to false.
    bool suppress;
};
// File-level state, because the native functions receive only Python objects and have no pointer
// to the running test.
cm_log_t cm_log;

kel_obj_t cm_enter(kel_obj_t self) {
    cm_log.enters++;
    // A value distinct from the manager itself, so a test can tell that "as v" binds the result of
    // __enter__ and not the manager.
    return KEL_OBJ_NEW_SMALL_INT(42);
}
kel_obj_t cm_exit(size_t n_args, const kel_obj_t *args) {
    cm_log.exits++;
    // args[0] is the manager, followed by type, value and traceback. Each call overwrites these
    // fields, so the log describes the latest exit only.
    cm_log.exit_type = args[1] == kel_const_none ? nullptr : KEL_OBJ_TO_PTR<kel_obj_type_t>(args[1]);
    cm_log.exit_value_is_exc = kel_obj_is_exception_instance(args[2]);
    cm_log.exit_tb_is_none = args[3] == kel_const_none;
    // A true result tells the with statement to swallow the exception.
    return KEL_OBJ_NEW_BOOL(cm_log.suppress);
}
KEL_DEFINE_CONST_FUN_OBJ_1(cm_enter_obj, cm_enter);
// Minimum and maximum are both 4, which is what lets cm_exit index args[1] to args[3] without
// looking at n_args.
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(cm_exit_obj, 4, 4, cm_exit);
constexpr kel_rom_map_elem_t cm_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___enter__), KEL_ROM_PTR(&cm_enter_obj)},
    {KEL_ROM_QSTR(KEL_QSTR___exit__), KEL_ROM_PTR(&cm_exit_obj)},
};
KEL_DEFINE_CONST_DICT(cm_locals_dict, cm_locals_table);
KEL_DEFINE_CONST_OBJ_TYPE(cm_type, KEL_QSTR_object, KEL_TYPE_FLAG_NONE, locals_dict, &cm_locals_dict);
// Consists of the object header alone: everything that changes lives in cm_log, so one constant
// instance can serve all the tests.
const kel_obj_base_t cm_obj = {&cm_type};

class VmWithTest : public VmRunTest {
  protected:
    void SetUp() override {
        // Must come first: it sets up the runtime whose globals dict set_global writes to.
        VmRunTest::SetUp();
        cm_log = {};
        set_global("cm", KEL_OBJ_FROM_PTR(&cm_obj));
    }
};

TEST_F(VmWithTest, NormalExitPassesNoneAndBindsEnterResult) {
    EXPECT_EQ(run_ok("with cm as v:\n    x = v + 1\n"), "");
    // 42 from cm_enter plus 1.
    EXPECT_EQ(repr("x"), "43");
    EXPECT_EQ(cm_log.enters, 1);
    EXPECT_EQ(cm_log.exits, 1);
    EXPECT_EQ(cm_log.exit_type, nullptr);
}

TEST_F(VmWithTest, ExceptionReachesExitAndPropagatesUnlessSuppressed) {
    kel_obj_t exc = run_exc("with cm:\n    1 // 0\n");
    ASSERT_NE(exc, KEL_OBJ_NULL);
    EXPECT_EQ(kel_obj_get_type(exc), &kel_type_ZeroDivisionError);
    EXPECT_EQ(cm_log.exit_type, &kel_type_ZeroDivisionError);
    EXPECT_TRUE(cm_log.exit_value_is_exc);
    EXPECT_TRUE(cm_log.exit_tb_is_none);

    // The counters would otherwise carry over from the first program. This has to precede setting
    // suppress, which it clears.
    cm_log = {};
    cm_log.suppress = true;
    EXPECT_EQ(run_ok("r = 1\nwith cm:\n    1 // 0\n    r = 2\nr = r * 10 + 3\n"), "");
    // The division leaves the block for good, so r = 2 is skipped and the result is 1 * 10 + 3 =
    // 13; resuming inside the block would give 23.
    EXPECT_EQ(repr("r"), "13");
    EXPECT_EQ(cm_log.exits, 1);
}

TEST_F(VmWithTest, BreakAndContinueRunExitOncePerBlock) {
    EXPECT_EQ(run_ok("r = 0\nfor k in (1, 2, 3):\n    with cm:\n        if k == 1:\n            continue\n"
                     "        r = r * 10 + k\n        break\n"),
        "");
    EXPECT_EQ(repr("r"), "2");
    // k = 1 leaves by continue and k = 2 by break, after r becomes 0 * 10 + 2; k = 3 is never
    // reached. That makes two entries and two exits.
    EXPECT_EQ(cm_log.enters, 2);
    EXPECT_EQ(cm_log.exits, 2);
    EXPECT_EQ(cm_log.exit_type, nullptr);
}

// ---------------------------------------------------------------------------
// A native iterator whose iterate-next raises StopIteration instead of
// returning the end marker: the loop must end normally.
// ---------------------------------------------------------------------------

struct counter_t {
    // Has to stay the first member, since the object pointer is converted straight to counter_t.
    kel_obj_base_t base;
    // The last value handed out; the zeroed allocation makes the count start at 1.
    kel_int_t n;
};
kel_obj_t counter_iternext(kel_obj_t self_in) {
    counter_t *c = KEL_OBJ_TO_PTR<counter_t>(self_in);
    if (c->n >= 3) {
        // Does not return: the fourth call leaves through the raise, after 1, 2 and 3 have been
        // handed out.
        kel_raise_StopIteration(KEL_OBJ_NULL);
    }
    return KEL_OBJ_NEW_SMALL_INT(++c->n);
}
KEL_DEFINE_CONST_OBJ_TYPE(
    counter_type, KEL_QSTR_iterator, KEL_TYPE_FLAG_ITER_IS_ITERNEXT, iternext, counter_iternext);

TEST_F(VmRunTest, ForLoopEndsWhenIteratorRaisesStopIteration) {
    counter_t *c = static_cast<counter_t *>(m_malloc0(sizeof(counter_t)));
    c->base.type = &counter_type;
    set_global("it", KEL_OBJ_FROM_PTR(c));
    EXPECT_EQ(run_ok("r = 0\nfor k in it:\n    r = r * 10 + k\nelse:\n    r = r * 10\nr = r * 10 + 5\n"), "");
    EXPECT_EQ(repr("r"), "12305");
}

TEST_F(VmRunTest, PendingExceptionIsRaisedAtLoopJump) {
    kel_obj_t kbd = KEL_OBJ_FROM_PTR(&kel_state_ctx.vm.kel_kbd_exception);
    KEL_STATE_THREAD(kel_pending_exception) = kbd;
    // Nothing in the program ends this loop, so the run finishes only if the loop notices the
    // pending exception.
    kel_obj_t exc = run_exc("i = 0\nwhile True:\n    i += 1\n");
    EXPECT_EQ(exc, kbd);
    // The slot must be emptied on delivery, or the same exception would still be pending for later
    // code.
    EXPECT_EQ(KEL_STATE_THREAD(kel_pending_exception), KEL_OBJ_NULL);
    EXPECT_EQ(repr("i"), "1"); // raised at the first jump, not before
}

TEST_F(VmRunTest, PendingExceptionCanBeCaughtInsideTheLoop) {
    KEL_STATE_THREAD(kel_pending_exception) = KEL_OBJ_FROM_PTR(&kel_state_ctx.vm.kel_kbd_exception);
    // define_exception_names does not include this type, and the except clause looks the name up
    // when it is matched.
    set_global("KeyboardInterrupt", KEL_OBJ_FROM_PTR(&kel_type_KeyboardInterrupt));
    EXPECT_EQ(
        run_ok("r = 0\ntry:\n    while True:\n        pass\nexcept KeyboardInterrupt:\n    r = 1\n"), "");
    EXPECT_EQ(repr("r"), "1");
}

TEST_F(VmRunTest, UnassignedOpcodeReturnsNotImplementedErrorWithoutTraceback) {
    // Does by hand what run() does, because the bytecode has to be changed between building the
    // frame and executing it.
    kel_obj_t raised = catch_raise([&] {
        kel_obj_fun_bc_t *fun = compile_module("x = 1\n");
        kel_code_state_t *cs = new_frame(fun);
        // Replaces the first opcode of the body in place; the assignment in the source only
        // provides code to overwrite.
        const_cast<uint8_t *>(cs->ip)[0] = 0x41;
        EXPECT_EQ(kel_execute_bytecode(cs, KEL_OBJ_NULL), KEL_VM_RETURN_EXCEPTION);
        // An escaping exception is left in state[0], which is part of the frame, so it is read
        // before the frame is freed.
        EXPECT_EQ(kel_obj_get_type(cs->state[0]), &kel_type_NotImplementedError);
        EXPECT_EQ(traceback_text(cs->state[0]), "");
        kel_pystack_free(cs);
    });
    // The error has to come back as a return kind; nothing may be thrown past the loop.
    EXPECT_EQ(raised, KEL_OBJ_NULL);
}

} // namespace
} // namespace vmtest
