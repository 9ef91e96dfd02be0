// Attribute tuples of built-in modules: printed as (name=value, ...), fields
// read by name, tuple behaviour kept, every store refused.
#include "py/objnamedtuple.h"
#include "py/runtime.h"
#include "tests/unit/containers/containers_fixture.h"

namespace {

using AttrTupleTest = ctest::ContainersTest;
using ctest::repr;

// Builds one attribute tuple and checks it both through its named fields and as a plain tuple.
// Names pair with items by position, so start reads item 0 and stop item 1.
const qstr fields[] = {KEL_QSTR_start, KEL_QSTR_stop};

TEST_F(AttrTupleTest, FieldsByNameAndTupleBehaviour) {
    kel_obj_t items[2] = {ctest::small(3), ctest::str("x")};
    kel_obj_t t = kel_obj_new_attrtuple(fields, 2, items);
    EXPECT_EQ(repr(t), "(start=3, stop='x')");
    EXPECT_EQ(repr(kel_load_attr(t, KEL_QSTR_stop)), "'x'");
    // Index -2 of 2 items is index 0. The sentinel in the value slot makes this a read.
    EXPECT_EQ(repr(kel_obj_subscr(t, ctest::small(-2), KEL_OBJ_SENTINEL)), "3");
    EXPECT_EQ(repr(kel_obj_len(t)), "2");
    EXPECT_TRUE(kel_obj_equal(t, ctest::tuple({ctest::small(3), ctest::str("x")})));
    EXPECT_EQ(repr(kel_load_attr(t, KEL_QSTR__fields)), "('start', 'stop')");
    EXPECT_EQ(ctest::raised_type([&] { kel_store_attr(t, KEL_QSTR_start, ctest::small(1)); }),
        &kel_type_AttributeError);
    // step is a valid interned name but not one of the fields, so the lookup must fail.
    EXPECT_EQ(ctest::raised_type([&] { kel_load_attr(t, KEL_QSTR_step); }), &kel_type_AttributeError);
    EXPECT_TRUE(kel_obj_is_true(
        kel_call_function_2(ctest::builtin("isinstance"), t, KEL_OBJ_FROM_PTR(&kel_type_tuple))));
}

} // namespace
