// parse_compile_execute: how each way a run ends becomes a result code, what
// the result record keeps, and the 0x04 framing of the raw prompt.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "py/exception.h"
#include "py/reader.h"
#include "py/scheduler.h"
#include "py/state.h"
#include "py/vstr.h"
#include "shared/runtime/pyexec.h"
#include "tests/support/kel_test_fixture.h"

namespace {
// Runs are judged by three things: the returned code, the result record and this text. The output
// hook below appends to it and nothing empties it between runs of one test, so a test that runs
// code twice must clear it itself or it will see both outputs. The hook stands outside the unnamed
// namespace because it needs external linkage to take the place of the weak one.
std::string console;
} // namespace

// The console as the test sees it (replaces the board's weak hook).
void kel_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    console.append(str, len);
}

namespace {

class PyexecTest : public kel_test::VmTest {
  protected:
    PyexecTest() : VmTest({.pystack_bytes = 4096}) {}
    void SetUp() override {
        // The base class has to start the interpreter first; clearing afterwards also drops
        // anything printed during the start.
        VmTest::SetUp();
        console.clear();
    }
    int run(const char *src, int options = EXEC_OPT_SOURCE_BUFFER,
        kel_parse_input_kind_t kind = KEL_PARSE_FILE_INPUT) {
        vstr_t buf;
        vstr_init(&buf, 16);
        vstr_add_str(&buf, src);
        // Zeroing the record keeps values from an earlier run from passing as results of this one.
        result_ = {};
        int r = parse_compile_execute(&buf, kind, options, &result_);
        // The source buffer belongs to this helper and has to last until the run has ended.
        vstr_clear(&buf);
        return r;
    }
    pyexec_result_t result_;
};

TEST_F(PyexecTest, ResultCodes) {
    struct Case {
        const char *src;
        int code;
        const char *printed;
    } cases[] = {
        {"x = 1", RESULT_OK, ""},
        {"import sys\nsys.exit()", RESULT_SYSTEM_EXIT, ""},
        {"import sys\nsys.exit(3)", RESULT_SYSTEM_EXIT | 3, ""},
        {"raise SystemExit('bye')", RESULT_SYSTEM_EXIT | 1, "bye\n"},
        {"raise SystemExit(-2)", RESULT_SYSTEM_EXIT | -2, ""},
        {"raise KeyboardInterrupt", RESULT_KEYBOARD_INTERRUPT, nullptr},
        {"1/0", RESULT_EXCEPTION, nullptr},
        {"x = (", RESULT_EXCEPTION, nullptr},
    };
    for (const Case &c : cases) {
        console.clear();
        EXPECT_EQ(run(c.src), c.code) << c.src;
        EXPECT_EQ(result_.return_code, c.code) << c.src;
        if (c.printed != nullptr) {
            EXPECT_EQ(console, c.printed) << c.src;
        } else {
            EXPECT_NE(console.find("Traceback (most recent call last):\n"), std::string::npos) << c.src;
        }
    }
}

TEST_F(PyexecTest, ReloadEndsTheRunSilently) {
    console.clear();
    // What reload_initiate does: the prebuilt reload exception becomes pending.
    KEL_STATE_THREAD(kel_pending_exception) = KEL_OBJ_FROM_PTR(&KEL_STATE_VM(kel_reload_exception));
    // The exception is already pending when the run starts, and the loop gives the interpreter
    // something to be interrupted in.
    EXPECT_EQ(run("for i in range(100):\n    pass"), RESULT_RELOAD);
    EXPECT_EQ(console, "");
}

TEST_F(PyexecTest, ResultRecordNamesTheInnermostFrame) {
    const char *name = "a_source_name_that_is_longer_than_thirty_two_characters.py";
    const char *src = "def f():\n    raise ValueError\n\nf()\n";
    result_ = {};
    EXPECT_EQ(pyexec_memory(src, std::strlen(src), name, &result_), RESULT_EXCEPTION);
    EXPECT_EQ(result_.exception_line, 2);
    // The record keeps the first 32 characters of a longer name and must still end it with a NUL,
    // since it is read as a C string.
    EXPECT_EQ(std::string(result_.exception_filename), std::string(name, 32));
    EXPECT_TRUE(kel_obj_is_exception_instance(result_.exception));
}

TEST_F(PyexecTest, RawPromptFraming) {
    EXPECT_EQ(run("print(1)", EXEC_OPT_PRINT_EOT | EXEC_OPT_SOURCE_BUFFER), RESULT_OK);
    // The first 0x04 closes the program's output and the second closes the error part, which is
    // empty after a good run.
    EXPECT_EQ(console, "1\n\x04\x04");
    console.clear();
    EXPECT_EQ(run("print(2)\n1/0", EXEC_OPT_PRINT_EOT | EXEC_OPT_SOURCE_BUFFER), RESULT_EXCEPTION);
    // Stopping here on a short text keeps the calls below from reading past its end.
    ASSERT_GE(console.size(), 5u);
    EXPECT_EQ(console.substr(0, 3), "2\n\x04");
    EXPECT_EQ(console.back(), '\x04');
    EXPECT_NE(console.find("ZeroDivisionError"), std::string::npos);
}

TEST_F(PyexecTest, InteractiveInputPrintsExpressionValues) {
    // Single input prints the value of a bare expression; the same source as file input, run next,
    // evaluates it and prints nothing.
    EXPECT_EQ(run("6 * 7", EXEC_OPT_REPL | EXEC_OPT_SOURCE_BUFFER | 0x02, KEL_PARSE_SINGLE_INPUT), RESULT_OK);
    EXPECT_EQ(console, "42\n");
    console.clear();
    EXPECT_EQ(run("6 * 7"), RESULT_OK);
    EXPECT_EQ(console, "");
}

// A reader that counts its close calls.
struct counted_reader_t {
    kel_reader_mem_t mem;
    int closes;
};

// The position stops at the end, so further reads keep returning the end marker.
uintptr_t counted_readbyte(void *data) {
    kel_reader_mem_t *m = &static_cast<counted_reader_t *>(data)->mem;
    return m->cur < m->end ? *m->cur++ : KEL_READER_EOF;
}

void counted_close(void *data) {
    static_cast<counted_reader_t *>(data)->closes++;
}

TEST_F(PyexecTest, ReaderIsClosedWhenTheRunFails) {
    const char *bad = "1/0\n";
    // The end pointer is start plus 4, the length of the source without its NUL.
    counted_reader_t state = {{0, (const uint8_t *)bad, (const uint8_t *)bad, (const uint8_t *)bad + 4}, 0};
    kel_reader_t reader = {&state, counted_readbyte, counted_close};
    // A null record is allowed, and the result then comes back only as the return value.
    EXPECT_EQ(parse_compile_execute(&reader, KEL_PARSE_FILE_INPUT, EXEC_OPT_SOURCE_READER, nullptr),
        RESULT_EXCEPTION);
    // The program compiles and fails only when it runs, so the close must not depend on a normal
    // end. The check accepts more than one close.
    EXPECT_GE(state.closes, 1);
}

} // namespace
