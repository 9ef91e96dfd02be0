// The runtime seen from Python source: small programs compiled and run at
// module level, checking the operations end to end through the interpreter.
#include "tests/unit/runtime/runtime_fixture.h"

namespace rttest {
namespace {

using SourceTest = RuntimeTest;

// Compiles and runs Python text and compares what comes out as text. Expression cases go through
// eval, which returns the repr or the exception text. Statement cases go through exec and leave
// their result in the global r, which is read back afterwards. The last test runs code in a dict
// of its own and checks that the previous namespaces return after both a normal and a raising run.
struct source_case {
    const char *src;
    const char *expect; // repr of the expression, or the exception text
};

TEST_F(SourceTest, Expressions) {
    // Power binds tighter than the minus sign, so -2**30 is the smallest small integer and
    // negating it needs a big one.
    const source_case cases[] = {
        {"-(-2**30)", "1073741824"},
        {"(2**29) * 2", "1073741824"},
        {"7 // -2, 7 % -2, 1 / 2, 2 ** -1, 0 ** 0", "(-4, -1, 0.5, 0.5, 1)"},
        {"{1: 2}[1]", "2"},
        {"{1: 2}[3]", "KeyError: 3"},
        {"3 in {3: 0}, 4 not in {3: 0}", "(True, True)"},
        {"nope", "NameError: name 'nope' isn't defined"},
        {"(1).nope", "AttributeError: 'int' object has no attribute 'nope'"},
        {"(1).__class__", "<class 'int'>"},
        {"1 + None", "TypeError: unsupported types for __add__: 'int', 'NoneType'"},
        {"dict(a=1)", "{'a': 1}"},
        {"__import__('sys').path", "['']"},
        {"repr(__import__('usys'))", "\"<module 'sys'>\""},
    };
    for (const source_case &c : cases) {
        EXPECT_EQ(eval(c.src), c.expect) << c.src;
    }
}

TEST_F(SourceTest, StatementsAtModuleLevel) {
    // A source that should succeed must bind r. In the generator case the value 5 returned by g
    // becomes the result of the yield from and is then yielded itself, which gives 1, 5, 6, 7.
    const source_case cases[] = {
        {"a, *b, c = (1, 2)\nr = (a, b, c)", "(1, [], 2)"},
        {"a, b = [1]", "ValueError: need more than 1 values to unpack"},
        {"d = {}\nd['k'] = 1\nd['k'] += 1\nr = d", "{'k': 2}"},
        {"x = 1\ndel x\ndel x", "KeyError: x"},
        {"r = [k for k in {1: 0}]", "[1]"},
        {"try:\n    raise KeyError(1)\nexcept (ValueError, 5):\n    pass", "TypeError"},
        {"import nosuch", "ImportError: no module named 'nosuch'"},
        {"class A:\n    x = 1\nr = A.x", "1"},
        {"def f(*a, **k):\n    return a, k\nr = f(*range(100))[0][99], f(**{'a': 1})",
            "(99, ((), {'a': 1}))"},
        {"def f(**k):\n    pass\nf(**{1: 2})", "TypeError: keywords must be strings"},
        {"import sys\nsys.path = [1]\nr = sys.path", "[1]"},
        {"import sys\ndel sys.path", "AttributeError"},
        {"import builtins\nbuiltins.len = lambda x: 7\nr = len([])", "7"},
        {"from sys import nothing", "ImportError: can't import name nothing"},
        {"def g():\n    yield 1\n    return 5\n"
         "def h():\n    r = yield from g()\n    yield r\n"
         "    yield from [6, 7]\n"
         "r = list(h())",
            "[1, 5, 6, 7]"},
    };
    // The cases share one interpreter, so their order matters: r keeps its value from an earlier
    // case, and the replaced builtins.len stays in force for the later ones.
    for (const source_case &c : cases) {
        std::string err = exec(c.src);
        std::string got = err;
        if (err.empty()) {
            got = repr(kel_load_global(qstr_from_str("r")));
        }
        // Only as many characters as expect has are compared, so "AttributeError" accepts any
        // message after it. A shorter result comes back whole from substr and fails.
        EXPECT_EQ(got.substr(0, strlen(c.expect)), c.expect) << c.src;
    }
}

// One dict serves as both globals and locals, as in module code, so top-level assignments in src
// end up in it.
kel_obj_t execute_in(const char *src, kel_obj_dict_t *globals) {
    qstr name = qstr_from_str("<exec>");
    kel_lexer_t *lex = kel_lexer_new_from_str_len(name, src, strlen(src), 0);
    return kel_parse_compile_execute(lex, KEL_PARSE_FILE_INPUT, globals, globals);
}

TEST_F(SourceTest, ExecuteSwitchesAndRestoresTheNamespaces) {
    kel_obj_t g = kel_obj_new_dict(0);
    kel_obj_dict_t *globals = KEL_OBJ_TO_PTR<kel_obj_dict_t>(g);
    execute_in("x = 5", globals);
    EXPECT_EQ(kel_obj_dict_get(g, q(qstr_from_str("x"))), small(5));
    EXPECT_EQ(kel_globals_get(), &KEL_STATE_VM(dict_main));
    EXPECT_EQ(
        raised_text([&] { execute_in("y = 1\nnope", globals); }), "NameError: name 'nope' isn't defined");
    // y was bound before the failing line ran, and the raise doesn't undo it.
    EXPECT_EQ(kel_obj_dict_get(g, q(qstr_from_str("y"))), small(1));
    EXPECT_EQ(kel_globals_get(), &KEL_STATE_VM(dict_main)) << "restored after the raise";
    EXPECT_EQ(kel_locals_get(), &KEL_STATE_VM(dict_main));
}

} // namespace
} // namespace rttest
