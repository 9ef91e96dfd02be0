// The exact instructions the compiler produces for each construct: a table of
// small sources and their listings, plus preludes (argument names, counts,
// flags, cells) of functions, closures and classes.
#include "compile_fixture.h"

namespace comptest {
namespace {

// Pins the compiler's output by turning small sources into text and comparing that text with
// literals. Each row of the table pairs one source with the listing of every function it yields,
// and one test walks the whole table. The later tests decode the prelude stored ahead of a
// function's bytecode, or look at the raw code tree directly, for what a listing leaves out:
// argument names, state size, flags and cells. The last test runs the disassembler from source to
// printed text. They all build on the shared compile fixture, whose state must be fresh for each
// table row.
struct ListingCase {
    // Compiled with the default arguments of listing(), so as module source: the expected text
    // starts with <module>, and the body ends by returning None unless it raises, as in the
    // two-word row "raise E".
    const char *src;
    // Lines are joined by \n with none at the end, and a parent comes before its children: the
    // nonlocal row gives <module>, f, g. Jump operands count bytes, not instructions. In "if x:
    // y() else: z()" the code before the else branch takes 2+2+2+2+1+2 = 11 bytes (LOAD_NAME,
    // POP_JUMP_IF_FALSE, LOAD_NAME, CALL_FUNCTION, POP_TOP, JUMP), hence POP_JUMP_IF_FALSE 11. The
    // else branch adds 2+2+1, so the JUMP over it goes to 16.
    const char *expected; // one line per function: "name: INSN; INSN; ..."
};

// Jump operands are target offsets within the function's bytecode.
const ListingCase kListings[] = {
    // Assignment targets.
    {"x = 1", "<module>: LOAD_CONST_SMALL_INT 1; STORE_NAME x; LOAD_CONST_NONE; RETURN_VALUE"},
    {"x = y = []",
        "<module>: BUILD_LIST 0; DUP_TOP; STORE_NAME x; STORE_NAME y; LOAD_CONST_NONE; RETURN_VALUE"},
    {"a, b = b, a",
        "<module>: LOAD_NAME b; LOAD_NAME a; ROT_TWO; STORE_NAME a; STORE_NAME b; LOAD_CONST_NONE; "
        "RETURN_VALUE"},
    {"a, b = 1, 2",
        "<module>: LOAD_CONST_OBJ (1, 2); UNPACK_SEQUENCE 2; STORE_NAME a; STORE_NAME b; LOAD_CONST_NONE; "
        "RETURN_VALUE"},
    {"a, *b, c = x",
        "<module>: LOAD_NAME x; UNPACK_EX 1 1; STORE_NAME a; STORE_NAME b; STORE_NAME c; LOAD_CONST_NONE; "
        "RETURN_VALUE"},
    {"[a] = x", "<module>: LOAD_NAME x; UNPACK_SEQUENCE 1; STORE_NAME a; LOAD_CONST_NONE; RETURN_VALUE"},
    {"(a, [b, c]) = x",
        "<module>: LOAD_NAME x; UNPACK_SEQUENCE 2; STORE_NAME a; UNPACK_SEQUENCE 2; STORE_NAME b; STORE_NAME "
        "c; "
        "LOAD_CONST_NONE; RETURN_VALUE"},
    {"a.b = 1", "<module>: LOAD_CONST_SMALL_INT 1; LOAD_NAME a; STORE_ATTR b; LOAD_CONST_NONE; RETURN_VALUE"},
    {"a.b.c[1] = v",
        "<module>: LOAD_NAME v; LOAD_NAME a; LOAD_ATTR b; LOAD_ATTR c; LOAD_CONST_SMALL_INT 1; STORE_SUBSCR; "
        "LOAD_CONST_NONE; RETURN_VALUE"},
    {"x: int = 5", "<module>: LOAD_CONST_SMALL_INT 5; STORE_NAME x; LOAD_CONST_NONE; RETURN_VALUE"},
    {"x: int", "<module>: LOAD_CONST_NONE; RETURN_VALUE"},
    // Augmented assignment.
    {"x += 1",
        "<module>: LOAD_NAME x; LOAD_CONST_SMALL_INT 1; BINARY_OP +=; STORE_NAME x; LOAD_CONST_NONE; "
        "RETURN_VALUE"},
    {"a.b -= 2",
        "<module>: LOAD_NAME a; DUP_TOP; LOAD_ATTR b; LOAD_CONST_SMALL_INT 2; BINARY_OP -=; ROT_TWO; "
        "STORE_ATTR b; "
        "LOAD_CONST_NONE; RETURN_VALUE"},
    {"a[i] **= 2",
        "<module>: LOAD_NAME a; LOAD_NAME i; DUP_TOP_TWO; LOAD_SUBSCR; LOAD_CONST_SMALL_INT 2; BINARY_OP "
        "**=; "
        "ROT_THREE; STORE_SUBSCR; LOAD_CONST_NONE; RETURN_VALUE"},
    // Deletion.
    {"del a, b.c, d[1]",
        "<module>: DELETE_NAME a; LOAD_NAME b; LOAD_NULL; ROT_TWO; STORE_ATTR c; LOAD_NAME d; "
        "LOAD_CONST_SMALL_INT 1; "
        "LOAD_NULL; ROT_THREE; STORE_SUBSCR; LOAD_CONST_NONE; RETURN_VALUE"},
    {"del x[1:2]",
        "<module>: LOAD_NAME x; LOAD_CONST_SMALL_INT 1; LOAD_CONST_SMALL_INT 2; BUILD_SLICE 2; LOAD_NULL; "
        "ROT_THREE; "
        "STORE_SUBSCR; LOAD_CONST_NONE; RETURN_VALUE"},
    {"del (a, b)", "<module>: DELETE_NAME a; DELETE_NAME b; LOAD_CONST_NONE; RETURN_VALUE"},
    // if / while / for.
    {"if x:\n  y()\nelse:\n  z()",
        "<module>: LOAD_NAME x; POP_JUMP_IF_FALSE 11; LOAD_NAME y; CALL_FUNCTION 0; POP_TOP; JUMP 16; "
        "LOAD_NAME z; "
        "CALL_FUNCTION 0; POP_TOP; LOAD_CONST_NONE; RETURN_VALUE"},
    {"if 0:\n  x()\nelif 1:\n  y()\nelse:\n  z()",
        "<module>: LOAD_NAME y; CALL_FUNCTION 0; POP_TOP; LOAD_CONST_NONE; RETURN_VALUE"},
    {"while x:\n  y()\nelse:\n  z()",
        "<module>: JUMP 7; LOAD_NAME y; CALL_FUNCTION 0; POP_TOP; LOAD_NAME x; POP_JUMP_IF_TRUE 2; LOAD_NAME "
        "z; "
        "CALL_FUNCTION 0; POP_TOP; LOAD_CONST_NONE; RETURN_VALUE"},
    {"while 0:\n  x()\nelse:\n  y()",
        "<module>: LOAD_NAME y; CALL_FUNCTION 0; POP_TOP; LOAD_CONST_NONE; RETURN_VALUE"},
    {"while 1:\n  break", "<module>: JUMP 4; JUMP 0; LOAD_CONST_NONE; RETURN_VALUE"},
    {"while x:\n  continue",
        "<module>: JUMP 4; JUMP 4; LOAD_NAME x; POP_JUMP_IF_TRUE 2; LOAD_CONST_NONE; RETURN_VALUE"},
    {"for i in range(3):\n  f(i)",
        "<module>: LOAD_CONST_SMALL_INT 0; JUMP 15; DUP_TOP; STORE_NAME i; LOAD_NAME f; LOAD_NAME i; "
        "CALL_FUNCTION 1; "
        "POP_TOP; LOAD_CONST_SMALL_INT 1; BINARY_OP +=; DUP_TOP; LOAD_CONST_SMALL_INT 3; BINARY_OP <; "
        "POP_JUMP_IF_TRUE 3; POP_TOP; LOAD_CONST_NONE; RETURN_VALUE"},
    {"for i in range(n, m, -2):\n  pass",
        "<module>: LOAD_NAME m; LOAD_NAME n; JUMP 11; DUP_TOP; STORE_NAME i; LOAD_CONST_SMALL_INT -2; "
        "BINARY_OP +=; "
        "DUP_TOP_TWO; ROT_TWO; BINARY_OP >; POP_JUMP_IF_TRUE 6; POP_TOP; POP_TOP; LOAD_CONST_NONE; "
        "RETURN_VALUE"},
    {"for i in range(0, 10, 0):\n  pass",
        "<module>: LOAD_NAME range; LOAD_CONST_SMALL_INT 0; LOAD_CONST_SMALL_INT 10; LOAD_CONST_SMALL_INT 0; "
        "CALL_FUNCTION 3; GET_ITER_STACK; FOR_ITER 14; STORE_NAME i; JUMP 8; LOAD_CONST_NONE; RETURN_VALUE"},
    {"for x in y:\n  f()\nelse:\n  g()",
        "<module>: LOAD_NAME y; GET_ITER_STACK; FOR_ITER 14; STORE_NAME x; LOAD_NAME f; CALL_FUNCTION 0; "
        "POP_TOP; "
        "JUMP 3; LOAD_NAME g; CALL_FUNCTION 0; POP_TOP; LOAD_CONST_NONE; RETURN_VALUE"},
    {"for x in y:\n  break",
        "<module>: LOAD_NAME y; GET_ITER_STACK; FOR_ITER 13; STORE_NAME x; POP_TOP; POP_TOP; POP_TOP; "
        "POP_TOP; JUMP 13; "
        "LOAD_CONST_NONE; RETURN_VALUE"},
    // break and continue through try/finally and with.
    {"for x in y:\n  try:\n    break\n  finally:\n    f()",
        "<module>: LOAD_NAME y; GET_ITER_STACK; FOR_ITER 20; STORE_NAME x; SETUP_FINALLY 12; UNWIND_JUMP 20 "
        "1 for; "
        "LOAD_NAME f; CALL_FUNCTION 0; POP_TOP; END_FINALLY; JUMP 3; LOAD_CONST_NONE; RETURN_VALUE"},
    {"while x:\n  with a:\n    continue",
        "<module>: JUMP 12; LOAD_NAME a; SETUP_WITH 10; POP_TOP; UNWIND_JUMP 12 1; WITH_CLEANUP; "
        "END_FINALLY; LOAD_NAME x; POP_JUMP_IF_TRUE 2; LOAD_CONST_NONE; RETURN_VALUE"},
    // with, try.
    {"with a as b, c:\n  f()",
        "<module>: LOAD_NAME a; SETUP_WITH 20; STORE_NAME b; LOAD_NAME c; SETUP_WITH 17; POP_TOP; LOAD_NAME "
        "f; "
        "CALL_FUNCTION 0; POP_TOP; LOAD_CONST_NONE; WITH_CLEANUP; END_FINALLY; LOAD_CONST_NONE; "
        "WITH_CLEANUP; "
        "END_FINALLY; LOAD_CONST_NONE; RETURN_VALUE"},
    {"try:\n  f()\nexcept E as e:\n  g()\nexcept:\n  h()\nelse:\n  k()",
        "<module>: SETUP_EXCEPT 9; LOAD_NAME f; CALL_FUNCTION 0; POP_TOP; POP_EXCEPT_JUMP 42; DUP_TOP; "
        "LOAD_NAME E; "
        "BINARY_OP exc_match; POP_JUMP_IF_FALSE 33; STORE_NAME e; SETUP_FINALLY 25; LOAD_NAME g; "
        "CALL_FUNCTION 0; "
        "POP_TOP; LOAD_CONST_NONE; LOAD_CONST_NONE; STORE_NAME e; DELETE_NAME e; END_FINALLY; "
        "POP_EXCEPT_JUMP 47; "
        "POP_TOP; LOAD_NAME h; CALL_FUNCTION 0; POP_TOP; POP_EXCEPT_JUMP 47; END_FINALLY; LOAD_NAME k; "
        "CALL_FUNCTION 0; POP_TOP; LOAD_CONST_NONE; RETURN_VALUE"},
    {"try:\n  f()\nfinally:\n  g()",
        "<module>: SETUP_FINALLY 8; LOAD_NAME f; CALL_FUNCTION 0; POP_TOP; LOAD_CONST_NONE; LOAD_NAME g; "
        "CALL_FUNCTION 0; POP_TOP; END_FINALLY; LOAD_CONST_NONE; RETURN_VALUE"},
    {"try:\n  f()\nexcept E:\n  pass\nfinally:\n  g()",
        "<module>: SETUP_FINALLY 22; SETUP_EXCEPT 11; LOAD_NAME f; CALL_FUNCTION 0; POP_TOP; POP_EXCEPT_JUMP "
        "21; "
        "DUP_TOP; LOAD_NAME E; BINARY_OP exc_match; POP_JUMP_IF_FALSE 20; POP_TOP; POP_EXCEPT_JUMP 21; "
        "END_FINALLY; "
        "LOAD_CONST_NONE; LOAD_NAME g; CALL_FUNCTION 0; POP_TOP; END_FINALLY; LOAD_CONST_NONE; RETURN_VALUE"},
    // raise, assert.
    {"raise", "<module>: RAISE_LAST"},
    {"raise E", "<module>: LOAD_NAME E; RAISE_OBJ"},
    {"raise E from C", "<module>: LOAD_NAME E; LOAD_NAME C; RAISE_FROM"},
    {"assert x, 'm'",
        "<module>: LOAD_NAME x; POP_JUMP_IF_TRUE 11; LOAD_GLOBAL AssertionError; LOAD_CONST_STRING 'm'; "
        "CALL_FUNCTION 1; RAISE_OBJ; LOAD_CONST_NONE; RETURN_VALUE"},
    // Imports.
    {"import a.b.c",
        "<module>: LOAD_CONST_SMALL_INT 0; LOAD_CONST_NONE; IMPORT_NAME a.b.c; STORE_NAME a; "
        "LOAD_CONST_NONE; RETURN_VALUE"},
    {"import a.b as d, e",
        "<module>: LOAD_CONST_SMALL_INT 0; LOAD_CONST_NONE; IMPORT_NAME a.b; LOAD_ATTR b; STORE_NAME d; "
        "LOAD_CONST_SMALL_INT 0; LOAD_CONST_NONE; IMPORT_NAME e; STORE_NAME e; LOAD_CONST_NONE; "
        "RETURN_VALUE"},
    {"from . import x",
        "<module>: LOAD_CONST_SMALL_INT 1; LOAD_CONST_STRING 'x'; BUILD_TUPLE 1; IMPORT_NAME ; IMPORT_FROM "
        "x; "
        "STORE_NAME x; POP_TOP; LOAD_CONST_NONE; RETURN_VALUE"},
    {"from ..m import a, b as c",
        "<module>: LOAD_CONST_SMALL_INT 2; LOAD_CONST_STRING 'a'; LOAD_CONST_STRING 'b'; BUILD_TUPLE 2; "
        "IMPORT_NAME m; "
        "IMPORT_FROM a; STORE_NAME a; IMPORT_FROM b; STORE_NAME c; POP_TOP; LOAD_CONST_NONE; RETURN_VALUE"},
    {"from ... import x",
        "<module>: LOAD_CONST_SMALL_INT 3; LOAD_CONST_STRING 'x'; BUILD_TUPLE 1; IMPORT_NAME ; IMPORT_FROM "
        "x; "
        "STORE_NAME x; POP_TOP; LOAD_CONST_NONE; RETURN_VALUE"},
    {"from m import *",
        "<module>: LOAD_CONST_SMALL_INT 0; LOAD_CONST_STRING '*'; BUILD_TUPLE 1; IMPORT_NAME m; IMPORT_STAR; "
        "LOAD_CONST_NONE; RETURN_VALUE"},
    // global / nonlocal and closures.
    {"def f():\n  global x\n  x = 1\n  return y",
        "<module>: MAKE_FUNCTION f; STORE_NAME f; LOAD_CONST_NONE; RETURN_VALUE\n"
        "f: LOAD_CONST_SMALL_INT 1; STORE_GLOBAL x; LOAD_GLOBAL y; RETURN_VALUE"},
    {"def f():\n  x = 1\n  def g():\n    nonlocal x\n    x = 2\n  return g",
        "<module>: MAKE_FUNCTION f; STORE_NAME f; LOAD_CONST_NONE; RETURN_VALUE\n"
        "f: LOAD_CONST_SMALL_INT 1; STORE_DEREF 1; LOAD_FAST 1; MAKE_CLOSURE g 1; STORE_FAST 0; LOAD_FAST 0; "
        "RETURN_VALUE\n"
        "g: LOAD_CONST_SMALL_INT 2; STORE_DEREF 0; LOAD_CONST_NONE; RETURN_VALUE"},
    // Functions, lambdas, classes, decorators.
    {"def f(a, b=1, *args, c, d=2, **kw) -> int:\n  pass",
        "<module>: LOAD_CONST_SMALL_INT 1; BUILD_TUPLE 1; BUILD_MAP 0; LOAD_CONST_SMALL_INT 2; "
        "LOAD_CONST_STRING 'd'; "
        "STORE_MAP; MAKE_FUNCTION_DEFARGS f; STORE_NAME f; LOAD_CONST_NONE; RETURN_VALUE\n"
        "f: LOAD_CONST_NONE; RETURN_VALUE"},
    {"f = lambda x, y=2: x + y",
        "<module>: LOAD_CONST_SMALL_INT 2; BUILD_TUPLE 1; LOAD_NULL; MAKE_FUNCTION_DEFARGS <lambda>; "
        "STORE_NAME f; "
        "LOAD_CONST_NONE; RETURN_VALUE\n"
        "<lambda>: LOAD_FAST 0; LOAD_FAST 1; BINARY_OP +; RETURN_VALUE"},
    {"class K(B):\n  def m(self):\n    return super().m(1)",
        "<module>: LOAD_BUILD_CLASS; MAKE_FUNCTION K; LOAD_CONST_STRING 'K'; LOAD_NAME B; CALL_FUNCTION 3; "
        "STORE_NAME K; LOAD_CONST_NONE; RETURN_VALUE\n"
        "K: LOAD_NAME __name__; STORE_NAME __module__; LOAD_CONST_STRING 'K'; STORE_NAME __qualname__; "
        "LOAD_FAST 0; "
        "MAKE_CLOSURE m 1; STORE_NAME m; LOAD_FAST 0; RETURN_VALUE\n"
        "m: LOAD_GLOBAL super; LOAD_DEREF 0; LOAD_FAST 1; LOAD_SUPER_METHOD m; LOAD_CONST_SMALL_INT 1; "
        "CALL_METHOD 1; "
        "RETURN_VALUE"},
    {"class K():\n  x = 1",
        "<module>: LOAD_BUILD_CLASS; MAKE_FUNCTION K; LOAD_CONST_STRING 'K'; CALL_FUNCTION 2; STORE_NAME K; "
        "LOAD_CONST_NONE; RETURN_VALUE\n"
        "K: LOAD_NAME __name__; STORE_NAME __module__; LOAD_CONST_STRING 'K'; STORE_NAME __qualname__; "
        "LOAD_CONST_SMALL_INT 1; STORE_NAME x; LOAD_CONST_NONE; RETURN_VALUE"},
    {"@d1\n@d2.x(3)\ndef f(): pass",
        "<module>: LOAD_NAME d1; LOAD_NAME d2; LOAD_ATTR x; LOAD_CONST_SMALL_INT 3; CALL_FUNCTION 1; "
        "MAKE_FUNCTION f; "
        "CALL_FUNCTION 1; CALL_FUNCTION 1; STORE_NAME f; LOAD_CONST_NONE; RETURN_VALUE\n"
        "f: LOAD_CONST_NONE; RETURN_VALUE"},
    {"@kel.bytecode\ndef f(): pass",
        "<module>: MAKE_FUNCTION f; STORE_NAME f; LOAD_CONST_NONE; RETURN_VALUE\nf: LOAD_CONST_NONE; "
        "RETURN_VALUE"},
    // Generators and coroutines.
    {"def g():\n  x = yield 1\n  yield from y\n  yield",
        "<module>: MAKE_FUNCTION g; STORE_NAME g; LOAD_CONST_NONE; RETURN_VALUE\n"
        "g: LOAD_CONST_SMALL_INT 1; YIELD_VALUE; STORE_FAST 0; LOAD_GLOBAL y; GET_ITER; LOAD_CONST_NONE; "
        "YIELD_FROM; "
        "POP_TOP; LOAD_CONST_NONE; YIELD_VALUE; POP_TOP; LOAD_CONST_NONE; RETURN_VALUE"},
    {"async def f():\n  await x",
        "<module>: MAKE_FUNCTION f; STORE_NAME f; LOAD_CONST_NONE; RETURN_VALUE\n"
        "f: LOAD_GLOBAL x; LOAD_METHOD __await__; CALL_METHOD 0; LOAD_CONST_NONE; YIELD_FROM; POP_TOP; "
        "LOAD_CONST_NONE; RETURN_VALUE"},
    {"async def f():\n  async for i in y:\n    g()",
        "<module>: MAKE_FUNCTION f; STORE_NAME f; LOAD_CONST_NONE; RETURN_VALUE\n"
        "f: LOAD_GLOBAL y; LOAD_METHOD __aiter__; CALL_METHOD 0; SETUP_EXCEPT 19; DUP_TOP; LOAD_METHOD "
        "__anext__; "
        "CALL_METHOD 0; GET_ITER; LOAD_CONST_NONE; YIELD_FROM; STORE_FAST 0; POP_EXCEPT_JUMP 29; DUP_TOP; "
        "LOAD_GLOBAL StopAsyncIteration; BINARY_OP exc_match; POP_JUMP_IF_FALSE 28; POP_TOP; POP_EXCEPT_JUMP "
        "36; "
        "END_FINALLY; LOAD_GLOBAL g; CALL_FUNCTION 0; POP_TOP; JUMP 6; POP_TOP; LOAD_CONST_NONE; "
        "RETURN_VALUE"},
    {"async def f():\n  async with a:\n    pass",
        "<module>: MAKE_FUNCTION f; STORE_NAME f; LOAD_CONST_NONE; RETURN_VALUE\n"
        "f: LOAD_GLOBAL a; DUP_TOP; LOAD_METHOD __aenter__; CALL_METHOD 0; GET_ITER; LOAD_CONST_NONE; "
        "YIELD_FROM; "
        "POP_TOP; SETUP_FINALLY 17; LOAD_CONST_NONE; ROT_TWO; JUMP 48; DUP_TOP; LOAD_GLOBAL BaseException; "
        "BINARY_OP exc_match; POP_JUMP_IF_FALSE 46; DUP_TOP; ROT_THREE; ROT_TWO; LOAD_METHOD __aexit__; "
        "ROT_THREE; "
        "ROT_THREE; DUP_TOP; LOAD_ATTR __class__; ROT_TWO; LOAD_CONST_NONE; CALL_METHOD 3; GET_ITER; "
        "LOAD_CONST_NONE; YIELD_FROM; POP_JUMP_IF_FALSE 59; POP_TOP; LOAD_CONST_NONE; JUMP 59; ROT_THREE; "
        "ROT_THREE; "
        "LOAD_METHOD __aexit__; LOAD_CONST_NONE; DUP_TOP; DUP_TOP; CALL_METHOD 3; GET_ITER; LOAD_CONST_NONE; "
        "YIELD_FROM; POP_TOP; END_FINALLY; LOAD_CONST_NONE; RETURN_VALUE"},
    // Comprehensions and generator expressions.
    {"[x for x in y if x]",
        "<module>: MAKE_FUNCTION <listcomp>; LOAD_NAME y; CALL_FUNCTION 1; POP_TOP; LOAD_CONST_NONE; "
        "RETURN_VALUE\n"
        "<listcomp>: BUILD_LIST 0; LOAD_FAST 0; GET_ITER_STACK; FOR_ITER 15; STORE_FAST 1; LOAD_FAST 1; "
        "POP_JUMP_IF_FALSE 4; LOAD_FAST 1; STORE_COMP list 5; JUMP 4; RETURN_VALUE"},
    {"{k: v for k, v in d}",
        "<module>: MAKE_FUNCTION <dictcomp>; LOAD_NAME d; CALL_FUNCTION 1; POP_TOP; LOAD_CONST_NONE; "
        "RETURN_VALUE\n"
        "<dictcomp>: BUILD_MAP 0; LOAD_FAST 0; GET_ITER_STACK; FOR_ITER 16; UNPACK_SEQUENCE 2; STORE_FAST 1; "
        "STORE_FAST 2; LOAD_FAST 2; LOAD_FAST 1; STORE_COMP dict 6; JUMP 4; RETURN_VALUE"},
    {"{x for x in y}",
        "<module>: MAKE_FUNCTION <setcomp>; LOAD_NAME y; CALL_FUNCTION 1; POP_TOP; LOAD_CONST_NONE; "
        "RETURN_VALUE\n"
        "<setcomp>: BUILD_SET 0; LOAD_FAST 0; GET_ITER_STACK; FOR_ITER 12; STORE_FAST 1; LOAD_FAST 1; "
        "STORE_COMP set 5; JUMP 4; RETURN_VALUE"},
    {"(x for x in y)",
        "<module>: MAKE_FUNCTION <genexpr>; LOAD_NAME y; GET_ITER; CALL_FUNCTION 1; POP_TOP; "
        "LOAD_CONST_NONE; RETURN_VALUE\n"
        "<genexpr>: LOAD_NULL; LOAD_FAST 0; LOAD_NULL; LOAD_NULL; FOR_ITER 12; STORE_FAST 1; LOAD_FAST 1; "
        "YIELD_VALUE; POP_TOP; JUMP 4; LOAD_CONST_NONE; RETURN_VALUE"},
    {"[x for a in b for x in a]",
        "<module>: MAKE_FUNCTION <listcomp>; LOAD_NAME b; CALL_FUNCTION 1; POP_TOP; LOAD_CONST_NONE; "
        "RETURN_VALUE\n"
        "<listcomp>: BUILD_LIST 0; LOAD_FAST 0; GET_ITER_STACK; FOR_ITER 19; STORE_FAST 1; LOAD_FAST 1; "
        "GET_ITER_STACK; FOR_ITER 17; STORE_FAST 2; LOAD_FAST 2; STORE_COMP list 9; JUMP 9; JUMP 4; "
        "RETURN_VALUE"},
    {"f(x for x in y)",
        "<module>: LOAD_NAME f; MAKE_FUNCTION <genexpr>; LOAD_NAME y; GET_ITER; CALL_FUNCTION 1; "
        "CALL_FUNCTION 1; "
        "POP_TOP; LOAD_CONST_NONE; RETURN_VALUE\n"
        "<genexpr>: LOAD_NULL; LOAD_FAST 0; LOAD_NULL; LOAD_NULL; FOR_ITER 12; STORE_FAST 1; LOAD_FAST 1; "
        "YIELD_VALUE; POP_TOP; JUMP 4; LOAD_CONST_NONE; RETURN_VALUE"},
    // Expressions.
    {"a if c else b",
        "<module>: LOAD_NAME c; POP_JUMP_IF_FALSE 8; LOAD_NAME a; JUMP 10; LOAD_NAME b; POP_TOP; "
        "LOAD_CONST_NONE; "
        "RETURN_VALUE"},
    {"a or b and c",
        "<module>: LOAD_NAME a; JUMP_IF_TRUE_OR_POP 10; LOAD_NAME b; JUMP_IF_FALSE_OR_POP 10; LOAD_NAME c; "
        "POP_TOP; "
        "LOAD_CONST_NONE; RETURN_VALUE"},
    {"a < b < c",
        "<module>: LOAD_NAME a; LOAD_NAME b; DUP_TOP; ROT_THREE; BINARY_OP <; JUMP_IF_FALSE_OR_POP 14; "
        "LOAD_NAME c; "
        "BINARY_OP <; JUMP 16; ROT_TWO; POP_TOP; POP_TOP; LOAD_CONST_NONE; RETURN_VALUE"},
    {"x = a not in b",
        "<module>: LOAD_NAME a; LOAD_NAME b; BINARY_OP in; UNARY_OP not; STORE_NAME x; LOAD_CONST_NONE; "
        "RETURN_VALUE"},
    {"x = a is not b",
        "<module>: LOAD_NAME a; LOAD_NAME b; BINARY_OP is; UNARY_OP not; STORE_NAME x; LOAD_CONST_NONE; "
        "RETURN_VALUE"},
    {"x = -a ** b | c & ~d",
        "<module>: LOAD_NAME a; LOAD_NAME b; BINARY_OP **; UNARY_OP -; LOAD_NAME c; LOAD_NAME d; UNARY_OP ~; "
        "BINARY_OP &; BINARY_OP |; STORE_NAME x; LOAD_CONST_NONE; RETURN_VALUE"},
    {"if not x or y:\n  pass",
        "<module>: LOAD_NAME x; POP_JUMP_IF_FALSE 8; LOAD_NAME y; POP_JUMP_IF_FALSE 8; LOAD_CONST_NONE; "
        "RETURN_VALUE"},
    {"if (n := f()):\n  pass",
        "<module>: LOAD_NAME f; CALL_FUNCTION 0; DUP_TOP; STORE_NAME n; POP_JUMP_IF_FALSE 9; "
        "LOAD_CONST_NONE; RETURN_VALUE"},
    // Calls, subscripts, attributes, displays.
    {"f(*a, *b, k=1, **d)",
        "<module>: LOAD_NAME f; LOAD_NAME a; LOAD_NAME b; LOAD_CONST_STRING 'k'; LOAD_CONST_SMALL_INT 1; "
        "LOAD_NULL; "
        "LOAD_NAME d; LOAD_CONST_SMALL_INT 3; CALL_FUNCTION_VAR_KW 2 kw=2; POP_TOP; LOAD_CONST_NONE; "
        "RETURN_VALUE"},
    {"o.m(1, x=2)",
        "<module>: LOAD_NAME o; LOAD_METHOD m; LOAD_CONST_SMALL_INT 1; LOAD_CONST_STRING 'x'; "
        "LOAD_CONST_SMALL_INT 2; "
        "CALL_METHOD 1 kw=1; POP_TOP; LOAD_CONST_NONE; RETURN_VALUE"},
    {"class K(*bases): pass",
        "<module>: LOAD_BUILD_CLASS; MAKE_FUNCTION K; LOAD_CONST_STRING 'K'; LOAD_NAME bases; "
        "LOAD_CONST_SMALL_INT 4; "
        "CALL_FUNCTION_VAR_KW 3; STORE_NAME K; LOAD_CONST_NONE; RETURN_VALUE\n"
        "K: LOAD_NAME __name__; STORE_NAME __module__; LOAD_CONST_STRING 'K'; STORE_NAME __qualname__; "
        "LOAD_CONST_NONE; RETURN_VALUE"},
    {"x = a[1:2, ::3]",
        "<module>: LOAD_NAME a; LOAD_CONST_SMALL_INT 1; LOAD_CONST_SMALL_INT 2; BUILD_SLICE 2; "
        "LOAD_CONST_NONE; "
        "LOAD_CONST_NONE; LOAD_CONST_SMALL_INT 3; BUILD_SLICE 3; BUILD_TUPLE 2; LOAD_SUBSCR; STORE_NAME x; "
        "LOAD_CONST_NONE; RETURN_VALUE"},
    {"x = a[:]",
        "<module>: LOAD_NAME a; LOAD_CONST_NONE; LOAD_CONST_NONE; BUILD_SLICE 2; LOAD_SUBSCR; STORE_NAME x; "
        "LOAD_CONST_NONE; RETURN_VALUE"},
    {"x = a.b.c",
        "<module>: LOAD_NAME a; LOAD_ATTR b; LOAD_ATTR c; STORE_NAME x; LOAD_CONST_NONE; RETURN_VALUE"},
    {"d = {'b': 1, 'a': 2}",
        "<module>: BUILD_MAP 2; LOAD_CONST_SMALL_INT 1; LOAD_CONST_STRING 'b'; STORE_MAP; "
        "LOAD_CONST_SMALL_INT 2; "
        "LOAD_CONST_STRING 'a'; STORE_MAP; STORE_NAME d; LOAD_CONST_NONE; RETURN_VALUE"},
    {"s = {1, 2}",
        "<module>: LOAD_CONST_SMALL_INT 1; LOAD_CONST_SMALL_INT 2; BUILD_SET 2; STORE_NAME s; "
        "LOAD_CONST_NONE; RETURN_VALUE"},
    {"OrderedDict({'b': 1})",
        "<module>: LOAD_NAME OrderedDict; CALL_FUNCTION 0; LOAD_CONST_SMALL_INT 1; LOAD_CONST_STRING 'b'; "
        "STORE_MAP; "
        "POP_TOP; LOAD_CONST_NONE; RETURN_VALUE"},
    {"t = (1, y)",
        "<module>: LOAD_CONST_SMALL_INT 1; LOAD_NAME y; BUILD_TUPLE 2; STORE_NAME t; LOAD_CONST_NONE; "
        "RETURN_VALUE"},
    {"t = ()", "<module>: BUILD_TUPLE 0; STORE_NAME t; LOAD_CONST_NONE; RETURN_VALUE"},
    {"x = 1.5", "<module>: LOAD_CONST_OBJ 1.5; STORE_NAME x; LOAD_CONST_NONE; RETURN_VALUE"},
    {"x = ...", "<module>: LOAD_CONST_OBJ Ellipsis; STORE_NAME x; LOAD_CONST_NONE; RETURN_VALUE"},
    {"x = f'{a}b'",
        "<module>: LOAD_CONST_STRING '{}b'; LOAD_METHOD format; LOAD_NAME a; CALL_METHOD 1; STORE_NAME x; "
        "LOAD_CONST_NONE; RETURN_VALUE"},
};

// Compares complete strings, so changing the encoded size of one instruction shifts the jump
// operands of rows whose instruction order stays the same. When a row fails after such a change,
// add up the byte sizes again before deciding that the control flow is different.
TEST_F(CompileTest, ListingsOfEveryConstruct) {
    // Rows do not depend on each other and may be added anywhere. Some rows pin a shortcut next to
    // its limit: range(3) becomes a counter kept on the stack, where JUMP 15 goes to the test and
    // POP_JUMP_IF_TRUE 3 goes back to the body. range(0, 10, 0) has a zero step and keeps the real
    // call to range with the general iterator loop.
    for (const ListingCase &c : kListings) {
        // EXPECT lets the remaining rows run after a mismatch. The source is added to the message
        // because every row fails at this same line of the test, and the listing alone may not
        // show which row it was.
        EXPECT_EQ(listing(c.src), c.expected) << c.src;
        // Each case starts from a fresh heap and string pool.
        TearDown();
        // The order matters: the framework has already called SetUp before the body and will call
        // TearDown after it. Tearing down first and setting up again keeps the calls paired, also
        // after the last row, where this SetUp gives the framework's final TearDown a live fixture
        // to take apart.
        SetUp();
    }
}

// Adds a one-line text form of a decoded prelude to the compile fixture, so that a test can check
// every field with a single string comparison. Tests that need more than a direct child of the
// module, such as a function nested in a function, compile the source themselves and walk the
// children.
class PreludeTest : public CompileTest {
  protected:
    // "A K D flags state exc | arg names | cells" of the first child (or the module).
    std::string prelude_of(const std::string &src, int child = 0) {
        // The result stays in a local until the end, because the raw code comes from it and the
        // argument names are looked up through its context.
        Compiled c = compile(src);
        // A source that fails to compile gives a string no prelude can equal, so the test reports
        // the exception message as an ordinary mismatch instead of reading through a null pointer.
        if (c.rc == nullptr) {
            return "raised " + raised_.message;
        }
        // A negative child picks the module itself, as the nested try check does with -1.
        // Otherwise child indexes the functions defined directly in the module, so the source has
        // to define at least child + 1 of them; a function inside another function is out of reach
        // here.
        const kel_raw_code_t *rc = child < 0 ? c.rc : c.rc->children[child];
        kel_bytecode_prelude_t pre;
        // Fills pre from the front of the function data. The counts and flags land in pre.sig,
        // while arg_names is still encoded and has to be decoded name by name below.
        kel_bytecode_prelude_decode(rc->fun_data, &pre);
        char head[96];
        // The casts make each argument match its %u or %02x, whatever integer type the field has.
        // With 32-bit unsigned values the longest result is 13 fixed characters, five numbers of
        // 10 digits and one of 8 hex digits, 71 in all, so 96 bytes leave room for the terminator.
        // Flags have at least two digits: 6 prints as F06.
        snprintf(head, sizeof head, "A%u K%u D%u F%02x S%u E%u |", (unsigned)pre.sig.n_pos_args,
            (unsigned)pre.sig.n_kwonly_args, (unsigned)pre.sig.n_def_pos_args, (unsigned)pre.sig.scope_flags,
            (unsigned)pre.sig.n_state, (unsigned)pre.sig.n_exc_stack);
        std::string out = head;
        // A separate cursor, since each decode below moves it past one name and pre itself should
        // stay as decoded.
        const uint8_t *p = pre.arg_names;
        // Only positional and keyword-only parameters have names stored here. *args and **kw show
        // up as flag bits instead, so f(a, *args, b, **kw) has 1 + 1 = 2 names and prints "a b".
        for (size_t i = 0; i < pre.sig.n_pos_args + pre.sig.n_kwonly_args; i++) {
            out += " ";
            // The decoded number is an index into this compilation's qstr table, not a qstr, so it
            // must go through the table of the same context. Names have to be decoded in order,
            // because each call starts where the one before it stopped.
            out += qstr_str(c.context->constants.qstr_table[kel_decode_uint(&p)]);
        }
        out += " |";
        // Without cells nothing follows the second bar, so a function with no names and no cells
        // ends in "| |".
        for (size_t i = 0; i < pre.n_cell; i++) {
            // Prints the number of the local that is a cell, in decimal. A closure's captured
            // cells are not in this list; they are counted as leading positional arguments.
            out += " " + std::to_string(pre.cells[i]);
        }
        return out;
    }
};

// The flag values can be read off by comparing the cases: **kw alone gives 02 and adding *args
// gives 06, so *args is 04. The state size is the number of locals plus the deepest value stack:
// the first function has 4 locals and pushes 4 values for its tuple, which makes S8.
TEST_F(PreludeTest, ParametersAndLocals) {
    // a is local 0, b local 1, args 2, kw 3.
    EXPECT_EQ(prelude_of("def f(a, *args, b, **kw):\n  return a, b, args, kw"), "A1 K1 D0 F06 S8 E0 | a b |");
    // Checks the numbering of args and kw, which the prelude cannot show because it does not store
    // their names. Keyword-only b takes its number before args, although it is written after it.
    EXPECT_EQ(listing("def f(a, *args, b, **kw):\n  return a, b, args, kw"),
        "<module>: MAKE_FUNCTION f; STORE_NAME f; LOAD_CONST_NONE; RETURN_VALUE\n"
        "f: LOAD_FAST 0; LOAD_FAST 1; LOAD_FAST 2; LOAD_FAST 3; BUILD_TUPLE 4; RETURN_VALUE");
    // A bare * does not set the *args flag.
    EXPECT_EQ(prelude_of("def f(*, **kw): pass"), "A0 K0 D0 F02 S2 E0 | |");
    // D1 counts only b=1. The default of keyword-only d shows as flag 08 instead, so the flags are
    // 08 + 04 + 02 = 0e. The names also show that d, which has a default, is stored ahead of c,
    // though c is written first. Six locals and one stack slot for the returned None give S7.
    EXPECT_EQ(prelude_of("def f(a, b=1, *args, c, d=2, **kw): pass"), "A2 K2 D1 F0e S7 E0 | a b d c |");
    // The yield sets flag 01. There are no locals, and the None that is yielded needs the single
    // state slot.
    EXPECT_EQ(prelude_of("def g():\n  yield"), "A0 K0 D0 F01 S1 E0 | |");
    // An async function carries 10 on top of the generator flag 01, even with no await in its
    // body.
    EXPECT_EQ(prelude_of("async def g():\n  pass"), "A0 K0 D0 F11 S1 E0 | |");
    // Handler depth: two nested try blocks.
    EXPECT_EQ(prelude_of("try:\n  try:\n    pass\n  finally:\n    pass\nexcept:\n  pass", -1),
        "A0 K0 D0 F00 S4 E2 | |");
}

// Checks the facts kept in the raw code structure itself, without decoding any bytecode or
// prelude.
TEST_F(PreludeTest, RawCodeKinds) {
    // One plain function, one generator and one coroutine, at the top level so that all three are
    // direct children of the module.
    Compiled c = compile("def f(): pass\ndef g():\n  yield\nasync def h(): pass\n");
    // ASSERT rather than EXPECT, because everything below reads through rc.
    ASSERT_NE(c.rc, nullptr);
    EXPECT_EQ(c.rc->kind, KEL_CODE_BYTECODE);
    // The OR of the two bytes is 0 only when both are 0, so one check covers the pair.
    EXPECT_EQ(c.rc->proto_fun_indicator[0] | c.rc->proto_fun_indicator[1], 0);
    // Children stand in the order of their definitions in the source. prelude_of relies on the
    // same order when it takes child 0 as the first function.
    const kel_raw_code_t *f = c.rc->children[0], *g = c.rc->children[1], *h = c.rc->children[2];
    EXPECT_EQ(f->kind, KEL_CODE_BYTECODE);
    // Fails if either of the two flags is set.
    EXPECT_FALSE(f->is_generator || f->is_async);
    EXPECT_TRUE(g->is_generator && !g->is_async);
    // A coroutine counts as a generator too, so code that wants generators alone has to test
    // is_async as well, as the check for g does.
    EXPECT_TRUE(h->is_generator && h->is_async);
    // Three direct children, which matches the indexes 0 to 2 used above.
    EXPECT_EQ(kel_raw_code_num_children(c.rc), 3u);
}

// Follows one captured variable from both sides: the function that owns the cell and the function
// that reads it.
TEST_F(PreludeTest, ClosuresAndCells) {
    // x is a cell of f (after its local g), and free local 0 of g.
    const char *src = "def f():\n  x = 1\n  def g():\n    return x\n  return g";
    // f has two locals, g as 0 and x as 1, plus one stack slot, which gives S3. The 1 after the
    // last bar is x, the same number that STORE_DEREF 1 uses in the table's nonlocal row.
    EXPECT_EQ(prelude_of(src), "A0 K0 D0 F00 S3 E0 | | 1");
    // Compiled again because prelude_of returns only text, and the inner function is needed here.
    Compiled c = compile(src);
    ASSERT_NE(c.rc, nullptr);
    // The path goes from the module to f and then to g.
    const kel_raw_code_t *g = c.rc->children[0]->children[0];
    // The operand is g's own number for x, not the number x has in f: local 1 there arrives as
    // local 0 here. The constants are passed along so that operands which index them can be
    // printed.
    EXPECT_EQ(insns(g, &c.context->constants), "LOAD_DEREF 0; RETURN_VALUE");
    kel_bytecode_prelude_t pre;
    // Decoded by hand, since prelude_of cannot reach a grandchild of the module.
    kel_bytecode_prelude_decode(g->fun_data, &pre);
    // The source gives g no parameters, so the count of 1 is x alone. A caller that checks the
    // number of arguments has to allow for such extra leading ones.
    EXPECT_EQ(pre.sig.n_pos_args, 1u); // the closed-over cell comes first
    // A parameter that is also a cell keeps its parameter number.
    EXPECT_EQ(prelude_of("def f(a):\n  return lambda: a"), "A1 K0 D0 F00 S2 E0 | a | 0");
    // The class body returns the __class__ cell when a method uses it.
    EXPECT_EQ(prelude_of("class K:\n  def m(self):\n    return __class__"), "A0 K0 D0 F00 S2 E0 | | 0");
}

// The same expression compiles differently by scope and by parse mode. Among the cases, 1 + 2 is
// folded to the constant 3 at compile time, so no BINARY_OP appears in its listing.
TEST_F(CompileTest, ModuleScopeKinds) {
    // A read of an unassigned name: LOAD_NAME in the module, LOAD_GLOBAL in a function.
    EXPECT_EQ(listing("y\ndef f():\n  return y"),
        "<module>: LOAD_NAME y; POP_TOP; MAKE_FUNCTION f; STORE_NAME f; LOAD_CONST_NONE; RETURN_VALUE\n"
        "f: LOAD_GLOBAL y; RETURN_VALUE");
    // eval input returns its value; the prompt prints expression statements.
    EXPECT_EQ(listing("1 + 2", KEL_PARSE_EVAL_INPUT), "<module>: LOAD_CONST_SMALL_INT 3; RETURN_VALUE");
    // Printing is an ordinary call: __repl_print__ is loaded before the value, called with one
    // argument, and its result is dropped. The code then returns None, so the value reaches the
    // user only through that call.
    EXPECT_EQ(listing("x\n", KEL_PARSE_SINGLE_INPUT, true),
        "<module>: LOAD_NAME __repl_print__; LOAD_NAME x; CALL_FUNCTION 1; POP_TOP; LOAD_CONST_NONE; "
        "RETURN_VALUE");
    // Constant expression statements vanish from modules.
    EXPECT_EQ(listing("'doc'\n42\n"), "<module>: LOAD_CONST_NONE; RETURN_VALUE");
    // An empty source still yields a module body that can run and returns None.
    EXPECT_EQ(listing(""), "<module>: LOAD_CONST_NONE; RETURN_VALUE");
}

// Compares the whole printed text, so column widths and headings are fixed as well. The second
// half covers a source that does not compile.
TEST_F(CompileTest, DisassemblerOutput) {
    std::string out;
    // The printer collects its output in out, which therefore has to live as long as pr is used.
    kel_print_t pr = kel_test::string_print(&out);
    std::string src = "def f(a):\n  return a + 1.5\n";
    // Zero means success. ASSERT stops here on failure, as comparing the text would then tell
    // nothing more.
    ASSERT_EQ(kel_dis_source(&pr, src.data(), src.size(), "t.py"), 0);
    // The columns are byte offset, source line and instruction. Offsets rise by 2 after a name
    // operand and by 1 after LOAD_FAST 0, whose number takes no extra byte. State 3 for f is one
    // local plus the two operands of the addition. The module has neither argument names nor
    // constants, and those lines are left out for it.
    EXPECT_EQ(out,
        "code <module> (file t.py)\n"
        "  args 0 pos, 0 kw-only, 0 defaults; flags 0x00; state 1; exc 0\n"
        "  0000    1  MAKE_FUNCTION f\n"
        "  0002    1  STORE_NAME f\n"
        "  0004    1  LOAD_CONST_NONE\n"
        "  0005    1  RETURN_VALUE\n"
        "code f (file t.py)\n"
        "  args 1 pos, 0 kw-only, 0 defaults; flags 0x00; state 3; exc 0\n"
        "  arg names: a\n"
        "  constants: [0] 1.5\n"
        "  0000    2  LOAD_FAST 0\n"
        "  0001    2  LOAD_CONST_OBJ 1.5\n"
        "  0003    2  BINARY_OP +\n"
        "  0004    2  RETURN_VALUE\n");
    // pr still points at the same string, so the first listing must go before the error text is
    // searched.
    out.clear();
    // A return outside a function is a syntax error. It stands on the second line, so that a wrong
    // line number of 1 would be noticed.
    std::string bad = "x = 1\nreturn x\n";
    // Only a nonzero result is required; the exact value is left open.
    EXPECT_NE(kel_dis_source(&pr, bad.data(), bad.size(), "t.py"), 0);
    // The error is reported through the same printer as a listing, so a caller finds the reason in
    // the output. Searching for parts keeps the rest of the wording free to change.
    EXPECT_NE(out.find("SyntaxError"), std::string::npos) << out;
    // Must name the line of the return, not the first line of the source.
    EXPECT_NE(out.find("line 2"), std::string::npos) << out;
}

} // namespace
} // namespace comptest
