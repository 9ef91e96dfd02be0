// Class-statement types seen from C++: the layout of the run-time type record
// type(name, bases, dict) builds, the native sub-object of a subclass of a
// built-in type, the subclass tests and the guard on already-subclassed classes.
#include <gtest/gtest.h>

#include "py/objdict.h"
#include "py/objinstance.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "tests/support/kel_test_fixture.h"

namespace {

// Builds classes at run time with make_class, then either inspects the type record directly
// through as_type or exercises it through runtime calls such as instance creation and attribute
// stores. Making a subclass also changes its base, which is marked as subclassed, so the order in
// which a test creates its classes matters.
class ClassTest : public kel_test::VmTest {
  protected:
    ClassTest() : VmTest({.heap_bytes = 64 * 1024, .stack_limit = 0}) {}
    // An empty bases list becomes an empty tuple, which gives a class without a parent slot; each
    // class gets a new dict of its own.
    kel_obj_t make_class(const char *name, std::initializer_list<kel_obj_t> bases) {
        kel_obj_t b = kel_obj_new_tuple(bases.size(), bases.begin());
        return kel_obj_new_type(qstr_from_str(name), b, kel_obj_new_dict(0));
    }
    static const kel_obj_type_t *as_type(kel_obj_t o) { return KEL_OBJ_TO_PTR<const kel_obj_type_t>(o); }
};

TEST_F(ClassTest, RecordHoldsTheSlotsInOrderAndParentOnlyWithBases) {
    const kel_obj_type_t *a = as_type(make_class("A", {}));
    EXPECT_EQ(a->flags, 0x021c);
    // Slot indices count from 1, and 0 means the slot is absent. A uses ten slots, so the parent
    // that B adds below gets index 11.
    EXPECT_EQ(a->slot_index_make_new, 1);
    EXPECT_EQ(a->slot_index_buffer, 9);
    EXPECT_EQ(a->slot_index_locals_dict, 10);
    EXPECT_EQ(a->slot_index_parent, 0);
    EXPECT_EQ(a->slot_index_protocol, 0);
    // A lower bound, since the heap block may be larger than the record it holds.
    EXPECT_GE(gc_nbytes(a), kel_obj_type_record_size(10));

    kel_obj_t b_in = make_class("B", {KEL_OBJ_FROM_PTR(a)});
    const kel_obj_type_t *b = as_type(b_in);
    EXPECT_EQ(b->slot_index_parent, 11);
    EXPECT_EQ(KEL_OBJ_TYPE_GET_SLOT(b, parent), a); // one base: the type itself
    EXPECT_TRUE(a->flags & KEL_TYPE_FLAG_IS_SUBCLASSED);

    kel_obj_t c_in = make_class("C", {KEL_OBJ_FROM_PTR(a), KEL_OBJ_FROM_PTR(&kel_type_list)});
    // The parent slot can hold a type or a tuple, so it is read through the common object header,
    // whose type field tells which.
    const kel_obj_base_t *parent =
        static_cast<const kel_obj_base_t *>(KEL_OBJ_TYPE_GET_SLOT(as_type(c_in), parent));
    EXPECT_EQ(parent->type, &kel_type_tuple); // several bases: the tuple
}

TEST_F(ClassTest, NativeSubObjectIsCreatedAndReachable) {
    kel_obj_t cls = make_class("L", {KEL_OBJ_FROM_PTR(&kel_type_list)});
    kel_obj_t item = KEL_OBJ_NEW_SMALL_INT(7);
    kel_obj_t init = kel_obj_new_list(1, &item);
    // The constructor argument reaches the native list, so the sub-object holds the single item 7
    // and the instance has length 1.
    kel_obj_t inst = kel_call_function_1(cls, init);
    kel_obj_t native = kel_obj_cast_to_native_base(inst, KEL_OBJ_FROM_PTR(&kel_type_list));
    ASSERT_NE(native, KEL_OBJ_NULL);
    EXPECT_TRUE(kel_obj_is_type(native, &kel_type_list));
    EXPECT_EQ(kel_obj_len(inst), KEL_OBJ_NEW_SMALL_INT(1));
    // A native type that is not a base gives null rather than an exception; an object that already
    // is a plain list comes back as itself.
    EXPECT_EQ(kel_obj_cast_to_native_base(inst, KEL_OBJ_FROM_PTR(&kel_type_dict)), KEL_OBJ_NULL);
    EXPECT_EQ(kel_obj_cast_to_native_base(init, KEL_OBJ_FROM_PTR(&kel_type_list)), init);

    // A bare instance keeps the marker until the native base is initialised.
    const kel_obj_type_t *native_base;
    // This allocates the instance without running any initialiser and reports the native base it
    // found, so the cast below must raise instead of handing out a list that does not exist yet.
    kel_obj_instance_t *bare = kel_obj_new_instance(as_type(cls), &native_base);
    EXPECT_EQ(native_base, &kel_type_list);
    EXPECT_TRUE(kel_test::raises(&kel_type_NotImplementedError,
        [&] { kel_obj_cast_to_native_base(KEL_OBJ_FROM_PTR(bare), KEL_OBJ_FROM_PTR(&kel_type_list)); }));
}

TEST_F(ClassTest, SubclassTests) {
    kel_obj_t a = make_class("A", {});
    kel_obj_t b = make_class("B", {a});
    kel_obj_t object = KEL_OBJ_FROM_PTR(&kel_type_object);
    // The matching class comes second, so the tuple test passes only if the search goes on after
    // int fails to match.
    kel_obj_t pair[2] = {KEL_OBJ_FROM_PTR(&kel_type_int), a};
    kel_obj_t tuple = kel_obj_new_tuple(2, pair);
    EXPECT_TRUE(kel_obj_is_subclass(b, a));
    EXPECT_FALSE(kel_obj_is_subclass(a, b));
    EXPECT_TRUE(kel_obj_is_subclass(b, tuple));
    EXPECT_TRUE(kel_obj_is_subclass(KEL_OBJ_FROM_PTR(&kel_type_int), object));
    EXPECT_TRUE(
        kel_test::raises(&kel_type_TypeError, [&] { kel_obj_is_subclass(b, KEL_OBJ_NEW_SMALL_INT(1)); }));
}

TEST_F(ClassTest, SpecialAccessorOnSubclassedClassIsRefused) {
    kel_obj_t a = make_class("A", {});
    kel_obj_t prop = kel_call_function_0(KEL_OBJ_FROM_PTR(&kel_type_property));
    kel_obj_t fresh = make_class("F", {});
    kel_store_attr(fresh, qstr_from_str("p"), prop); // not subclassed: the flag is earned
    EXPECT_TRUE(as_type(fresh)->flags & KEL_TYPE_FLAG_HAS_SPECIAL_ACCESSORS);

    // The new class itself is not needed: creating it marks a as subclassed, and that makes the
    // same store that worked on F fail here.
    make_class("B", {a});
    EXPECT_TRUE(
        kel_test::raises(&kel_type_AttributeError, [&] { kel_store_attr(a, qstr_from_str("p"), prop); }));
    kel_store_attr(a, qstr_from_str("plain"), KEL_OBJ_NEW_SMALL_INT(1)); // plain values are fine
    EXPECT_EQ(kel_load_attr(a, qstr_from_str("plain")), KEL_OBJ_NEW_SMALL_INT(1));
}

} // namespace
