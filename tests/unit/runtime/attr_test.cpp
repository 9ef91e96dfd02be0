// Attribute load and store: method pairs and binding, static and class
// methods, properties (only with special accessors), the attr slot's
// continue-with-the-dictionary protocol, checked functions and the errors.
#include "py/objfun.h"
#include "tests/unit/runtime/runtime_fixture.h"

namespace rttest {
namespace {

using AttrTest = RuntimeTest;

// An object with one settable field, reachable through the attr slot as
// `value`; every other name continues to the type's dictionary. The test
// types and members use built-in strings the firmware already has (tests do
// not add to the read-only pools).
struct thing_t {
    kel_obj_base_t base;
    kel_obj_t value;
};

kel_obj_t thing_method(kel_obj_t self) {
    return self;
}
kel_obj_t thing_getter(kel_obj_t self) {
    return KEL_OBJ_TO_PTR<thing_t>(self)->value;
}
kel_obj_t thing_setter(kel_obj_t self, kel_obj_t v) {
    KEL_OBJ_TO_PTR<thing_t>(self)->value = v;
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_1(thing_method_obj, thing_method);
KEL_DEFINE_CONST_FUN_OBJ_1(thing_getter_obj, thing_getter);
KEL_DEFINE_CONST_FUN_OBJ_2(thing_setter_obj, thing_setter);
const kel_obj_static_class_method_t thing_static_obj = {
    {&kel_type_staticmethod}, KEL_OBJ_FROM_PTR(&thing_method_obj)};
const kel_obj_static_class_method_t thing_class_obj = {
    {&kel_type_classmethod}, KEL_OBJ_FROM_PTR(&thing_method_obj)};
const kel_obj_property_t thing_prop_obj = {{&kel_type_property},
    {KEL_OBJ_FROM_PTR(&thing_getter_obj), KEL_OBJ_FROM_PTR(&thing_setter_obj), kel_const_none}};

const kel_rom_map_elem_t thing_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_function), KEL_ROM_PTR(&thing_method_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_property), KEL_ROM_PTR(&thing_prop_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_staticmethod), KEL_ROM_PTR(&thing_static_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_classmethod), KEL_ROM_PTR(&thing_class_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_count), KEL_ROM_INT(42)},
};
KEL_DEFINE_CONST_DICT(thing_locals_dict, thing_locals_table);

void thing_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    thing_t *self = KEL_OBJ_TO_PTR<thing_t>(self_in);
    if (attr != KEL_QSTR_value) {
        dest[1] = KEL_OBJ_SENTINEL; // continue with the type's dictionary
        return;
    }
    if (dest[0] == KEL_OBJ_NULL) {
        dest[0] = self->value;
    } else if (dest[1] != KEL_OBJ_NULL) {
        self->value = dest[1];
        dest[0] = KEL_OBJ_NULL;
    }
}

KEL_DEFINE_CONST_OBJ_TYPE(
    thing_type, KEL_QSTR_platform, KEL_TYPE_FLAG_NONE, attr, thing_attr, locals_dict, &thing_locals_dict);
// The same dictionary without an attr slot and with properties enabled.
KEL_DEFINE_CONST_OBJ_TYPE(gadget_type, KEL_QSTR_implementation, KEL_TYPE_FLAG_HAS_SPECIAL_ACCESSORS,
    locals_dict, &thing_locals_dict);
// A child type that inherits gadget's dictionary.
KEL_DEFINE_CONST_OBJ_TYPE(
    child_type, KEL_QSTR_default, KEL_TYPE_FLAG_HAS_SPECIAL_ACCESSORS, parent, &gadget_type);

kel_obj_t new_obj(const kel_obj_type_t *type, kel_obj_t value) {
    thing_t *t = (thing_t *)m_malloc(sizeof(thing_t));
    t->base.type = type;
    t->value = value;
    return KEL_OBJ_FROM_PTR(t);
}

TEST_F(AttrTest, MethodPairsForEachKindOfMember) {
    kel_obj_t t = new_obj(&thing_type, small(5));
    kel_obj_t dest[2];
    kel_load_method(t, KEL_QSTR_function, dest);
    EXPECT_EQ(dest[0], KEL_OBJ_FROM_PTR(&thing_method_obj));
    EXPECT_EQ(dest[1], t);
    kel_load_method(t, KEL_QSTR_staticmethod, dest);
    EXPECT_EQ(dest[0], KEL_OBJ_FROM_PTR(&thing_method_obj));
    EXPECT_EQ(dest[1], KEL_OBJ_NULL);
    kel_load_method(t, KEL_QSTR_classmethod, dest);
    EXPECT_EQ(dest[1], KEL_OBJ_FROM_PTR(&thing_type));
    kel_load_method(t, KEL_QSTR_count, dest);
    EXPECT_EQ(dest[0], small(42));
    EXPECT_EQ(dest[1], KEL_OBJ_NULL);
    // The attr slot answers for `value` without consulting the dictionary.
    EXPECT_EQ(kel_load_attr(t, KEL_QSTR_value), small(5));
    EXPECT_EQ(kel_load_attr(t, KEL_QSTR___class__), KEL_OBJ_FROM_PTR(&thing_type));
    EXPECT_EQ(kel_load_attr(small(1), KEL_QSTR___class__), KEL_OBJ_FROM_PTR(&kel_type_int));
}

