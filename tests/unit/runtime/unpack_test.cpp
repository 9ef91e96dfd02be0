// Sequence unpacking: plain and starred forms over tuples, lists and other
// iterables, the reversed item order on the value stack and the count errors.
#include <string>
#include <vector>

#include "tests/unit/runtime/runtime_fixture.h"

namespace rttest {
namespace {

using UnpackTest = RuntimeTest;

// The items as they would be popped: top of stack (last written) first.
std::string popped(const kel_obj_t *items, size_t n) {
    std::string out;
    for (size_t i = n; i-- > 0;) {
        out += repr(items[i]);
        out += i ? " " : "";
    }
    return out;
}

kel_obj_t iter_of(kel_obj_t seq) {
    return kel_getiter(seq, nullptr); // a plain iterator: not a tuple or list
}

TEST_F(UnpackTest, PlainUnpacking) {
    kel_obj_t items[3];
    for (bool as_iter : {false, true}) {
        kel_obj_t seq = tuple({small(1), small(2), small(3)});
        kel_unpack_sequence(as_iter ? iter_of(seq) : seq, 3, items);
        EXPECT_EQ(popped(items, 3), "1 2 3");
    }
}

TEST_F(UnpackTest, CountErrors) {
    kel_obj_t items[3];
    struct error_case {
        kel_obj_t seq;
        size_t n;
        const char *expect;
    };
    const error_case cases[] = {
        {list({small(1)}), 2, "ValueError: need more than 1 values to unpack"},
        {iter_of(list({small(1)})), 2, "ValueError: need more than 1 values to unpack"},
        {tuple({small(1), small(2), small(3)}), 2, "ValueError: too many values to unpack (expected 2)"},
        {iter_of(tuple({small(1), small(2), small(3)})), 2,
            "ValueError: too many values to unpack (expected 2)"},
        {small(1), 2, "TypeError: 'int' object isn't iterable"},
    };
    for (const error_case &c : cases) {
        EXPECT_EQ(raised_text([&] { kel_unpack_sequence(c.seq, c.n, items); }), c.expect);
    }
}

TEST_F(UnpackTest, StarredUnpacking) {
    struct star_case {
        kel_obj_t seq;
        size_t left, right;
        const char *expect; // popped order: left values, middle list, right values
    };
    const star_case cases[] = {
        {tuple({small(1), small(2)}), 1, 1, "1 [] 2"},
        {list({small(1), small(2), small(3), small(4)}), 1, 2, "1 [2] 3 4"},
        {iter_of(list({small(1), small(2), small(3), small(4)})), 2, 1, "1 2 [3] 4"},
        {iter_of(list({small(1)})), 0, 1, "[] 1"},
        {tuple({small(1), small(2)}), 0, 0, "[1, 2]"},
    };
    for (const star_case &c : cases) {
        kel_obj_t items[8];
        kel_obj_t exc = catch_raise([&] { kel_unpack_ex(c.seq, c.left + 256 * c.right, items); });
        ASSERT_EQ(exc, KEL_OBJ_NULL) << exc_text(exc);
        EXPECT_EQ(popped(items, c.left + c.right + 1), c.expect);
    }
    kel_obj_t items[4];
    EXPECT_EQ(raised_text([&] { kel_unpack_ex(list({small(1)}), 1 + 256 * 1, items); }),
        "ValueError: need more than 1 values to unpack");
    EXPECT_EQ(raised_text([&] { kel_unpack_ex(iter_of(list({small(1)})), 1 + 256 * 1, items); }),
        "ValueError: need more than 1 values to unpack");
}

} // namespace
} // namespace rttest
