// The built-in functions called through their function objects: printing and
// input, conversions, rounding, reductions, sorting, attribute access and
// type tests.
#include <algorithm>
#include <cmath>
#include <vector>

#include "py/stream.h"
#include "tests/unit/builtins/builtins_fixture.h"

// The console as this binary sees it: output collected, input from a string.
void kel_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    // The bytes are passed on as they come, with an explicit length, so expected texts in the
    // tests contain plain "\n" line ends.
    blttest::console_out.strn(&blttest::console_out, str, len);
}

int kel_hal_stdin_rx_chr(void) {
    // At the end of the string the pointer stays put, so each further read gives -1 again until a
    // test assigns a new string. A zero byte therefore cannot be part of the test input.
    if (*blttest::console_in == '\0') {
        return -1;
    }
    // Without the cast a byte such as 0xff could be sign-extended to -1 where char is signed, and
    // would look like the end of input.
    return (unsigned char)*blttest::console_in++;
}

namespace blttest {
namespace {

using BuiltinsFunTest = BuiltinsTest;

TEST_F(BuiltinsFunTest, PrintSeparatorsAndEnd) {
    kel_obj_t print = builtin("print");
    call(print, {small(1), small(2)}, {{"sep", str("")}});
    call(print, {}, {{"end", str("")}});
    call(print, {str("a"), str("b")}, {{"sep", str("--")}, {"end", str("!\n")}});
    call(print, {str("x"), small(3)});
    // The last call falls back to a space and a newline although the call before it set both
    // options, so sep and end hold for one call and are not remembered.
    EXPECT_EQ(console_out.str(), "12\na--b!\nx 3\n");
}

TEST_F(BuiltinsFunTest, PrintToAStream) {
    kel_obj_t sio = call(KEL_OBJ_FROM_PTR(&kel_type_stringio), {});
    call(builtin("print"), {str("to"), str("file")}, {{"file", sio}, {"flush", kel_const_true}});
    // With file given, nothing may reach the console as well.
    EXPECT_EQ(console_out.str(), "");
    kel_obj_t dest[2];
    // The two slots of dest receive the loaded method. Arguments would follow from dest[2], but
    // getvalue takes none, hence a two-element array and a count of 0 in the call.
    kel_load_method(sio, KEL_QSTR_getvalue, dest);
    EXPECT_EQ(print_as(kel_call_method_n_kw(0, 0, dest), PRINT_STR), "to file\n");
}

TEST_F(BuiltinsFunTest, PrintRejectsBadArguments) {
    kel_obj_t print = builtin("print");
    // None is an object without a stream behind it, which is reported as OSError, while a wrong
    // type for sep and an unknown keyword are both TypeError.
    EXPECT_EQ(raised_type([&] { call(print, {small(1)}, {{"file", kel_const_none}}); }), &kel_type_OSError);
    EXPECT_EQ(raised_type([&] { call(print, {small(1)}, {{"sep", small(5)}}); }), &kel_type_TypeError);
    EXPECT_EQ(raised_type([&] { call(print, {small(1)}, {{"color", small(5)}}); }), &kel_type_TypeError);
    // Each failing call has the item 1 to print, so an empty console shows that the arguments are
    // checked before any output is written.
    EXPECT_EQ(console_out.str(), "");
}

TEST_F(BuiltinsFunTest, ReplPrintShowsReprAndKeepsUnderscore) {
    kel_obj_t rp = builtin("__repl_print__");
    call(rp, {kel_const_none});
    call(rp, {str("hi")});
    // The call with None leaves no trace, not even an empty line, and the string is shown in its
    // quoted form.
    EXPECT_EQ(console_out.str(), "'hi'\n");
    kel_obj_dict_t *override = KEL_STATE_VM(kel_module_builtins_override_dict);
    // A fatal assertion is used because the next statement dereferences the pointer. The "_" value
    // is kept in this separate dictionary of overrides.
    ASSERT_NE(override, nullptr);
    // The lookup mode does not insert, so a missing "_" comes back as null instead of as a fresh
    // entry.
    kel_map_elem_t *e = kel_map_lookup(&override->map, KEL_OBJ_NEW_QSTR(KEL_QSTR__), KEL_MAP_LOOKUP);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(print_as(e->value), "'hi'");
}

TEST_F(BuiltinsFunTest, InputReadsOneLine) {
    console_in = "first line\nsecond\n";
    kel_obj_t input = builtin("input");
    // The newline ends the read and is consumed, but is not part of the result. That is why the
    // next call starts cleanly at "second".
    EXPECT_EQ(print_as(call(input, {str("> ")}), PRINT_STR), "first line");
    EXPECT_EQ(print_as(call(input, {}), PRINT_STR), "second");
    // Just the prompt of the first call is there: the typed text is not echoed, and a call without
    // a prompt writes nothing.
    EXPECT_EQ(console_out.str(), "> ");
    // Both lines are used up, so the first read gives -1 and no characters have been gathered.
    // This is an error rather than an empty string.
    EXPECT_EQ(raised_type([&] { call(input, {}); }), &kel_type_EOFError);
    console_in = "ab\x03";
    // The interrupt character wins over text already typed: "ab" is dropped, not returned.
    EXPECT_EQ(raised_type([&] { call(input, {}); }), &kel_type_KeyboardInterrupt);
    console_in = "\x04";
    // The end-of-file character at the start of a line has the same effect as input that has run
    // out.
    EXPECT_EQ(raised_type([&] { call(input, {}); }), &kel_type_EOFError);
}

TEST_F(BuiltinsFunTest, IntegerTexts) {
    struct {
        const char *fn;
        kel_int_t value;
        const char *text;
    } cases[] = {
        {"bin", 5, "'0b101'"},
        {"bin", 0, "'0b0'"},
        {"bin", -5, "'-0b101'"},
        {"hex", 255, "'0xff'"},
        {"hex", -1, "'-0x1'"},
        {"oct", 8, "'0o10'"},
    };
    for (const auto &c : cases) {
        // The sign goes in front of the base prefix and the digits are those of the magnitude: -5
        // becomes -0b101, with no two's complement pattern. Zero still gets one digit.
        EXPECT_EQ(print_as(call(builtin(c.fn), {small(c.value)})), c.text) << c.fn << c.value;
    }
    // 2 to the power 40 is 16 to the power 10, so the text is a 1 followed by ten zeros. The value
    // needs more than 32 bits and takes the path for big integers.
    kel_obj_t big = kel_obj_new_int_from_ll(1LL << 40);
    EXPECT_EQ(print_as(call(builtin("hex"), {big})), "'0x10000000000'");
    // A float is refused even when it holds a whole number such as 1.0.
    EXPECT_EQ(raised_type([&] { call(builtin("hex"), {kel_obj_new_float(1.0f)}); }), &kel_type_TypeError);
}

TEST_F(BuiltinsFunTest, ChrAndOrd) {
    kel_obj_t chr = builtin("chr"), ord = builtin("ord");
    EXPECT_EQ(print_as(call(chr, {small(65)})), "'A'");
    // Code point 233 takes two bytes in UTF-8, yet ord accepts the string because it counts
    // characters, not bytes.
    EXPECT_EQ(call(ord, {call(chr, {small(0xe9)})}), small(233));
    EXPECT_EQ(call(ord, {call(chr, {small(0x1f600)})}), small(0x1f600));
    // These two bytes are one character: 0xc3 gives the upper bits, 3 * 64 = 192, and 0xa9 the
    // lower ones, 41, together 233.
    EXPECT_EQ(call(ord, {str("\xc3\xa9")}), small(233));
    // In a bytes object the value is taken raw. 0xff alone would not be valid UTF-8, but it is an
    // ordinary byte with value 255.
    EXPECT_EQ(call(ord, {kel_obj_new_bytes((const byte *)"\xff", 1)}), small(255));
    // The last code point is 0x10ffff, so this is the first value above the range. The next check
    // covers the other end, just below zero.
    EXPECT_EQ(raised_type([&] { call(chr, {small(0x110000)}); }), &kel_type_ValueError);
    EXPECT_EQ(raised_type([&] { call(chr, {small(-1)}); }), &kel_type_ValueError);
    // Exactly one item is needed: two bytes are refused instead of yielding the first one.
    EXPECT_EQ(
        raised_type([&] { call(ord, {kel_obj_new_bytes((const byte *)"ab", 2)}); }), &kel_type_TypeError);
    EXPECT_EQ(raised_type([&] { call(ord, {str("")}); }), &kel_type_TypeError);
    EXPECT_EQ(raised_type([&] { call(ord, {small(1)}); }), &kel_type_TypeError);
}

TEST_F(BuiltinsFunTest, RoundIntegersAndFloats) {
    kel_obj_t round = builtin("round");
    // Ties go to the even neighbour. With n = -2, 1250 is 12.5 hundreds and becomes 1200, 1350 is
    // 13.5 hundreds and becomes 1400, and 1251 is past the tie and becomes 1300. The float 1.25 is
    // exact in binary, so it is a true tie too and gives 1.2.
    struct {
        kel_obj_t x;
        kel_obj_t n; // null: no second argument
        const char *result;
    } cases[] = {
        {kel_obj_new_float(2.5f), KEL_OBJ_NULL, "2"},
        {kel_obj_new_float(3.5f), KEL_OBJ_NULL, "4"},
        {kel_obj_new_float(-2.5f), KEL_OBJ_NULL, "-2"},
        {small(1250), small(-2), "1200"},
        {small(1350), small(-2), "1400"},
        {small(1251), small(-2), "1300"},
        {small(-1250), small(-2), "-1200"},
        {small(17), small(3), "17"},
        {kel_const_true, KEL_OBJ_NULL, "1"},
        {kel_obj_new_float(1.25f), small(1), "1.2"},
        {kel_obj_new_float(2.675f), small(0), "3.0"},
        // Scales beyond the float range leave the value alone or give zero.
        {kel_obj_new_float(1.5f), small(50), "1.5"},
        {kel_obj_new_float(123.0f), small(-50), "0.0"},
        {kel_obj_new_float(-123.0f), small(-50), "-0.0"},
    };
    for (const auto &c : cases) {
        // Leaving n out differs from passing zero: a float without n gives an integer, as 2.5
        // gives 2, while n = 0 keeps the float type, as 2.675 gives 3.0.
        kel_obj_t r = c.n == KEL_OBJ_NULL ? call(round, {c.x}) : call(round, {c.x, c.n});
        EXPECT_EQ(print_as(r), c.result) << print_as(c.x) << ", " << print_as(c.n);
    }
    EXPECT_TRUE(kel_obj_is_float(call(round, {kel_obj_new_float(1.25f), small(1)})));
    // Neither NaN nor infinity has an integer to round to, and the two are told apart by their
    // exception types.
    EXPECT_EQ(raised_type([&] { call(round, {kel_obj_new_float(NAN)}); }), &kel_type_ValueError);
    EXPECT_EQ(raised_type([&] { call(round, {kel_obj_new_float(INFINITY)}); }), &kel_type_OverflowError);
    EXPECT_EQ(raised_type([&] { call(round, {str("1")}); }), &kel_type_TypeError);
}

TEST_F(BuiltinsFunTest, MinMax) {
    kel_obj_t max = builtin("max"), min = builtin("min"), abs = builtin("abs");
    EXPECT_EQ(call(max, {list({small(1), small(3), small(2)})}), small(3));
    EXPECT_EQ(raised_type([&] { call(max, {list({})}); }), &kel_type_ValueError);
    // The default replaces the error for an empty iterable.
    EXPECT_EQ(call(max, {list({})}, {{"default", small(5)}}), small(5));
    // The first of equal keys wins: the integer 3, not 3.0; the integer 1, not 1.0.
    EXPECT_EQ(call(max, {list({small(1), small(3), kel_obj_new_float(3.0f)})}, {{"key", abs}}), small(3));
    EXPECT_EQ(call(min, {small(2), small(1), kel_obj_new_float(1.0f)}), small(1));
    // The key decides the order but the item is returned: the keys are 4 and 2, so the answer is
    // 2. Without the key it would be -4.
    EXPECT_EQ(call(min, {list({small(-4), small(2)})}, {{"key", abs}}), small(2));
    // A single positional argument is taken as an iterable, never as the one candidate, so a lone
    // integer fails.
    EXPECT_EQ(raised_type([&] { call(min, {small(1)}); }), &kel_type_TypeError);
    EXPECT_EQ(raised_type([&] { call(min, {small(1), str("a")}); }), &kel_type_TypeError);
    EXPECT_EQ(raised_type([&] { call(min, {list({small(1)})}, {{"kee", abs}}); }), &kel_type_TypeError);
}

TEST_F(BuiltinsFunTest, SumAllAny) {
    kel_obj_t sum = builtin("sum"), all = builtin("all"), any = builtin("any");
    EXPECT_EQ(call(sum, {list({small(1), small(2), small(3)})}), small(6));
    // The second positional argument is the start value: 10 + 1 = 11.
    EXPECT_EQ(call(sum, {list({small(1)}), small(10)}), small(11));
    // The sum starts from integer 0 and turns into a float once a float item is added: 0 + 0.5 + 1
    // = 1.5.
    EXPECT_EQ(print_as(call(sum, {list({kel_obj_new_float(0.5f), small(1)})})), "1.5");
    EXPECT_EQ(call(sum, {list({})}), small(0));
    // On an empty list all is true, as no item is false, and any is false, as no item is true.
    EXPECT_EQ(call(all, {list({})}), kel_const_true);
    EXPECT_EQ(call(all, {list({small(1), small(0)})}), kel_const_false);
    EXPECT_EQ(call(any, {list({})}), kel_const_false);
    // The result is True itself, not the truthy item "x" that decided it.
    EXPECT_EQ(call(any, {list({small(0), str("x")})}), kel_const_true);
}

// Counts its calls; used as a sort key.
kel_int_t key_calls;
// Sorting ascending by this key puts the items in descending order. The counter is never reset
// here, so a test sets key_calls to zero before it measures.
kel_obj_t counting_neg(kel_obj_t x) {
    ++key_calls;
    return kel_unary_op(KEL_UNARY_OP_NEGATIVE, x);
}
// The function object is a constant and not a heap object, so it can still be used as a key while
// the heap is locked.
KEL_DEFINE_CONST_FUN_OBJ_1(counting_neg_obj, counting_neg);

TEST_F(BuiltinsFunTest, SortedOrdersAndCallsKeysOncePerItem) {
    kel_obj_t sorted = builtin("sorted");
    kel_obj_t src = list({small(3), small(1), small(2)});
    EXPECT_EQ(print_as(call(sorted, {src})), "[1, 2, 3]");
    EXPECT_EQ(print_as(call(sorted, {src}, {{"reverse", kel_const_true}})), "[3, 2, 1]");
    EXPECT_EQ(print_as(src), "[3, 1, 2]"); // the source is left alone
    key_calls = 0;
    kel_obj_t ascending = list({small(1), small(2), small(3)});
    // The keys are -1, -2 and -3. In ascending order they are -3, -2, -1, which puts the items as
    // 3, 2, 1.
    EXPECT_EQ(
        print_as(call(sorted, {ascending}, {{"key", KEL_OBJ_FROM_PTR(&counting_neg_obj)}})), "[3, 2, 1]");
    // One call for each of the three items means the keys were stored and reused across
    // comparisons.
    EXPECT_EQ(key_calls, 3);
    // Without memory for the keys the sort works in place and recomputes them.
    key_calls = 0;
    size_t len;
    kel_obj_t *p;
    // This gives access to the list's own item array, so sorting through p reorders the list
    // itself, unlike sorted, which returns a new one.
    kel_obj_list_get(ascending, &len, &p);
    // Allocation fails until the matching unlock, so only the sort stands between the two calls.
    // Work that needs memory, such as building lists, stays outside.
    gc_lock();
    kel_sort_items(p, len, KEL_OBJ_FROM_PTR(&counting_neg_obj), false);
    gc_unlock();
    EXPECT_EQ(print_as(ascending), "[3, 2, 1]");
    // The exact count depends on which comparisons the sort makes, so just the lower bound is
    // checked: more calls than items proves that keys were worked out again.
    EXPECT_GT(key_calls, 3);
    key_calls = 0;
    call(sorted, {list({small(7)})}, {{"key", KEL_OBJ_FROM_PTR(&counting_neg_obj)}});
    // A single item needs no comparison, so its key is never asked for.
    EXPECT_EQ(key_calls, 0);
    EXPECT_EQ(print_as(call(sorted, {str("cab")})), "['a', 'b', 'c']");
    // The key and reverse options are accepted by keyword only.
    EXPECT_EQ(raised_type([&] { call(sorted, {src, small(1)}); }), &kel_type_TypeError);
    EXPECT_EQ(raised_type([&] { call(sorted, {list({small(1), str("a")})}); }), &kel_type_TypeError);
}

TEST_F(BuiltinsFunTest, SortMatchesReferenceOnManyOrders) {
    // Sorted, reversed, equal, sawtooth, few-distinct and random lists, up to
    // thousands of items, with and without a key, with a merge buffer and in
    // place (heap locked, so no buffer or key memory can be had).
    uint32_t seed = 12345;
    // The sizes run from lists that need no ordering, 0 and 1, past both sides of 32 and 64, to
    // lengths that take many merge steps.
    const size_t sizes[] = {0, 1, 2, 3, 31, 32, 33, 64, 65, 200, 1000, 2500};
    for (size_t n : sizes) {
        for (int shape = 0; shape < 6; ++shape) {
            for (int mode = 0; mode < 4; ++mode) {
                // Bit 0 of mode chooses the direction and bit 1 the heap lock, so modes 0 to 3
                // cover the four combinations.
                bool reverse = mode & 1, locked = mode & 2;
                std::vector<kel_int_t> ref(n);
                for (size_t i = 0; i < n; ++i) {
                    // Unsigned arithmetic wraps modulo 2 to the power 32, and the start value is
                    // fixed, so each run sees the same lists and a failure can be repeated.
                    seed = seed * 1103515245u + 12345u;
                    // The upper half is used, giving 0 to 65535, because the low bits of a linear
                    // congruential generator repeat in short cycles.
                    kel_int_t r = (kel_int_t)(seed >> 16);
                    kel_int_t v = shape == 0 ? (kel_int_t)i
                        : shape == 1         ? -(kel_int_t)i
                        : shape == 2         ? 7
                        : shape == 3         ? (kel_int_t)(i % 50)
                        : shape == 4         ? r % 4
                                             : r % 100000;
                    ref[i] = v;
                }
                kel_obj_t items = kel_obj_new_list(0, nullptr);
                for (kel_int_t v : ref) {
                    kel_obj_list_append(items, small(v));
                }
                size_t len;
                kel_obj_t *p;
                // The array is fetched after the last append, since growing the list may move its
                // storage and leave an older pointer dangling.
                kel_obj_list_get(items, &len, &p);
                // Odd modes sort descending by negating keys instead of reverse,
                // half the time, so the key path is covered too.
                bool by_key = (n + shape) & 1;
                if (locked) {
                    gc_lock();
                }
                // The choice depends on size and shape, not on mode, so one list takes the same
                // path in all four modes. For example n = 3 with shape 0 sorts by key, and with
                // shape 1 it does not.
                if (by_key) {
                    // The key negates, so the flag is inverted to reach the same final order. For
                    // reverse false, the keys of 1, 2, 3 sorted descending are -1, -2, -3, which
                    // leaves the items ascending.
                    kel_sort_items(p, len, KEL_OBJ_FROM_PTR(&counting_neg_obj), !reverse);
                } else {
                    kel_sort_items(p, len, KEL_OBJ_NULL, reverse);
                }
                if (locked) {
                    gc_unlock();
                }
                std::sort(ref.begin(), ref.end());
                if (reverse) {
                    std::reverse(ref.begin(), ref.end());
                }
                for (size_t i = 0; i < n; ++i) {
                    // Equal small integers cannot be told apart, so comparing values against the
                    // reference is enough, but it says nothing about the order of equal items.
                    ASSERT_EQ(KEL_OBJ_SMALL_INT_VALUE(p[i]), ref[i])
                        << "n " << n << " shape " << shape << " mode " << mode << " at " << i;
                }
            }
        }
    }
}

TEST_F(BuiltinsFunTest, ConversionsThroughTheRuntime) {
    // The string contains a single quote, so its repr switches to double quotes. PRINT_STR shows
    // that result as it is, without quoting it a second time.
    EXPECT_EQ(print_as(call(builtin("repr"), {str("a'b")}), PRINT_STR), "\"a'b\"");
    EXPECT_EQ(call(builtin("len"), {str("abc")}), small(3));
    EXPECT_EQ(call(builtin("abs"), {small(-4)}), small(4));
    // Division rounds towards minus infinity: 7 / -2 is -3.5, giving -4, and the remainder is 7 -
    // (-4 * -2) = -1, with the sign of the divisor.
    EXPECT_EQ(print_as(call(builtin("divmod"), {small(7), small(-2)})), "(-4, -1)");
    EXPECT_EQ(call(builtin("pow"), {small(2), small(10)}), small(1024));
    EXPECT_EQ(raised_type([&] {
        call(builtin("pow"), {small(2), small(3), small(5)});
    }),
        &kel_type_NotImplementedError);
    EXPECT_EQ(call(builtin("callable"), {builtin("len")}), kel_const_true);
    EXPECT_EQ(call(builtin("callable"), {small(1)}), kel_const_false);
    EXPECT_EQ(call(builtin("hash"), {small(5)}), small(5));
    // For a small integer the id is the object word itself, which already encodes the value, so
    // the expected number is that word read as an integer.
    EXPECT_EQ(call(builtin("id"), {small(5)}), small((kel_int_t)small(5)));
    EXPECT_EQ(raised_type([&] { call(builtin("len"), {small(1)}); }), &kel_type_TypeError);
}

TEST_F(BuiltinsFunTest, NextAndIter) {
    kel_obj_t it = call(builtin("iter"), {list({small(1)})});
    EXPECT_EQ(call(builtin("next"), {it}), small(1));
    // No default is passed, so exhaustion surfaces as StopIteration.
    EXPECT_EQ(raised_type([&] { call(builtin("next"), {it}); }), &kel_type_StopIteration);
    EXPECT_EQ(raised_type([&] { call(builtin("iter"), {small(1)}); }), &kel_type_TypeError);
}

TEST_F(BuiltinsFunTest, AttributeAccess) {
    kel_obj_t getattr = builtin("getattr"), hasattr = builtin("hasattr");
    kel_obj_t t = KEL_OBJ_FROM_PTR(&kel_type_int);
    EXPECT_EQ(print_as(call(getattr, {t, str("__name__")})), "'int'");
    // The third argument is returned in place of the AttributeError that the same lookup raises
    // without it.
    EXPECT_EQ(call(getattr, {t, str("missing"), small(5)}), small(5));
    EXPECT_EQ(raised_type([&] { call(getattr, {t, str("missing")}); }), &kel_type_AttributeError);
    // A name that is not a string is a type error, which is different from a name that is not
    // found.
    EXPECT_EQ(raised_type([&] { call(getattr, {t, small(1)}); }), &kel_type_TypeError);
    EXPECT_EQ(call(hasattr, {t, str("__name__")}), kel_const_true);
    EXPECT_EQ(call(hasattr, {t, str("missing")}), kel_const_false);
    // Built-in types are read-only.
    EXPECT_EQ(raised_type([&] {
        call(builtin("setattr"), {t, str("x"), small(1)});
    }),
        &kel_type_AttributeError);
    // Deleting fails with the same exception type as setting.
    EXPECT_EQ(raised_type([&] { call(builtin("delattr"), {t, str("x")}); }), &kel_type_AttributeError);
}

TEST_F(BuiltinsFunTest, Namespaces) {
    // Comparing object words checks identity: the live dictionary of the thread is handed out, not
    // a copy with equal contents.
    EXPECT_EQ(call(builtin("globals"), {}), KEL_OBJ_FROM_PTR(KEL_STATE_THREAD(dict_globals)));
    EXPECT_EQ(call(builtin("locals"), {}), KEL_OBJ_FROM_PTR(KEL_STATE_THREAD(dict_locals)));
    EXPECT_EQ(print_as(call(builtin("dir"), {})), "['__name__']");
    kel_obj_t names = call(builtin("dir"), {KEL_OBJ_FROM_PTR(&kel_type_range)});
    // The item is the left operand and the container the right one. Membership is tested because
    // the full list of names is not fixed here.
    kel_obj_t found = kel_binary_op(KEL_BINARY_OP_IN, KEL_OBJ_NEW_QSTR(KEL_QSTR___name__), names);
    EXPECT_EQ(found, kel_const_true);
}

TEST_F(BuiltinsFunTest, IsinstanceAndIssubclass) {
    kel_obj_t isinstance = builtin("isinstance"), issubclass = builtin("issubclass");
    kel_obj_t int_t = KEL_OBJ_FROM_PTR(&kel_type_int), str_t = KEL_OBJ_FROM_PTR(&kel_type_str);
    EXPECT_EQ(call(isinstance, {small(1), int_t}), kel_const_true);
    // True passes as an integer because bool counts as a kind of int.
    EXPECT_EQ(call(isinstance, {kel_const_true, int_t}), kel_const_true);
    EXPECT_EQ(call(isinstance, {small(1), str_t}), kel_const_false);
    // With a tuple, one matching type is enough: the string fails against int and matches str.
    EXPECT_EQ(call(isinstance, {str("a"), tuple({int_t, str_t})}), kel_const_true);
    EXPECT_EQ(
        call(issubclass, {KEL_OBJ_FROM_PTR(&kel_type_KeyError), KEL_OBJ_FROM_PTR(&kel_type_LookupError)}),
        kel_const_true);
    EXPECT_EQ(
        call(issubclass, {KEL_OBJ_FROM_PTR(&kel_type_KeyError), KEL_OBJ_FROM_PTR(&kel_type_ValueError)}),
        kel_const_false);
    EXPECT_EQ(raised_type([&] { call(isinstance, {small(1), small(2)}); }), &kel_type_TypeError);
    // The first argument must itself be a type. An instance is refused, not replaced by its type.
    EXPECT_EQ(raised_type([&] { call(issubclass, {small(1), int_t}); }), &kel_type_TypeError);
}

TEST_F(BuiltinsFunTest, EvalAndExecCheckTheirNamespaces) {
    kel_obj_t eval = builtin("eval");
    // The second argument is the globals namespace, and a list cannot serve as one.
    EXPECT_EQ(raised_type([&] { call(eval, {str("1"), list({})}); }), &kel_type_TypeError);
    EXPECT_EQ(raised_type([&] { call(builtin("exec"), {small(1)}); }), &kel_type_TypeError);
}

TEST_F(BuiltinsFunTest, HelpTexts) {
    kel_obj_t help = builtin("help");
    call(help, {});
    EXPECT_NE(console_out.str().find("Orrery " ORRERY_FIRMWARE_VERSION), std::string::npos);
    EXPECT_NE(console_out.str().find("help(\"modules\")"), std::string::npos) << console_out.str();
    console_out.clear();
    call(help, {list({})});
    // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
    // methods listed after append may change without breaking it.
    EXPECT_EQ(console_out.str().rfind("object [] is of type list\n  append -- <function>\n", 0), 0u)
        << console_out.str();
    console_out.clear();
    call(help, {KEL_OBJ_FROM_PTR(&kel_module_kel)});
    // This module is small enough to compare its whole listing, including how a plain value and a
    // function are shown.
    EXPECT_EQ(console_out.str(),
        "object <module 'kel'> is of type module\n  __name__ -- kel\n  const -- <function>\n");
}

// help("modules"): sorted names in 4 columns filled top to bottom, each name
// but a row's last padded to the next multiple of 18 characters.
TEST_F(BuiltinsFunTest, HelpModulesLayout) {
    call(builtin("help"), {str("modules")});
    std::string out = console_out.str();
    std::vector<std::vector<std::string>> rows;
    size_t pos = 0;
    // An empty line ends the table, so any text printed after it is not taken for rows.
    while (pos < out.size() && out[pos] != '\n') {
        size_t eol = out.find('\n', pos);
        std::string line = out.substr(pos, eol - pos);
        std::vector<std::string> cells;
        // The loop has no step of its own: the body moves col to the start of the next name, or to
        // the end of the line to finish.
        for (size_t col = 0; col < line.size();) {
            size_t end = line.find(' ', col);
            end = end == std::string::npos ? line.size() : end;
            // Names may start only at 0, 18, 36 or another multiple. A name of 18 characters or
            // more pushes the next one to a later multiple and still passes.
            EXPECT_EQ(col % 18, 0u) << "misaligned: " << line;
            cells.push_back(line.substr(col, end - col));
            col = line.find_first_not_of(' ', end);
            col = col == std::string::npos ? line.size() : col;
        }
        EXPECT_LE(cells.size(), 4u) << line;
        rows.push_back(cells);
        pos = eol + 1;
    }
    // Without rows the sorted check below would pass on an empty list.
    ASSERT_FALSE(rows.empty());
    std::vector<std::string> column_order;
    for (size_t c = 0; c < 4; ++c) {
        // Reading down each column restores the order in which the names were laid out. Rows {a,
        // c} and {b} give a, b, c. Short rows are skipped in the columns they lack.
        for (const auto &r : rows) {
            if (c < r.size()) {
                column_order.push_back(r[c]);
            }
        }
    }
    EXPECT_TRUE(std::is_sorted(column_order.begin(), column_order.end()));
    EXPECT_NE(std::find(column_order.begin(), column_order.end(), "sys"), column_order.end());
}

TEST_F(BuiltinsFunTest, TableHoldsTypesConstantsAndExceptions) {
    const char *names[] = {"int", "str", "bytes", "float", "bool", "tuple", "list", "dict", "type", "range",
        "enumerate", "zip", "map", "filter", "reversed", "Ellipsis", "NotImplemented", "BaseException",
        "ReloadException", "FutureWarning", "__import__"};
    for (const char *n : names) {
        EXPECT_NE(builtin(n), KEL_OBJ_NULL) << n;
    }
    // Interned strings with equal text share one object word, so a plain comparison is enough.
    EXPECT_EQ(builtin("__name__"), KEL_OBJ_NEW_QSTR(KEL_QSTR_builtins));
    EXPECT_EQ(builtin("Exception"), KEL_OBJ_FROM_PTR(&kel_type_Exception));
}

} // namespace
} // namespace blttest