TEST_F(AttrTest, PropertiesOnlyWithSpecialAccessors) {
    kel_obj_t t = new_obj(&thing_type, small(5));
    kel_obj_t g = new_obj(&gadget_type, small(6));
    kel_obj_t c = new_obj(&child_type, small(7));
    EXPECT_EQ(raised_text([&] { kel_load_attr(t, KEL_QSTR_property); }),
        "AttributeError: 'platform' object has no attribute 'property'");
    EXPECT_EQ(kel_load_attr(g, KEL_QSTR_property), small(6));
    EXPECT_EQ(kel_load_attr(c, KEL_QSTR_property), small(7)); // found through the parent
    kel_store_attr(g, KEL_QSTR_property, small(8));
    EXPECT_EQ(kel_load_attr(g, KEL_QSTR_property), small(8));
    // No deleter; no property at all.
    EXPECT_EQ(raised_text([&] { kel_delete_attr(g, KEL_QSTR_property); }),
        "AttributeError: can't set attribute 'property'");
    EXPECT_EQ(raised_text([&] { kel_store_attr(g, KEL_QSTR_count, small(1)); }),
        "AttributeError: can't set attribute 'count'");
}

TEST_F(AttrTest, StoreThroughTheAttrSlot) {
    kel_obj_t t = new_obj(&thing_type, small(5));
    kel_store_attr(t, KEL_QSTR_value, small(9));
    EXPECT_EQ(kel_load_attr(t, KEL_QSTR_value), small(9));
    // The slot does not accept a delete of `value`, nor any other name.
    EXPECT_EQ(raised_text([&] { kel_delete_attr(t, KEL_QSTR_value); }),
        "AttributeError: can't set attribute 'value'");
    EXPECT_EQ(raised_text([&] { kel_store_attr(t, qstr_from_str("other"), small(1)); }),
        "AttributeError: can't set attribute 'other'");
    EXPECT_EQ(raised_text([] { kel_store_attr(small(1), qstr_from_str("x"), small(1)); }),
        "AttributeError: can't set attribute 'x'");
}

TEST_F(AttrTest, MissingAttributeMessages) {
    EXPECT_EQ(raised_text([] { kel_load_attr(small(1), qstr_from_str("nope")); }),
        "AttributeError: 'int' object has no attribute 'nope'");
    EXPECT_EQ(raised_text([] { kel_load_attr(KEL_OBJ_FROM_PTR(&thing_type), qstr_from_str("nope")); }),
        "AttributeError: type object 'platform' has no attribute 'nope'");
    kel_obj_t dest[2] = {small(1), small(1)};
    kel_load_method_protected(small(1), qstr_from_str("nope"), dest, false);
    EXPECT_EQ(dest[0], KEL_OBJ_NULL);
}

TEST_F(AttrTest, BuiltinMethodOnTheTypeIsChecked) {
    // The method looked up on the second type wraps the method in a type check.
    kel_obj_t meth = kel_load_attr(KEL_OBJ_FROM_PTR(&gadget_type), KEL_QSTR_function);
    EXPECT_TRUE(kel_obj_is_type(meth, &kel_type_checked_fun));
    kel_obj_t g = new_obj(&gadget_type, small(1));
    EXPECT_EQ(kel_call_function_1(meth, g), g);
    EXPECT_EQ(raised_text([&] { kel_call_function_1(meth, small(1)); }),
        "TypeError: argument 'self' has wrong type: expected 'implementation', got 'int'");
}

TEST_F(AttrTest, NativeIteratorsHaveNext) {
    kel_obj_t it = kel_getiter(list({small(1)}), nullptr);
    kel_obj_t dest[2];
    kel_load_method(it, KEL_QSTR___next__, dest);
    EXPECT_EQ(kel_call_method_n_kw(0, 0, dest), small(1));
    kel_obj_t exc = catch_raise([&] { kel_call_method_n_kw(0, 0, dest); });
    EXPECT_TRUE(exc != KEL_OBJ_NULL && kel_obj_get_type(exc) == &kel_type_StopIteration);
}

} // namespace
} // namespace rttest
