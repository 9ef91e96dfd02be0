// Calls: the call slot, method pairs, and the star-argument layout with `*`
// iterables, named keywords and `**` mappings flattened on the frame stack.
#include <string>

#include "py/objfun.h"
#include "tests/unit/runtime/runtime_fixture.h"

namespace rttest {
namespace {

using CallTest = RuntimeTest;

// Returns (positional tuple, keyword dict) so tests can see what arrived.
kel_obj_t record(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    kel_obj_t kw = kel_obj_new_dict(0);
    for (size_t i = 0; kw_args != nullptr && i < kw_args->alloc; ++i) {
        if (kel_map_slot_is_filled(kw_args, i)) {
            kel_obj_dict_store(kw, kw_args->table[i].key, kw_args->table[i].value);
        }
    }
    kel_obj_t parts[2] = {kel_obj_new_tuple(n_args, args), kw};
    return kel_obj_new_tuple(2, parts);
}
KEL_DEFINE_CONST_FUN_OBJ_KW(record_obj, 0, record);
const kel_obj_t F = KEL_OBJ_FROM_PTR(&record_obj);

// A mapping that is not a dict: keys() and __getitem__ from a dict inside.
struct mapping_t {
    kel_obj_base_t base;
    kel_obj_t dict;
};
kel_obj_t mapping_keys_list(kel_obj_t self) {
    kel_obj_t d = KEL_OBJ_TO_PTR<mapping_t>(self)->dict;
    kel_obj_t l = kel_obj_new_list(0, nullptr);
    kel_obj_t it = kel_getiter(d, nullptr);
    for (kel_obj_t k; (k = kel_iternext(it)) != KEL_OBJ_STOP_ITERATION;) {
        kel_obj_list_append(l, k);
    }
    return l;
}
kel_obj_t mapping_getitem(kel_obj_t self, kel_obj_t key) {
    return kel_obj_dict_get(KEL_OBJ_TO_PTR<mapping_t>(self)->dict, key);
}
KEL_DEFINE_CONST_FUN_OBJ_1(mapping_keys_obj, mapping_keys_list);
KEL_DEFINE_CONST_FUN_OBJ_2(mapping_getitem_obj, mapping_getitem);
const kel_rom_map_elem_t mapping_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___getitem__), KEL_ROM_PTR(&mapping_getitem_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_keys), KEL_ROM_PTR(&mapping_keys_obj)},
};
KEL_DEFINE_CONST_DICT(mapping_locals_dict, mapping_locals_table);
KEL_DEFINE_CONST_OBJ_TYPE(
    mapping_type, KEL_QSTR_dict_view, KEL_TYPE_FLAG_NONE, locals_dict, &mapping_locals_dict);

// Calls F through kel_call_method_n_kw_var with the given stack words after
// the callee (and self), n_args and n_kw, and the star bitmap.
kel_obj_t star_call(bool have_self, kel_obj_t self, std::initializer_list<kel_obj_t> words, size_t n_args,
    size_t n_kw, kel_uint_t star_map) {
    kel_obj_t items[48];
    size_t n = 0;
    items[n++] = F;
    if (have_self) {
        items[n++] = self;
    }
    for (kel_obj_t w : words) {
        items[n++] = w;
    }
    items[n++] = small((kel_int_t)star_map);
    return kel_call_method_n_kw_var(have_self, n_args + 256 * n_kw, items);
}

TEST_F(CallTest, StarArgumentsExpandAndKeepOrder) {
    kel_obj_t r = star_call(false, KEL_OBJ_NULL,
        {small(1), tuple({small(2), small(3)}), list({small(4)}), small(5)}, 4, 0, 0b0110);
    EXPECT_EQ(repr(r), "((1, 2, 3, 4, 5), {})");
    // Self comes first; a null self counts as absent.
    r = star_call(true, small(0), {list({small(1)})}, 1, 0, 0b1);
    EXPECT_EQ(repr(r), "((0, 1), {})");
    r = star_call(true, KEL_OBJ_NULL, {list({small(1)})}, 1, 0, 0b1);
    EXPECT_EQ(repr(r), "((1,), {})");
}

