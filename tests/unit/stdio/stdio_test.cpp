// The console stream objects: stdin reads exactly what is asked (carriage
// returns as line feeds), only stdin reads and only stdout/stderr write
// (EPERM otherwise), flush and close succeed, and they print as io objects.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/kel_test_fixture.h"

namespace {
std::string console_in;
size_t console_pos = 0;
std::string console_out;
} // namespace

// The console hooks of this test binary (the board's are weak).
int kel_hal_stdin_rx_chr(void) {
    return console_pos < console_in.size() ? (unsigned char)console_in[console_pos++] : -1;
}
void kel_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    console_out.append(str, len);
}

namespace {

class Stdio : public kel_test::VmTest {
  protected:
    Stdio() : VmTest({.heap_bytes = 64 * 1024, .pystack_bytes = 4096}) {}
    std::string run(const std::string &src, const std::string &input) {
        console_in = input;
        console_pos = 0;
        console_out.clear();
        kel_obj_t exc = kel_test::catch_raise(
            [&] { kel_test::run_source(src.data(), src.size(), KEL_PARSE_FILE_INPUT); });
        if (exc != KEL_OBJ_NULL) {
            console_out += "<" + kel_test::exc_text(exc) + ">";
        }
        return console_out;
    }
};

TEST_F(Stdio, StdinReadsExactlyWhatIsAskedWithReturnsAsNewlines) {
    EXPECT_EQ(
        run("import sys\nprint(repr(sys.stdin.read(3)))\nprint(repr(sys.stdin.read(4)))\n", "ab\rcd\r\nef"),
        "'ab\\n'\n'cd\\n\\n'\n");
    EXPECT_EQ(run("import sys\nprint(repr(sys.stdin.read(5)))\n", "xy"), "'xy'\n") << "input ended early";
}

TEST_F(Stdio, EachStreamOnlyGoesItsOwnWay) {
    EXPECT_EQ(run("import sys\nsys.stdout.write('out\\n')\nsys.stderr.write('err\\n')\n"
                  "sys.stdout.flush()\nsys.stdout.close()\n",
                  ""),
        "out\nerr\n");
    std::string bad_write =
        run("import sys\ntry:\n    sys.stdin.write('x')\nexcept OSError as e:\n    print(e.args[0])\n", "");
    EXPECT_EQ(bad_write, "1\n");
    std::string bad_read =
        run("import sys\ntry:\n    sys.stdout.read(1)\nexcept OSError as e:\n    print(e.args[0])\n", "z");
    EXPECT_EQ(bad_read, "1\n");
    EXPECT_EQ(run("import sys\nprint(sys.stdin, sys.stdout, sys.stderr)\n", ""),
        "<io.TextIOWrapper 0> <io.TextIOWrapper 1> <io.TextIOWrapper 2>\n");
}

} // namespace
