// Programs the compiler rejects: each raises SyntaxError naming the line of
// the offending construct and the scope it is in; deep nesting raises a
// clean error instead of overflowing the machine stack.
#include "compile_fixture.h"

namespace comptest {
namespace {

struct ErrorCase {
    const char *src;
    long line;
    const char *block;
};

const ErrorCase kErrors[] = {
    {"x = 1\nreturn x", 2, "<module>"},
    {"class C:\n  return 1", 2, "C"},
    {"x = 1\nbreak", 2, "<module>"},
    {"continue", 1, "<module>"},
    {"def f():\n  for x in y:\n    pass\n  break", 4, "f"},
    {"nonlocal x", 1, "<module>"},
    {"def f():\n  nonlocal x", 2, "f"},
    {"def f():\n  x = 1\n  global x", 3, "f"},
    {"def f(a, a): pass", 1, "f"},
    {"def f(a=1, b): pass", 1, "<module>"},
    {"def f(**kw, a): pass", 1, "f"},
    {"lambda a, *b, *c: 0", 1, "<lambda>"},
    // Invalid assignment targets.
    {"f() = 1", 1, "<module>"},
    {"1 = x", 1, "<module>"},
    {"a + b = 1", 1, "<module>"},
    {"() = x", 1, "<module>"},
    {"[x for x in y] = 1", 1, "<module>"},
    {"(x for x in y) = 1", 1, "<module>"},
    {"a, b += 1", 1, "<module>"},
    {"x = 1\n*a = b", 2, "<module>"},
    {"x, *a, *b = y", 1, "<module>"},
    {"for f() in y: pass", 1, "<module>"},
    {"with a as 1: pass", 1, "<module>"},
    {"_A = const(1)\nB = const(2)\nB = const(3)", 3, "<module>"},
    {"(a.b := 1)", 1, "<module>"},
    // Invalid deletions.
    {"del [a]", 1, "<module>"},
    {"del f()", 1, "<module>"},
    {"del ()", 1, "<module>"},
    // Starred expressions and call arguments.
    {"x = *a", 1, "<module>"},
    {"f(k=1, x)", 1, "<module>"},
    {"f(**d, x)", 1, "<module>"},
    {"f(**d, *a)", 1, "<module>"},
    {"f(k=1, *a)", 1, "<module>"},
    {"f(1=2)", 1, "<module>"},
    {"x = {1: 2, 3}", 1, "<module>"},
    {"x = {1, 2: 3}", 1, "<module>"},
    // Scope-dependent statements and expressions.
    {"class C:\n  def m():\n    super().f()", 3, "m"},
    {"await x", 1, "<module>"},
    {"yield 1", 1, "<module>"},
    {"class C:\n  yield 1", 2, "C"},
    {"async def f():\n  yield from x", 2, "f"},
    {"def f():\n  from m import *", 2, "f"},
    {"try:\n  pass\nexcept:\n  pass\nexcept E:\n  pass", 3, "<module>"},
    {"def f():\n  async for x in y: pass", 2, "f"},
    {"def f():\n  async with y: pass", 2, "f"},
    {"@kel.foo\ndef f(): pass", 1, "<module>"},
    {"def f():\n  x = 1\n  break", 3, "f"},
};

TEST_F(CompileTest, ProgramsWithCompileErrors) {
    for (const ErrorCase &c : kErrors) {
        Compiled m = compile(c.src);
        EXPECT_EQ(m.rc, nullptr) << c.src;
        EXPECT_EQ(raised_.type, "SyntaxError") << c.src << ": " << raised_.message;
        EXPECT_EQ(raised_.line, c.line) << c.src << ": " << raised_.message;
        EXPECT_EQ(raised_.block, c.block) << c.src;
    }
}

// Counts that the instruction operands hold in 8 bits are limited.
TEST_F(CompileTest, OperandCountLimits) {
    auto names = [](int n) {
        std::string out;
        for (int i = 0; i < n; i++) {
            out += (i ? ", a" : "a") + std::to_string(i);
        }
        return out;
    };
    struct {
        std::string src;
        bool ok;
    } cases[] = {
        {"f(" + names(255) + ")", true}, {"f(" + names(256) + ")", false},
        {"f(**d, " + std::string("k=1, ") + ")", true}, {names(255) + ", *b = x", true},
        {names(256) + ", *b = x", false}, {"*b, " + names(256) + " = x", false},
        {names(300) + " = x", true}, // UNPACK_SEQUENCE takes any count
    };
    for (const auto &c : cases) {
        Compiled m = compile(c.src + "\n");
        EXPECT_EQ(m.rc != nullptr, c.ok) << c.src.substr(0, 20) << ": " << raised_.message;
        if (!c.ok) {
            EXPECT_EQ(raised_.type, "SyntaxError");
            EXPECT_EQ(raised_.line, 1);
        }
    }
}

TEST_F(CompileTest, OversizedJumpRaisesRuntimeError) {
    // About 36 KB of loop body: the loop's jumps do not fit in 15 bits.
    std::string src = "while x:\n";
    for (int i = 0; i < 12000; i++) {
        src += "  y = 1\n";
    }
    Compiled m = compile(src);
    EXPECT_EQ(m.rc, nullptr);
    EXPECT_EQ(raised_.type, "RuntimeError") << raised_.message;
    // Half of that fits.
    src = "while x:\n";
    for (int i = 0; i < 5000; i++) {
        src += "  y = 1\n";
    }
    EXPECT_NE(compile(src).rc, nullptr) << raised_.message;
}

TEST_F(CompileTest, ErrorsLeaveTheHeapUsable) {
    // A failed compilation frees its tree and scopes; compiling goes on working.
    for (int i = 0; i < 50; i++) {
        compile("def f():\n  x = 1\n  def g():\n    nonlocal y\n");
        ASSERT_EQ(raised_.type, "SyntaxError");
    }
    EXPECT_EQ(
        listing("x = 1"), "<module>: LOAD_CONST_SMALL_INT 1; STORE_NAME x; LOAD_CONST_NONE; RETURN_VALUE");
}

TEST_F(CompileTest, DeepNestingRaisesCleanly) {
    // Thousands of levels of nesting: the parser handles them without recursion; the
    // compiler recurses per level and must stop with an error, not overflow.
    std::string with_items = "with a";
    for (int i = 0; i < 20000; i++) {
        with_items += ", a";
    }
    with_items += ":\n  pass\n";
    const std::string deep[] = {
        "x = " + std::string(10000, '-') + "y\n",
        "x = " + std::string(3000, '[') + std::string(3000, ']') + "\n",
        "x = " + std::string(3000, '{') + std::string(3000, '}') + "\n",
        with_items,
    };
    for (const std::string &src : deep) {
        Compiled m = compile(src);
        EXPECT_EQ(m.rc, nullptr) << src.substr(0, 12);
        EXPECT_EQ(raised_.type, "RuntimeError") << src.substr(0, 12) << raised_.message;
    }
    // Conditions nest by tail calls: whether they compile or raise, cleanly.
    std::string nots = "if ";
    for (int i = 0; i < 10000; i++) {
        nots += "not ";
    }
    Compiled m = compile(nots + "x:\n  pass\n");
    EXPECT_TRUE(m.rc != nullptr || raised_.type == "RuntimeError") << raised_.type;
    // Moderate nesting compiles.
    EXPECT_NE(compile("x = " + std::string(50, '-') + "y\n").rc, nullptr) << raised_.message;
}

} // namespace
} // namespace comptest
