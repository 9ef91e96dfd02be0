// Printing exceptions: the three print kinds, tracebacks with limits, chained
// exceptions (including chains that lead back to themselves), and the
// protected call that prints and swallows an escaping exception.
#include "py/objstr.h"
#include "py/runtime.h"
#include "tests/support/kel_test_fixture.h"

namespace {

using kel_test::capture_t;
using kel_test::catch_raise;
using kel_test::exc_text;
using kel_test::exception;
using kel_test::print_as;
using kel_test::str;

using ExcPrintTest = kel_test::VmTestOf<kel_test::core_config>;

// A limit of 0, the default, prints all entries. The text includes chained exceptions and the
// final newline, unlike print_as.
std::string print_full(kel_obj_t exc, kel_int_t limit = 0) {
    capture_t cap;
    kel_obj_print_exception_with_limit(&cap.print, exc, limit);
    return cap.str();
}

TEST_F(ExcPrintTest, MessageForms) {
    kel_obj_t two = KEL_OBJ_NEW_SMALL_INT(2);
    struct row {
        kel_obj_t exc;
        const char *exc_form;
        const char *str_form;
        const char *repr_form;
    };
    // With one argument the message is that argument alone, and only the repr shows the one-item
    // tuple with its trailing comma. With two or more the whole tuple is printed. OSError gets its
    // "[Errno N]" form with one or two arguments when the number is known: 999 falls back to the
    // bare number, three arguments fall back to the tuple, and a string is printed as it is.
    const row rows[] = {
        {exception(&kel_type_ValueError, {}), "ValueError: ", "", "ValueError()"},
        {exception(&kel_type_ValueError, {str("a")}), "ValueError: a", "a", "ValueError('a',)"},
        {exception(&kel_type_ValueError, {str("a"), str("b")}), "ValueError: ('a', 'b')", "('a', 'b')",
            "ValueError('a', 'b')"},
        {exception(&kel_type_OSError, {two}), "OSError: [Errno 2] No such file or directory",
            "[Errno 2] No such file or directory", "OSError(2,)"},
        {exception(&kel_type_OSError, {two, str("x")}), "OSError: [Errno 2] No such file or directory: x",
            "[Errno 2] No such file or directory: x", "OSError(2, 'x')"},
        {exception(&kel_type_OSError, {str("x")}), "OSError: x", "x", "OSError('x',)"},
        {exception(&kel_type_OSError, {KEL_OBJ_NEW_SMALL_INT(11)}), "OSError: [Errno 11] EAGAIN",
            "[Errno 11] EAGAIN", "OSError(11,)"},
        {exception(&kel_type_OSError, {KEL_OBJ_NEW_SMALL_INT(999)}), "OSError: 999", "999", "OSError(999,)"},
        {exception(&kel_type_OSError, {two, str("x"), str("f")}), "OSError: (2, 'x', 'f')", "(2, 'x', 'f')",
            "OSError(2, 'x', 'f')"},
        // Only an exact OSError gets the error-number form.
        {exception(&kel_type_TimeoutError, {two}), "TimeoutError: 2", "2", "TimeoutError(2,)"},
    };
    for (const row &r : rows) {
        EXPECT_EQ(print_as(r.exc, PRINT_EXC), r.exc_form);
        EXPECT_EQ(print_as(r.exc, PRINT_STR), r.str_form);
        EXPECT_EQ(print_as(r.exc, PRINT_REPR), r.repr_form);
    }
    // A subclass instance's printer writes the class name itself.
    capture_t cap;
    // The cast is needed because combining two enum values with | gives an integer in C++.
    kel_obj_exception_print(&cap.print, exception(&kel_type_ValueError, {str("m")}),
        (kel_print_kind_t)(PRINT_EXC | PRINT_EXC_SUBCLASS));
    EXPECT_EQ(cap.str(), ": m");
}

TEST_F(ExcPrintTest, TracebackObjectPrintsItsAddress) {
    kel_obj_t e = exception(&kel_type_ValueError, {});
    kel_obj_exception_add_traceback(e, KEL_QSTR_args, 1, 0);
    kel_obj_t tb = KEL_OBJ_FROM_PTR(kel_obj_exception_get_native(e)->traceback);
    char expected[64];
    // The address differs from run to run, so the expected text is built from the object's own
    // value.
    snprintf(expected, sizeof(expected), "<traceback object at 0x%x>", (unsigned)tb);
    EXPECT_EQ(print_as(tb, PRINT_REPR), expected);
}

// An exception raised in frame "f5" (innermost) through "f1" (outermost) of
// file "args"; line k belongs to frame fk.
kel_obj_t five_frames() {
    static const qstr blocks[] = {
        KEL_QSTR_value, KEL_QSTR_errno, KEL_QSTR_strerror, KEL_QSTR_filename, KEL_QSTR_filename2};
    kel_obj_t e = exception(&kel_type_KeyError, {str("k")});
    for (int line = 5; line >= 1; --line) {
        kel_obj_exception_add_traceback(e, KEL_QSTR_args, (size_t)line, blocks[line - 1]);
    }
    return e;
}

TEST_F(ExcPrintTest, TracebackLimits) {
    const char *header = "Traceback (most recent call last):\n";
    // The empty first item makes the index equal to the line number.
    const char *lines[] = {
        "",
        "  File \"args\", line 1, in value\n",
        "  File \"args\", line 2, in errno\n",
        "  File \"args\", line 3, in strerror\n",
        "  File \"args\", line 4, in filename\n",
        "  File \"args\", line 5, in filename2\n",
    };
    kel_obj_t e = five_frames();
    std::string all =
        std::string(header) + lines[1] + lines[2] + lines[3] + lines[4] + lines[5] + "KeyError: k\n";
    EXPECT_EQ(print_full(e, 0), all);
    EXPECT_EQ(print_full(e, 2), std::string(header) + lines[1] + lines[2] + "KeyError: k\n");
    EXPECT_EQ(print_full(e, -2), std::string(header) + lines[5] + lines[4] + "KeyError: k\n");
    EXPECT_EQ(print_full(e, 50), all);
    // The smallest 32-bit integer has no positive counterpart, so a plain negation of the limit
    // would overflow. It must act as a very large negative limit and print all five entries,
    // innermost first.
    EXPECT_EQ(print_full(e, INT32_MIN),
        std::string(header) + lines[5] + lines[4] + lines[3] + lines[2] + lines[1] + "KeyError: k\n");
}

TEST_F(ExcPrintTest, EntryWithoutBlockNameAndNoTraceback) {
    kel_obj_t e = exception(&kel_type_ValueError, {});
    // Without entries the "Traceback" header is left out too, not just the lines below it.
    EXPECT_EQ(print_full(e), "ValueError: \n");
    kel_obj_exception_add_traceback(e, KEL_QSTR_args, 12, 0);
    // A block name of 0 means none is known, and the ", in ..." part is dropped.
    EXPECT_EQ(print_full(e), "Traceback (most recent call last):\n  File \"args\", line 12\nValueError: \n");
}

// Each level sets up a handler point, as the interpreter does for every
// function it runs, adds its own entry on the way out and raises again.
__attribute__((noinline)) void unwinding_level(int level) {
    // Levels start at 1, so the item at index 0 only fills the place.
    static const qstr blocks[] = {0, KEL_QSTR_value, KEL_QSTR_errno, KEL_QSTR_strerror};
    if (level > 3) {
        return;
    }
    nlr_buf_t nlr;
    // nlr_push returns 0 when the handler is set up, and control comes back here with another
    // result when something below raises. Level 3 always raises in this test, so each level ends
    // in the else branch.
    if (nlr_push(&nlr) == 0) {
        if (level < 3) {
            unwinding_level(level + 1);
        } else {
            kel_raise_ValueError(KEL_ERROR_TEXT("deep"));
        }
        // Only the path without a raise removes the handler here. In the else branch nlr_raise has
        // to reach the next level out and not this one.
        nlr_pop();
    } else {
        kel_obj_t exc = KEL_OBJ_FROM_PTR(nlr.ret_val);
        kel_obj_exception_add_traceback(exc, KEL_QSTR_args, (size_t)level * 10, blocks[level]);
        nlr_raise(exc);
    }
}

TEST_F(ExcPrintTest, TracebackBuiltWhileUnwindingNestedHandlers) {
    kel_obj_t exc = catch_raise([] { unwinding_level(1); });
    ASSERT_NE(exc, KEL_OBJ_NULL);
    EXPECT_EQ(print_full(exc),
        "Traceback (most recent call last):\n"
        "  File \"args\", line 10, in value\n"
        "  File \"args\", line 20, in errno\n"
        "  File \"args\", line 30, in strerror\n"
        "ValueError: deep\n");
}

const char *CONTEXT_SEP = "\nDuring handling of the above exception, another exception occurred:\n\n";
const char *CAUSE_SEP = "\nThe above exception was the direct cause of the following exception:\n\n";

TEST_F(ExcPrintTest, ChainedContextAndCause) {
    kel_obj_t inner = exception(&kel_type_KeyError, {str("inner")});
    kel_obj_exception_add_traceback(inner, KEL_QSTR_args, 1, 0);
    kel_obj_t outer = exception(&kel_type_ValueError, {str("outer")});
    kel_obj_exception_t *o = kel_obj_exception_get_native(outer);
    std::string inner_text = "Traceback (most recent call last):\n  File \"args\", line 1\nKeyError: inner\n";

    // The fields are set directly, because storing a cause through the attribute slot would also
    // set suppress_context. Each field can then be tested on its own.
    o->context = kel_obj_exception_get_native(inner);
    EXPECT_EQ(print_full(outer), inner_text + CONTEXT_SEP + "ValueError: outer\n");

    o->suppress_context = true;
    EXPECT_EQ(print_full(outer), "ValueError: outer\n") << "a suppressed context without a cause";

    // The cause is printed although the flag is still set, since the flag hides only the context.
    // The inner exception is now both cause and context, yet it appears once, with the cause
    // wording.
    o->cause = kel_obj_exception_get_native(inner);
    EXPECT_EQ(print_full(outer), inner_text + CAUSE_SEP + "ValueError: outer\n");
}

TEST_F(ExcPrintTest, SelfReferencingChainsPrintOnce) {
    kel_obj_t a = exception(&kel_type_ValueError, {str("a")});
    kel_obj_t b = exception(&kel_type_TypeError, {str("b")});
    kel_obj_exception_t *na = kel_obj_exception_get_native(a);
    kel_obj_exception_t *nb = kel_obj_exception_get_native(b);

    na->context = na;
    EXPECT_EQ(print_full(a), "ValueError: a\n");

    // The chain runs a, b, a. Printing starts at a, goes to b, finds that a has been visited and
    // stops, so b is printed first and then a.
    na->context = nb;
    nb->context = na;
    EXPECT_EQ(print_full(a), std::string("TypeError: b\n") + CONTEXT_SEP + "ValueError: a\n");
    // The marks are what stops the loop, and they must be cleared afterwards. One left behind
    // would cut the chain short in a later print.
    EXPECT_FALSE(na->marked);
    EXPECT_FALSE(nb->marked);
}

kel_obj_t raising_call(kel_obj_t self, size_t n_args, size_t n_kw, const kel_obj_t *args) {
    // None selects the raising path and any other argument is returned unchanged, so one callable
    // serves both halves of the protected call test. The argument count is not checked, so at
    // least one must be passed.
    if (args[0] == kel_const_none) {
        kel_raise_ValueError(KEL_ERROR_TEXT("bad"));
    }
    return args[0];
}

KEL_DEFINE_CONST_OBJ_TYPE(test_type_callable, KEL_QSTR_args, KEL_TYPE_FLAG_NONE, call, raising_call);
// The callable has no state, so the object is nothing more than the header that points to its
// type.
const kel_obj_base_t test_callable = {&test_type_callable};

capture_t console;

} // namespace

// The console output of the simulated board, captured for these tests.
void kel_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    // This function is defined outside the unnamed namespace because the runtime finds it by name
    // at link time. Inside it would have internal linkage and the runtime could not reach it.
    capture_t::strn(&console, str, len);
}

namespace {

TEST_F(ExcPrintTest, ProtectedCallPrintsAndSwallows) {
    kel_obj_t fun = KEL_OBJ_FROM_PTR(&test_callable);
    // The console buffer is shared by the whole program, so output from earlier tests is dropped
    // first.
    console.clear();
    EXPECT_EQ(kel_call_function_1_protected(fun, KEL_OBJ_NEW_SMALL_INT(3)), KEL_OBJ_NEW_SMALL_INT(3));
    EXPECT_EQ(console.str(), "");
    // A null result is how the caller learns that an exception was printed and swallowed. No entry
    // was recorded for it, so the console shows only the final line.
    EXPECT_EQ(kel_call_function_1_protected(fun, kel_const_none), KEL_OBJ_NULL);
    EXPECT_EQ(console.str(), "ValueError: bad\n");
}

} // namespace
