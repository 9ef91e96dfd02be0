// range and the small iterator types: construction, length, indexing,
// printing, equality and what they yield.
#include "tests/unit/builtins/builtins_fixture.h"

namespace blttest {
namespace {

using BuiltinsIterTest = BuiltinsTest;

// Ranges are built by calling the type object, so the argument checks of the constructor run in
// each test that uses this helper.
kel_obj_t range(std::initializer_list<kel_obj_t> args) {
    return call(KEL_OBJ_FROM_PTR(&kel_type_range), args);
}

TEST_F(BuiltinsIterTest, RangeLengthsValuesAndPrinting) {
    struct {
        kel_int_t start, stop, step;
        kel_int_t len;
        const char *items;
        const char *repr;
    } cases[] = {
        {0, 5, 1, 5, "0 1 2 3 4", "range(0, 5)"},
        {10, 0, -3, 4, "10 7 4 1", "range(10, 0, -3)"},
        {0, 0, 1, 0, "", "range(0, 0)"},
        {5, 1, 1, 0, "", "range(5, 1)"},
        {1, 5, -1, 0, "", "range(1, 5, -1)"},
        {-3, 3, 2, 3, "-3 -1 1", "range(-3, 3, 2)"},
    };
    for (const auto &c : cases) {
        // The length is the distance divided by the step, rounded up: from 10 to 0 by -3 it is 10
        // / 3, so 4 items. A step pointing away from stop gives an empty range, not an error. The
        // printed form leaves out a step of 1 even when it was passed.
        kel_obj_t r = range({small(c.start), small(c.stop), small(c.step)});
        EXPECT_EQ(kel_obj_len(r), small(c.len)) << c.repr;
        EXPECT_EQ(kel_obj_is_true(r), c.len > 0) << c.repr;
        EXPECT_EQ(items_of(r), c.items) << c.repr;
        EXPECT_EQ(print_as(r), c.repr);
    }
    EXPECT_EQ(print_as(range({small(3)})), "range(0, 3)");
    EXPECT_EQ(print_as(range({small(2), small(4)})), "range(2, 4)");
}

TEST_F(BuiltinsIterTest, RangeIndexingAndAttributes) {
    // The items are 2, 5, 8, 11, 14 and 17, so valid indexes run from 0 to 5.
    kel_obj_t r = range({small(2), small(20), small(3)});
    EXPECT_EQ(kel_obj_subscr(r, small(0), KEL_OBJ_SENTINEL), small(2));
    // A negative index counts from the end: -1 becomes 5, and 2 + 5 * 3 = 17.
    EXPECT_EQ(kel_obj_subscr(r, small(-1), KEL_OBJ_SENTINEL), small(17));
    EXPECT_EQ(raised_type([&] { kel_obj_subscr(r, small(6), KEL_OBJ_SENTINEL); }), &kel_type_IndexError);
    // The third argument selects the operation: the sentinel means read, and another object is a
    // value to store, which a range does not allow.
    EXPECT_EQ(raised_type([&] { kel_obj_subscr(r, small(0), small(1)); }), &kel_type_TypeError);
    kel_obj_t dest[2];
    // The method loader also serves for plain attributes, leaving the value in dest[0].
    kel_load_method(r, KEL_QSTR_step, dest);
    EXPECT_EQ(dest[0], small(3));
    kel_load_method(r, KEL_QSTR_stop, dest);
    // The stop is kept as given, 20, and not trimmed to the last item, 17.
    EXPECT_EQ(dest[0], small(20));
}

TEST_F(BuiltinsIterTest, RangeEquality) {
    auto eq = [](kel_obj_t a, kel_obj_t b) { return kel_obj_equal(a, b); };
    EXPECT_TRUE(eq(range({small(0), small(3)}), range({small(3)})));
    EXPECT_TRUE(eq(range({small(0)}), range({small(5), small(1)}))); // both empty
    // Ranges are equal when they yield the same items. Both hold just the value 1, so their
    // different steps and stops do not count.
    EXPECT_TRUE(eq(range({small(1), small(2), small(5)}), range({small(1), small(3), small(7)})));
    EXPECT_FALSE(eq(range({small(0), small(6), small(2)}), range({small(0), small(6), small(3)})));
    // A list with the same items is still not equal to a range.
    EXPECT_FALSE(eq(range({small(3)}), list({small(0), small(1), small(2)})));
}

TEST_F(BuiltinsIterTest, RangeMembership) {
    // An integer is a member when it lies between start and the excluded stop and its distance
    // from start is a multiple of the step. From 10 by -3, 1 is in because 1 - 10 = -9, while 0 is
    // the stop itself. In the last row 0x3ffffff8 is 7 * 153391688.
    struct {
        kel_int_t start, stop, step;
        kel_obj_t value;
        bool in;
    } cases[] = {
        {0, 10, 3, small(9), true},
        {0, 10, 3, small(4), false},
        {0, 10, 3, small(10), false},
        {10, 0, -3, small(1), true},
        {10, 0, -3, small(0), false},
        {10, 0, -3, small(11), false},
        {-5, 5, 1, small(-5), true},
        {0, 2, 1, kel_const_true, true},
        {0, 3, 1, kel_obj_new_float(2.0f), true},
        {0, 3, 1, str("1"), false},
        // Answered without iterating a billion values.
        {0, 0x40000000, 1, small(-1), false},
        {0, 0x40000000, 7, small(0x3ffffff8), true},
    };
    for (const auto &c : cases) {
        kel_obj_t r = range({small(c.start), kel_obj_new_int(c.stop), small(c.step)});
        // True counts as 1 and 2.0 as 2, as they compare equal to those integers. A string is
        // simply not a member and raises nothing.
        EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_IN, c.value, r), KEL_OBJ_NEW_BOOL(c.in))
            << print_as(c.value) << " in " << print_as(r);
    }
}

