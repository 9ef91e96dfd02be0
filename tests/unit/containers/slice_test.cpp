// Slice normalisation against a length, and slice store/delete on lists.
#include "tests/unit/containers/containers_fixture.h"

namespace {

using namespace ctest;
using kel_test::catch_raise;
using kel_test::exc_type_name;
using kel_test::print_as;

// NONE in the first three fields becomes None through bound(). The wanted values are plain
// numbers, and a wanted stop of -1 means the place before item 0, not the last item.
struct indices_case {
    kel_int_t start, stop, step, length;
    kel_int_t want_start, want_stop, want_step;
};

// Expected values are those of Python's slice.indices.
constexpr indices_case INDICES_CASES[] = {
    {NONE, NONE, NONE, 10, 0, 10, 1},
    {-3, NONE, NONE, 10, 7, 10, 1},
    {-100, 100, NONE, 5, 0, 5, 1},
    {7, 2, 1, 10, 7, 2, 1},
    {NONE, NONE, -1, 10, 9, -1, -1},
    {NONE, NONE, -1, 0, -1, -1, -1},
    {100, -100, -2, 5, 4, -1, -2},
    {-1, -3, -1, 5, 4, 2, -1},
    {5, 5, -1, 5, 4, 4, -1},
    {-6, NONE, -1, 5, -1, -1, -1},
    {2, 8, 3, 4, 2, 4, 3},
};

TEST_F(ContainersTest, SliceIndicesClampAndDefaultLikePython) {
    for (const indices_case &c : INDICES_CASES) {
        kel_obj_t s = kel_obj_new_slice(bound(c.start), bound(c.stop), bound(c.step));
        kel_bound_slice_t b;
        // For a negative step the limits are -1 and length - 1: [100:-100:-2] on 5 items gives 4
        // and -1. For a positive step they are 0 and length, so stop 8 on 4 items becomes 4. A
        // start past the stop, as in 7 to 2, is left as it is.
        kel_obj_slice_indices(s, c.length, &b);
        EXPECT_EQ(b.start, c.want_start) << print_as(s) << " len " << c.length;
        EXPECT_EQ(b.stop, c.want_stop) << print_as(s) << " len " << c.length;
        EXPECT_EQ(b.step, c.want_step) << print_as(s) << " len " << c.length;
    }
}

TEST_F(ContainersTest, SliceStepZeroAndNonIntegerBoundsRaise) {
    kel_bound_slice_t b;
    kel_obj_t zero = kel_obj_new_slice(kel_const_none, kel_const_none, small(0));
    kel_obj_t exc = catch_raise([&] { kel_obj_slice_indices(zero, 3, &b); });
    ASSERT_NE(exc, KEL_OBJ_NULL);
    EXPECT_EQ(exc_type_name(exc), "ValueError");
    // A float is rejected even as a bound: it is not rounded to an int.
    kel_obj_t text = kel_obj_new_slice(kel_obj_new_float(1.5f), kel_const_none, kel_const_none);
    exc = catch_raise([&] { kel_obj_slice_indices(text, 3, &b); });
    ASSERT_NE(exc, KEL_OBJ_NULL);
    EXPECT_EQ(exc_type_name(exc), "TypeError");
}

TEST_F(ContainersTest, FastSliceIndexesGiveHalfOpenRanges) {
    kel_bound_slice_t b;
    // [7:2] on 10 items: empty, stop raised to start.
    EXPECT_TRUE(
        kel_seq_get_fast_slice_indexes(10, kel_obj_new_slice(small(7), small(2), kel_const_none), &b));
    EXPECT_EQ(b.start, 7);
    EXPECT_EQ(b.stop, 7);
    // [::-1] on 3 items walks 2, 1, 0.
    kel_obj_t rev = kel_obj_new_slice(kel_const_none, kel_const_none, small(-1));
    // False means that the step isn't 1, so the caller can't treat the range as one block. b is
    // filled in all the same, and the extraction below works from it.
    EXPECT_FALSE(kel_seq_get_fast_slice_indexes(3, rev, &b));
    kel_obj_t items[3] = {small(10), small(11), small(12)};
    EXPECT_EQ(print_as(kel_seq_extract_slice(items, &b)), "[12, 11, 10]");
}

struct store_case {
    kel_int_t start, stop, step;
    std::initializer_list<kel_int_t> value; // items assigned; empty with del_ deletes
    bool del_;
    const char *want;
};

TEST_F(ContainersTest, ListSliceStoreAndDelete) {
    // With step -3 the places are 7, 4 and 1, so 10, 11 and 12 go there in that order. Deleting
    // with step -2 from 6 down to 0 removes 6, 4 and 2, as the stop is exclusive. The range 5 to 1
    // is empty, so its value is inserted at 5 and nothing is removed.
    const store_case cases[] = {
        {1, 2, NONE, {7, 8, 9}, false, "[0, 7, 8, 9, 2, 3, 4, 5, 6, 7]"},
        {1, 7, NONE, {9}, false, "[0, 9, 7]"},
        {NONE, NONE, 2, {10, 11, 12, 13}, false, "[10, 1, 11, 3, 12, 5, 13, 7]"},
        {NONE, NONE, -3, {10, 11, 12}, false, "[0, 12, 2, 3, 11, 5, 6, 10]"},
        {NONE, NONE, 3, {}, true, "[1, 2, 4, 5, 7]"},
        {6, 0, -2, {}, true, "[0, 1, 3, 5, 7]"},
        {2, 100, NONE, {}, true, "[0, 1]"},
        {5, 1, NONE, {4}, false, "[0, 1, 2, 3, 4, 4, 5, 6, 7]"},
    };
    for (const store_case &c : cases) {
        kel_obj_t l = iota_list(8);
        kel_obj_t s = kel_obj_new_slice(bound(c.start), bound(c.stop), bound(c.step));
        // A null value makes kel_obj_subscr delete the slice. An empty list would be a store of no
        // items, hence the separate flag in the case.
        kel_obj_t value = KEL_OBJ_NULL;
        if (!c.del_) {
            value = kel_obj_new_list(0, nullptr);
            for (kel_int_t v : c.value) {
                kel_obj_list_append(value, small(v));
            }
        }
        kel_obj_t exc = catch_raise([&] { kel_obj_subscr(l, s, value); });
        // An unexpected exception ends the test before the list is compared, and its text is
        // printed with the slice.
        ASSERT_EQ(exc, KEL_OBJ_NULL) << print_as(s) << ": " << kel_test::exc_text(exc);
        EXPECT_EQ(print_as(l), c.want) << print_as(s);
        // Slots beyond the length stay zero, so nothing dead stays reachable.
        kel_obj_list_t *lo = KEL_OBJ_TO_PTR<kel_obj_list_t>(l);
        for (size_t i = lo->len; i < lo->alloc; ++i) {
            EXPECT_EQ(lo->items[i], KEL_OBJ_NULL) << print_as(s) << " slot " << i;
        }
    }
}

TEST_F(ContainersTest, ExtendedSliceStoreOfWrongLengthRaisesAndKeepsList) {
    kel_obj_t l = iota_list(5);
    // Step 2 on five items selects 0, 2 and 4. Two values for three places must be refused before
    // the first write, or the list would be left half changed.
    kel_obj_t s = kel_obj_new_slice(kel_const_none, kel_const_none, small(2));
    kel_obj_t exc = catch_raise([&] { kel_obj_subscr(l, s, list({small(1), small(2)})); });
    ASSERT_NE(exc, KEL_OBJ_NULL);
    EXPECT_EQ(exc_type_name(exc), "ValueError");
    EXPECT_EQ(print_as(l), "[0, 1, 2, 3, 4]");
}

TEST_F(ContainersTest, ListSliceStoreOfItselfCopiesFirst) {
    kel_obj_t l = iota_list(3);
    // [1:1] is empty, so the list is inserted into itself at index 1. Making room moves the tail
    // 1, 2 to the end; reading the source after that move would give wrong items, so the three
    // original ones must be secured first.
    kel_obj_t s = kel_obj_new_slice(small(1), small(1), kel_const_none);
    ASSERT_EQ(catch_raise([&] { kel_obj_subscr(l, s, l); }), KEL_OBJ_NULL);
    EXPECT_EQ(print_as(l), "[0, 0, 1, 2, 1, 2]");
}

} // namespace
