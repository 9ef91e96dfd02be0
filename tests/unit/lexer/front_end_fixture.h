// Shared fixture of the lexer and parser tests: a fresh heap and interned-string
// pool per test, and helpers that run a body under a handler and describe the
// exception it raised (type, message and the line of its first traceback entry).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "py/lexer.h"
#include "py/objstr.h"
#include "py/vstr.h"
#include "tests/support/kel_test_fixture.h"

namespace fetest {

constexpr size_t HEAP_BYTES = 512 * 1024;
alignas(16) inline uint8_t heap_mem[HEAP_BYTES];

// Every token kind by its name (literals and layout) or its text (keywords
// and operators), as the lexer and parser tests write them.
inline const char *const token_name[KEL_TOKEN_NUM_KINDS] = {
    "END", "INVALID", "DEDENT_MISMATCH", "LONELY_STRING_OPEN", "MALFORMED_FSTRING", "NEWLINE",
    "INDENT", "DEDENT", "NAME", "INTEGER", "FLOAT_OR_IMAG", "STRING", "BYTES", "...",
    "False", "None", "True", "__debug__", "and", "as", "assert", "async", "await", "break",
    "class", "continue", "def", "del", "elif", "else", "except", "finally", "for", "from",
    "global", "if", "import", "in", "is", "lambda", "nonlocal", "not", "or", "pass", "raise",
    "return", "try", "while", "with", "yield",
    ":=", "~", "<", ">", "==", "<=", ">=", "!=",
    "|", "^", "&", "<<", ">>", "+", "-", "*", "@", "//", "/", "%", "**",
    "|=", "^=", "&=", "<<=", ">>=", "+=", "-=", "*=", "@=", "//=", "/=", "%=", "**=",
    "(", ")", "[", "]", "{", "}", ",", ":", ".", ";", "=", "->",
};

// What escaped from a body: empty type when nothing was raised.
struct Raised {
    std::string type;
    std::string message;
    long line = -1;  // line of the first traceback entry, -1 without one
};

inline Raised describe(kel_obj_t exc) {
    Raised r;
    r.type = kel_test::exc_type_name(exc);
    r.message = kel_test::print_as(exc, PRINT_STR);
    size_t n = 0;
    size_t *values = nullptr;
    kel_obj_exception_get_traceback(exc, &n, &values);
    if (n >= 3) {
        r.line = (long)values[1];
    }
    return r;
}

// Runs body under a handler. The body must not hold C++ objects with
// destructors across a raise.
inline Raised run_protected(const std::function<void()> &body) {
    kel_obj_t exc = kel_test::catch_raise(body);
    return exc == KEL_OBJ_NULL ? Raised{} : describe(exc);
}

class FrontEndTest : public kel_test::VmTest {
protected:
    kel_test::vm_options options() const override {
        return {.heap = heap_mem, .heap_bytes = HEAP_BYTES, .stack_limit = 1024 * 1024};
    }

    kel_lexer_t *lexer(const std::string &src) {
        // The lexer reads from the caller's buffer, which outlives it.
        source_ = src;
        return kel_lexer_new_from_str_len(qstr_from_str("<test>"), source_.data(), source_.size(), 0);
    }

    std::string source_;
};

}  // namespace fetest
