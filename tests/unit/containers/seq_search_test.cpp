// The shared sequence search routines: first index within slice-style bounds,
// the not-found error, and counting of equal items.
#include "py/objexcept.h"
#include "py/objtuple.h"
#include "tests/unit/containers/containers_fixture.h"

namespace {

using kel_test::catch_raise;
using kel_test::exc_type_name;
using kel_test::print_as;
using kel_test::small;
using SeqSearchTest = ctest::ContainersTest;

// Must differ from the bounds in the table, which lie between -100 and 100. The namespace ctest
// isn't opened in this file, so the name doesn't clash with ctest::NONE.
constexpr kel_int_t NONE = 0x7fff; // bound left out

struct IndexCase {
    kel_int_t value, start, end;
    kel_int_t want; // -1: ValueError
};

TEST_F(SeqSearchTest, IndexHonoursBoundsLikeSlices) {
    // The sequence 5, 6, 7, 6, 5.
    kel_obj_t items[5] = {small(5), small(6), small(7), small(6), small(5)};
    // A negative bound has the length 5 added: -2 starts at 3 and finds the second 6, while -100
    // is clamped to 0. The end is exclusive, so 7 at index 2 is not found with end 2 but is with
    // end 3. A start at or past the end leaves nothing to search.
    const IndexCase cases[] = {
        {5, NONE, NONE, 0},
        {6, NONE, NONE, 1},
        {7, NONE, NONE, 2},
        {8, NONE, NONE, -1},
        {6, 2, NONE, 3},
        {5, 1, NONE, 4},
        {5, -1, NONE, 4},
        {6, -2, NONE, 3},
        {6, -100, NONE, 1},
        {5, 100, NONE, -1},
        {7, 0, 2, -1},
        {7, 0, 3, 2},
        {5, 0, -1, 0},
        {5, 1, -1, -1},
        {6, 3, 3, -1},
        {6, 4, 2, -1},
        {6, 0, 100, 1},
    };
    for (const IndexCase &c : cases) {
        kel_obj_t args[4] = {kel_obj_new_tuple(5, items), small(c.value), small(c.start), small(c.end)};
        // Bounds are left out by passing fewer arguments, so a NONE word placed in args is not
        // read. A case without a start loses its end too, so an end can't be given alone.
        size_t n_args = c.start == NONE ? 2 : (c.end == NONE ? 3 : 4);
        kel_obj_t got = KEL_OBJ_NULL;
        kel_obj_t exc = catch_raise([&] { got = kel_seq_index_obj(items, 5, n_args, args); });
        std::string label =
            std::to_string(c.value) + " " + std::to_string(c.start) + " " + std::to_string(c.end);
        if (c.want < 0) {
            // ASSERT stops the test here, because the line below needs a real exception object to
            // read the type from.
            ASSERT_NE(exc, KEL_OBJ_NULL) << label;
            EXPECT_EQ(exc_type_name(exc), "ValueError") << label;
        } else {
            ASSERT_EQ(exc, KEL_OBJ_NULL) << label;
            EXPECT_EQ(print_as(got), std::to_string(c.want)) << label;
        }
    }
}

TEST_F(SeqSearchTest, IndexRejectsNonIntegerBound) {
    kel_obj_t items[1] = {small(1)};
    kel_obj_t args[3] = {kel_obj_new_tuple(1, items), small(1), kel_const_none};
    kel_obj_t exc = catch_raise([&] { kel_seq_index_obj(items, 1, 3, args); });
    ASSERT_NE(exc, KEL_OBJ_NULL);
    EXPECT_EQ(exc_type_name(exc), "TypeError");
}

TEST_F(SeqSearchTest, CountUsesEquality) {
    // 1, True, 1.0 and the last 1 are equal across types, so counting 1 gives 4. None equals
    // neither 0 nor False, so False has no match.
    kel_obj_t items[6] = {
        small(1), kel_const_true, small(2), kel_obj_new_float(1.0f), kel_const_none, small(1)};
    struct {
        kel_obj_t value;
        const char *want;
    } cases[] = {
        {small(1), "4"},
        {small(2), "1"},
        {kel_const_none, "1"},
        {small(3), "0"},
        {kel_const_false, "0"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(print_as(kel_seq_count_obj(items, 6, c.value)), c.want) << print_as(c.value);
    }
    // With length zero the items pointer may be null, as nothing is read through it.
    EXPECT_EQ(print_as(kel_seq_count_obj(nullptr, 0, small(1))), "0");
}

} // namespace