TEST_F(BuiltinsIterTest, RangeErrorsAndMachineWordLimits) {
    // With a step of zero the range would never reach its stop.
    EXPECT_EQ(raised_type([] { range({small(0), small(5), small(0)}); }), &kel_type_ValueError);
    EXPECT_EQ(raised_type([] { range({}); }), &kel_type_TypeError);
    EXPECT_EQ(raised_type([] { range({str("1")}); }), &kel_type_TypeError);
    // Values beyond the small-integer range, and a step that would pass the
    // top of a machine word, which ends the iteration instead of wrapping.
    kel_obj_t top = kel_obj_new_int(0x7ffffff0);
    kel_obj_t r = range({top, kel_obj_new_int(0x7fffffff), small(0x8)});
    // The start is 2147483632 and one step of 8 gives 2147483640. The next would be 2147483648,
    // one above the largest 32-bit signed value.
    EXPECT_EQ(items_of(r), "2147483632 2147483640");
    // A length beyond a machine word cannot be reported, but the range is true.
    kel_obj_t huge = range({kel_obj_new_int(-0x7fffffff), kel_obj_new_int(0x7fffffff)});
    // The length would be 2 * 2147483647 = 4294967294. Truth needs only to know that the range is
    // not empty, so it does not depend on this number.
    EXPECT_EQ(raised_type([&] { kel_obj_len(huge); }), &kel_type_OverflowError);
    EXPECT_TRUE(kel_obj_is_true(huge));
}

TEST_F(BuiltinsIterTest, RangeIterationUsesTheCallersBuffer) {
    kel_obj_t r = range({small(3)});
    kel_obj_iter_buf_t buf;
    kel_obj_t it = kel_getiter(r, &buf);
    // The iterator lives inside buf and needs no heap memory, so buf has to stay in scope for as
    // long as the iterator is used.
    EXPECT_EQ(KEL_OBJ_TO_PTR<void>(it), (void *)&buf);
}

