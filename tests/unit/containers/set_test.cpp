// Set tables behind set and frozenset: churn through deleted slots, hashing
// independent of insertion order, and operators against themselves.
#include "tests/unit/containers/containers_fixture.h"

namespace {

using namespace ctest;
using kel_test::catch_raise;
using kel_test::exc_type_name;
using kel_test::print_as;

kel_obj_t set_of1(kel_obj_t item) {
    return kel_obj_new_set(1, &item);
}

kel_obj_t call_type(const kel_obj_type_t *type, kel_obj_t arg) {
    // Calls the type's constructor slot directly with one positional and no keyword argument; arg
    // is the iterable that supplies the items.
    return KEL_OBJ_TYPE_GET_SLOT(type, make_new)(type, 1, 0, &arg);
}

TEST_F(ContainersTest, SetSurvivesAddRemoveChurn) {
    kel_obj_t s = kel_obj_new_set(0, nullptr);
    for (kel_int_t round = 0; round < 20; ++round) {
        // The range moves by 7 each round, 0 to 29 and then 7 to 36, so stores meet slots whose
        // items were deleted before. If those slots were never reclaimed, the table would fill up
        // although the set is empty after each round.
        for (kel_int_t i = 0; i < 30; ++i) {
            kel_obj_set_store(s, small(round * 7 + i));
        }
        for (kel_int_t i = 0; i < 30; ++i) {
            // Subtracting a set of one item removes the items one at a time, which leaves a
            // deleted slot behind for each and doesn't clear the table in one go.
            kel_binary_op(KEL_BINARY_OP_INPLACE_SUBTRACT, s, set_of1(small(round * 7 + i)));
        }
        ASSERT_EQ(print_as(s), "set()") << "round " << round;
    }
    EXPECT_EQ(print_as(kel_obj_len(s)), "0");
}

TEST_F(ContainersTest, FrozensetHashIgnoresOrderAndSetIsUnhashable) {
    kel_obj_t a = call_type(&kel_type_frozenset, list({small(1), small(2), small(300)}));
    // Another order and a repeated 1, yet the same three items: equal frozensets must have equal
    // hashes.
    kel_obj_t b = call_type(&kel_type_frozenset, list({small(300), small(1), small(2), small(1)}));
    EXPECT_EQ(kel_unary_op(KEL_UNARY_OP_HASH, a), kel_unary_op(KEL_UNARY_OP_HASH, b));
    EXPECT_TRUE(kel_obj_equal(a, b));
    kel_obj_t exc = catch_raise([&] { kel_unary_op(KEL_UNARY_OP_HASH, kel_obj_new_set(0, nullptr)); });
    ASSERT_NE(exc, KEL_OBJ_NULL);
    EXPECT_EQ(exc_type_name(exc), "TypeError");
}

TEST_F(ContainersTest, SetOperatorsWithItself) {
    kel_obj_t items[3] = {small(1), small(2), small(3)};
    const kel_binary_op_t ops[] = {KEL_BINARY_OP_INPLACE_SUBTRACT, KEL_BINARY_OP_INPLACE_XOR};
    // Both operators remove items from the very set they are walking as the right operand. The
    // result must be empty and still be the same object. The set is built anew for each operator,
    // as the first one empties it.
    for (kel_binary_op_t op : ops) {
        kel_obj_t s = kel_obj_new_set(3, items);
        EXPECT_EQ(kel_binary_op(op, s, s), s);
        EXPECT_EQ(print_as(s), "set()") << op;
    }
    kel_obj_t s = kel_obj_new_set(3, items);
    // An intersection with itself must keep all three items.
    kel_binary_op(KEL_BINARY_OP_INPLACE_AND, s, s);
    EXPECT_EQ(print_as(kel_obj_len(s)), "3");
}

TEST_F(ContainersTest, FrozensetPrintsAndInPlaceMakesNewObject) {
    kel_obj_t f = call_type(&kel_type_frozenset, list({small(4)}));
    EXPECT_EQ(print_as(f), "frozenset({4})");
    EXPECT_EQ(print_as(call_type(&kel_type_frozenset, list({}))), "frozenset()");
    // A frozenset can't change, so the in-place operator returns a new object and f keeps its one
    // item. The result takes the type of the left operand, although the right one is a plain set.
    kel_obj_t r = kel_binary_op(KEL_BINARY_OP_INPLACE_OR, f, set_of1(small(5)));
    EXPECT_NE(r, f);
    EXPECT_EQ(print_as(f), "frozenset({4})");
    EXPECT_EQ(kel_obj_get_type(r), &kel_type_frozenset);
}

} // namespace
