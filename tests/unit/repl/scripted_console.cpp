// The scripted console of the prompt tests.
#include "tests/unit/repl/scripted_console.h"

#include <cstring>

#include "shared/runtime/console_io.h"

namespace {
// Plays the terminal for the prompt code: reads advance script_pos through script, and writes
// gather in output until a test takes them.
std::string script;
size_t script_pos = 0;
std::string output;
} // namespace

namespace repl_test {

void console_script(const std::string &input) {
    script = input;
    script_pos = 0;
    output.clear();
}

std::string console_take_output() {
    std::string out;
    out.swap(output);
    return out;
}

} // namespace repl_test

void pyexec_console_write(const char *str, size_t len) {
    output.append(str, len);
}

void pyexec_console_write_str(const char *str) {
    output.append(str, std::strlen(str));
}

int pyexec_console_read(void) {
    if (script_pos >= script.size()) return -1;
    // The cast returns byte 0xff as 255, distinct from the -1 for an exhausted script.
    return static_cast<unsigned char>(script[script_pos++]);
}