TEST_F(BuiltinsIterTest, SmallIterators) {
    kel_obj_t abc = str("abc");
    // Iteration over several inputs stops at the shortest: zip drops the 3, and map ignores the 9
    // after 2 * 2 = 4 and 3 * 3 = 9. The filter yields the original item, not the function's
    // result, so abs keeps -2 as -2.
    struct {
        const char *what;
        kel_obj_t iterable;
        const char *items;
    } cases[] = {
        {"enumerate", call(KEL_OBJ_FROM_PTR(&kel_type_enumerate), {abc}), "(0, 'a') (1, 'b') (2, 'c')"},
        {"enumerate start", call(KEL_OBJ_FROM_PTR(&kel_type_enumerate), {abc}, {{"start", small(5)}}),
            "(5, 'a') (6, 'b') (7, 'c')"},
        {"zip", call(KEL_OBJ_FROM_PTR(&kel_type_zip), {list({small(1), small(2), small(3)}), str("ab")}),
            "(1, 'a') (2, 'b')"},
        {"zip none", call(KEL_OBJ_FROM_PTR(&kel_type_zip), {}), ""},
        {"map",
            call(KEL_OBJ_FROM_PTR(&kel_type_map),
                {builtin("pow"), list({small(2), small(3)}), list({small(2), small(2), small(9)})}),
            "4 9"},
        {"map one", call(KEL_OBJ_FROM_PTR(&kel_type_map), {builtin("abs"), list({small(-1), small(2)})}),
            "1 2"},
        {"filter none",
            call(KEL_OBJ_FROM_PTR(&kel_type_filter),
                {kel_const_none, list({small(0), small(1), str(""), str("x")})}),
            "1 'x'"},
        {"filter fun",
            call(KEL_OBJ_FROM_PTR(&kel_type_filter), {builtin("abs"), list({small(0), small(-2), small(0)})}),
            "-2"},
        {"reversed", call(KEL_OBJ_FROM_PTR(&kel_type_reversed), {list({small(1), small(2), small(3)})}),
            "3 2 1"},
        {"reversed range", call(KEL_OBJ_FROM_PTR(&kel_type_reversed), {range({small(3)})}), "2 1 0"},
        {"reversed empty", call(KEL_OBJ_FROM_PTR(&kel_type_reversed), {tuple({})}), ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(items_of(c.iterable), c.items) << c.what;
        // The same object is walked a second time. These types are their own one-shot iterators,
        // unlike a range, which can be iterated afresh.
        EXPECT_EQ(items_of(c.iterable), "") << c.what << " is exhausted";
    }
}

TEST_F(BuiltinsIterTest, SmallIteratorErrors) {
    kel_obj_t enumerate = KEL_OBJ_FROM_PTR(&kel_type_enumerate);
    EXPECT_EQ(raised_type([&] { call(enumerate, {small(1)}); }), &kel_type_TypeError);
    EXPECT_EQ(raised_type([&] { call(enumerate, {str("a")}, {{"begin", small(1)}}); }), &kel_type_TypeError);
    // A function alone is not enough: map needs at least one iterable.
    EXPECT_EQ(
        raised_type([&] { call(KEL_OBJ_FROM_PTR(&kel_type_map), {builtin("abs")}); }), &kel_type_TypeError);
    EXPECT_EQ(
        raised_type([&] { call(KEL_OBJ_FROM_PTR(&kel_type_reversed), {small(3)}); }), &kel_type_TypeError);
    // An error raised by the mapped function reaches the caller.
    kel_obj_t m = call(KEL_OBJ_FROM_PTR(&kel_type_map), {builtin("abs"), list({str("x")})});
    // Creating the map calls nothing, so the bad item goes unnoticed until iteration. The helper
    // turns the exception into this text.
    EXPECT_EQ(items_of(m), "<raised TypeError>");
}

} // namespace
} // namespace blttest
