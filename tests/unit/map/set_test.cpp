// Sets: adding, finding, removing and toggling keys, taking the first key,
// growth through the shared size sequence, and clearing.
#include "py/map.h"
#include "py/objstr.h"
#include "tests/support/kel_test_fixture.h"

using kel_test::extra_roots;
using kel_test::heap_str;
using kel_test::raises;
using kel_test::small;

namespace {

class SetTest : public kel_test::VmTest {
  protected:
    kel_set_t set;

    // The set record lives in the fixture: its table is an extra root.
    kel_obj_t lookup(kel_obj_t key, kel_map_lookup_kind_t kind) {
        kel_obj_t r = kel_set_lookup(&set, key, kind);
        extra_roots[0] = set.table;
        return r;
    }
};

TEST_F(SetTest, AddFindRemoveToggle) {
    kel_set_init(&set, 0);
    EXPECT_EQ(lookup(small(1), KEL_MAP_LOOKUP), KEL_OBJ_NULL);
    EXPECT_EQ(set.alloc, 0u); // a plain lookup allocates nothing
    kel_obj_t s = heap_str("abc");
    EXPECT_EQ(lookup(s, KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND), s);
    EXPECT_EQ(set.alloc, 2u);
    // An equal key is found and the stored one returned.
    EXPECT_EQ(lookup(kel_obj_new_str("abc", 3), KEL_MAP_LOOKUP), s);
    EXPECT_EQ(lookup(small(1), KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND), small(1));
    EXPECT_EQ(lookup(kel_obj_new_float(1.0f), KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND), small(1));
    EXPECT_EQ(set.used, 2u);
    // Kind 3 toggles membership.
    auto toggle = KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND;
    EXPECT_EQ(lookup(small(1), toggle), small(1));
    EXPECT_EQ(set.used, 1u);
    EXPECT_EQ(lookup(small(1), toggle), small(1));
    EXPECT_EQ(set.used, 2u);
    EXPECT_EQ(lookup(small(1), KEL_MAP_LOOKUP_REMOVE_IF_FOUND), small(1));
    EXPECT_EQ(lookup(small(1), KEL_MAP_LOOKUP_REMOVE_IF_FOUND), KEL_OBJ_NULL);
    EXPECT_TRUE(raises(&kel_type_TypeError, [&] { lookup(kel_obj_new_list(0, nullptr), KEL_MAP_LOOKUP); }));
}

TEST_F(SetTest, GrowthRemoveFirstAndClear) {
    kel_set_init(&set, 0);
    for (kel_int_t i = 0; i < 50; ++i) {
        lookup(small(i), KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    EXPECT_EQ(set.used, 50u);
    EXPECT_EQ(set.alloc, 73u); // 50 > 3/4 of 59
    bool seen[50] = {};
    kel_obj_t k;
    while ((k = kel_set_remove_first(&set)) != KEL_OBJ_NULL) {
        kel_int_t v = KEL_OBJ_SMALL_INT_VALUE(k);
        ASSERT_TRUE(v >= 0 && v < 50 && !seen[v]);
        seen[v] = true;
    }
    EXPECT_EQ(set.used, 0u);
    for (bool b : seen) {
        EXPECT_TRUE(b);
    }
    lookup(small(3), KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    kel_set_clear(&set);
    EXPECT_EQ(set.alloc, 0u);
    EXPECT_EQ(lookup(small(3), KEL_MAP_LOOKUP), KEL_OBJ_NULL);
}

} // namespace