TEST_F(CallTest, PositionalArgumentsBeyondTheStarBits) {
    // 40 plain arguments after a starred first one: bits above 29 are never stars.
    kel_obj_t items[44];
    items[0] = F;
    items[1] = list({small(-1)});
    for (int i = 1; i < 40; ++i) {
        items[1 + i] = small(i);
    }
    items[41] = small(1);
    kel_obj_t r = kel_call_method_n_kw_var(false, 40, items);
    EXPECT_EQ(kel_obj_len(KEL_OBJ_TO_PTR<kel_obj_tuple_t>(r)->items[0]), small(40));
}

TEST_F(CallTest, StarOverALongIterableGrowsTheBuffer) {
    // An iterator has no known length, so the estimate is one word and the
    // buffer doubles while the 100 items arrive.
    kel_obj_t l = kel_obj_new_list(0, nullptr);
    for (int i = 0; i < 100; ++i) {
        kel_obj_list_append(l, small(i));
    }
    kel_obj_t it = kel_getiter(l, nullptr);
    kel_obj_t r = star_call(false, KEL_OBJ_NULL, {small(-1), it}, 2, 0, 0b10);
    EXPECT_EQ(kel_pystack_usage(), 0u) << "the argument buffer is released";
    size_t n;
    kel_obj_t *items;
    kel_obj_tuple_get(KEL_OBJ_TO_PTR<kel_obj_tuple_t>(r)->items[0], &n, &items);
    ASSERT_EQ(n, 101u);
    EXPECT_EQ(items[0], small(-1));
    EXPECT_EQ(items[100], small(99));
}

TEST_F(CallTest, KeywordsNamedAndFromMappings) {
    kel_obj_t d = kel_obj_new_dict(0);
    kel_obj_dict_store(d, str("a"), small(1));
    kel_obj_t r = star_call(false, KEL_OBJ_NULL, {q(qstr_from_str("b")), small(2), KEL_OBJ_NULL, d}, 0, 2, 0);
    EXPECT_EQ(repr(KEL_OBJ_TO_PTR<kel_obj_tuple_t>(r)->items[1]) == "{'a': 1, 'b': 2}" ||
            repr(KEL_OBJ_TO_PTR<kel_obj_tuple_t>(r)->items[1]) == "{'b': 2, 'a': 1}",
        true)
        << repr(r);

    mapping_t *m = (mapping_t *)m_malloc(sizeof(mapping_t));
    m->base.type = &mapping_type;
    m->dict = kel_obj_new_dict(0);
    kel_obj_dict_store(m->dict, q(qstr_from_str("c")), small(3));
    r = star_call(false, KEL_OBJ_NULL, {small(0), KEL_OBJ_NULL, KEL_OBJ_FROM_PTR(m)}, 1, 1, 0);
    EXPECT_EQ(repr(r), "((0,), {'c': 3})");
}

TEST_F(CallTest, NonStringKeywordRaisesTypeError) {
    kel_obj_t d = kel_obj_new_dict(0);
    kel_obj_dict_store(d, small(1), small(1));
    EXPECT_EQ(raised_text([&] {
        star_call(false, KEL_OBJ_NULL, {KEL_OBJ_NULL, d}, 0, 1, 0);
    }),
        "TypeError: keywords must be strings");
    EXPECT_EQ(kel_pystack_usage(), 0u) << "the raise released the argument buffer";
}

TEST_F(CallTest, NotCallableAndMethodPairs) {
    EXPECT_EQ(raised_text([] { kel_call_function_0(small(1)); }), "TypeError: 'int' object isn't callable");
    kel_obj_t items[4] = {F, small(9), small(1), small(2)};
    EXPECT_EQ(repr(kel_call_method_n_kw(2, 0, items)), "((9, 1, 2), {})");
    items[1] = KEL_OBJ_NULL;
    EXPECT_EQ(repr(kel_call_method_n_kw(2, 0, items)), "((1, 2), {})");
}

} // namespace
} // namespace rttest
