// Shared fixture of the lexer and parser tests: a fresh heap and interned-string
// pool per test, a lexer over a source the fixture keeps, and every token kind
// by name.
#pragma once

#include <cstdint>
#include <string>

#include "py/lexer.h"
#include "py/objstr.h"
#include "py/vstr.h"
#include "tests/support/kel_test_fixture.h"

namespace fetest {

// Every token kind by its name (literals and layout) or its text (keywords
// and operators), as the lexer and parser tests write them.
inline const char *const token_name[KEL_TOKEN_NUM_KINDS] = {
    "END",
    "INVALID",
    "DEDENT_MISMATCH",
    "LONELY_STRING_OPEN",
    "MALFORMED_FSTRING",
    "NEWLINE",
    "INDENT",
    "DEDENT",
    "NAME",
    "INTEGER",
    "FLOAT_OR_IMAG",
    "STRING",
    "BYTES",
    "...",
    "False",
    "None",
    "True",
    "__debug__",
    "and",
    "as",
    "assert",
    "async",
    "await",
    "break",
    "class",
    "continue",
    "def",
    "del",
    "elif",
    "else",
    "except",
    "finally",
    "for",
    "from",
    "global",
    "if",
    "import",
    "in",
    "is",
    "lambda",
    "nonlocal",
    "not",
    "or",
    "pass",
    "raise",
    "return",
    "try",
    "while",
    "with",
    "yield",
    ":=",
    "~",
    "<",
    ">",
    "==",
    "<=",
    ">=",
    "!=",
    "|",
    "^",
    "&",
    "<<",
    ">>",
    "+",
    "-",
    "*",
    "@",
    "//",
    "/",
    "%",
    "**",
    "|=",
    "^=",
    "&=",
    "<<=",
    ">>=",
    "+=",
    "-=",
    "*=",
    "@=",
    "//=",
    "/=",
    "%=",
    "**=",
    "(",
    ")",
    "[",
    "]",
    "{",
    "}",
    ",",
    ":",
    ".",
    ";",
    "=",
    "->",
};

using kel_test::describe;
using kel_test::Raised;
using kel_test::run_protected;

class FrontEndTest : public kel_test::VmTest {
  protected:
    FrontEndTest() : VmTest({.heap_bytes = 512 * 1024, .stack_limit = 1024 * 1024, .start_runtime = false}) {}

    kel_lexer_t *lexer(const std::string &src) {
        // The lexer reads from the caller's buffer, which outlives it.
        source_ = src;
        return kel_lexer_new_from_str_len(qstr_from_str("<test>"), source_.data(), source_.size(), 0);
    }

    std::string source_;
};

} // namespace fetest
