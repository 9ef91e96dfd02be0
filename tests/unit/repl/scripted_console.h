// A console for the prompt tests: input bytes come from a script, output is
// collected. Replaces the prompts' console access in the test binary.
#pragma once

#include <string>

namespace repl_test {

void console_script(const std::string &input);
std::string console_take_output();

} // namespace repl_test
