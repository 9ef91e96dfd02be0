// The dict type: construction, subscripts and KeyError, methods, views,
// printing (repr and JSON kinds), equality, `in`, and fixed (read-only) dicts.
#include <string>

#include "py/objdict.h"
#include "py/objfun.h"
#include "tests/unit/containers/containers_fixture.h"

namespace ctest {
namespace {

using DictTest = ContainersTest;

// Calls the method `name` of o with the given positional arguments.
kel_obj_t call(kel_obj_t o, qstr name, std::initializer_list<kel_obj_t> args = {}) {
    // Slots 0 and 1 are filled by kel_load_method, so the arguments start at slot 2 and this
    // buffer has room for six of them. A call with more would need a larger array.
    kel_obj_t items[8];
    kel_load_method(o, name, items);
    size_t n = 0;
    for (kel_obj_t a : args) {
        items[2 + n++] = a;
    }
    // n counts the positional arguments alone, not the two leading slots, and the zero says that
    // no keyword pairs follow them.
    return kel_call_method_n_kw(n, 0, items);
}

// Stores the pairs in the order given, so a key listed twice ends up with the later value. The
// order matters to the tests that build equal dicts in different ways.
kel_obj_t dict_of(std::initializer_list<std::pair<kel_obj_t, kel_obj_t>> pairs) {
    kel_obj_t d = kel_obj_new_dict(0);
    for (const auto &p : pairs) {
        kel_obj_dict_store(d, p.first, p.second);
    }
    return d;
}

// The dict type as a callable object: calling it constructs a dict, and loading a method from it
// reaches fromkeys without an instance.
kel_obj_t DICT = KEL_OBJ_FROM_PTR(&kel_type_dict);

TEST_F(DictTest, SubscriptsAndKeyError) {
    kel_obj_t d = kel_obj_new_dict(0);
    // The third argument of kel_obj_subscr selects the operation: an ordinary object is stored,
    // KEL_OBJ_SENTINEL loads, and KEL_OBJ_NULL deletes. This test goes through all three.
    kel_obj_subscr(d, str("a"), small(1));
    kel_obj_subscr(d, small(2), small(20));
    // EXPECT_EQ compares object words. That is enough for small ints, whose value is in the word
    // itself; values such as lists have to go through repr or kel_obj_equal instead.
    EXPECT_EQ(kel_obj_subscr(d, str("a"), KEL_OBJ_SENTINEL), small(1));
    EXPECT_EQ(kel_obj_len(d), small(2));
    EXPECT_EQ(raised_text([&] { kel_obj_subscr(d, small(3), KEL_OBJ_SENTINEL); }), "KeyError: 3");
    // The first delete takes key 2 out without an error, so the second delete of the same key has
    // to raise. The repr below then shows that 'a' alone is left.
    kel_obj_subscr(d, small(2), KEL_OBJ_NULL);
    EXPECT_EQ(raised_text([&] { kel_obj_subscr(d, small(2), KEL_OBJ_NULL); }), "KeyError: 2");
    EXPECT_EQ(repr(d), "{'a': 1}");
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_IN, str("a"), d), kel_const_true);
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_IN, small(2), d), kel_const_false);
    // Unhashable keys: the key's hash raises.
    EXPECT_EQ(raised_text([&] { kel_obj_subscr(d, list({}), small(1)); }).rfind("TypeError", 0), 0u);
}

TEST_F(DictTest, Constructor) {
    // One pair is a tuple and the other a list, since the constructor accepts either as long as it
    // yields two items.
    kel_obj_t pairs = list({tuple({small(1), small(2)}), list({small(3), small(4)})});
    kel_obj_t from_pairs = kel_call_function_1(DICT, pairs);
    EXPECT_EQ(kel_obj_dict_len(from_pairs), 2u);
    EXPECT_EQ(kel_obj_dict_get(from_pairs, small(3)), small(4));
    // Call layout: the positional arguments come first, then a name and a value for each keyword.
    // With counts 1 and 1 that makes three words, and the result holds both 1: 2 from the source
    // dict and key: 5 from the keyword.
    kel_obj_t kw[3] = {dict_of({{small(1), small(2)}}), q(KEL_QSTR_key), small(5)};
    kel_obj_t d = kel_call_function_n_kw(DICT, 1, 1, kw);
    EXPECT_EQ(kel_obj_dict_get(d, q(KEL_QSTR_key)), small(5));
    EXPECT_EQ(kel_obj_dict_get(d, small(1)), small(2));
    EXPECT_EQ(repr(kel_call_function_0(DICT)), "{}");
    // A pair with one item and, below, one with three give the same ValueError, so both a short
    // and a long pair are covered.
    EXPECT_EQ(raised_text([] { kel_call_function_1(DICT, list({tuple({small(1)})})); }),
        "ValueError: dict update sequence has wrong length");
    EXPECT_EQ(raised_text([] {
        kel_call_function_1(DICT, list({tuple({small(1), small(2), small(3)})}));
    }),
        "ValueError: dict update sequence has wrong length");
    EXPECT_EQ(
        raised_text([] { kel_call_function_1(DICT, small(1)); }), "TypeError: 'int' object isn't iterable");
}

TEST_F(DictTest, Methods) {
    kel_obj_t d = dict_of({{small(1), small(10)}});
    EXPECT_EQ(call(d, KEL_QSTR_get, {small(1)}), small(10));
    EXPECT_EQ(call(d, KEL_QSTR_get, {small(2)}), kel_const_none);
    EXPECT_EQ(call(d, KEL_QSTR_get, {small(2), small(0)}), small(0));
    // Without a default, setdefault stores None under key 2. The key is then present, so the next
    // call returns that None and ignores the offered 5.
    EXPECT_EQ(call(d, KEL_QSTR_setdefault, {small(2)}), kel_const_none);
    EXPECT_EQ(call(d, KEL_QSTR_setdefault, {small(2), small(5)}), kel_const_none);
    EXPECT_EQ(call(d, KEL_QSTR_setdefault, {small(3), small(30)}), small(30));
    EXPECT_EQ(call(d, KEL_QSTR_pop, {small(3)}), small(30));
    // Key 3 was popped on the line before, so the default -1 comes back. The same call without a
    // default raises KeyError.
    EXPECT_EQ(call(d, KEL_QSTR_pop, {small(3), small(-1)}), small(-1));
    EXPECT_EQ(raised_text([&] { call(d, KEL_QSTR_pop, {small(3)}); }), "KeyError: 3");

    // At this point d holds 1: 10 and 2: None. The update adds key 7 to the copy, which gives
    // three entries there against two in d.
    kel_obj_t c = call(d, KEL_QSTR_copy);
    call(c, KEL_QSTR_update, {dict_of({{small(7), small(70)}})});
    EXPECT_EQ(kel_obj_dict_len(c), 3u);
    EXPECT_EQ(kel_obj_dict_len(d), 2u) << "the copy has its own table";
    call(c, KEL_QSTR_update, {c}); // updating from itself changes nothing
    EXPECT_EQ(kel_obj_dict_len(c), 3u);

    // Which of the two entries popitem takes is left open, as it depends on table order. The test
    // checks that the length drops by one and that the result is a tuple.
    kel_obj_t item = call(d, KEL_QSTR_popitem);
    EXPECT_EQ(kel_obj_dict_len(d), 1u);
    EXPECT_TRUE(kel_obj_is_type(item, &kel_type_tuple));
    call(d, KEL_QSTR_clear);
    EXPECT_EQ(kel_obj_dict_len(d), 0u);
    EXPECT_EQ(raised_text([&] { call(d, KEL_QSTR_popitem); }), "KeyError: popitem(): dict is empty");
    kel_obj_dict_store(d, small(4), small(40)); // still usable after clear
    EXPECT_EQ(repr(d), "{4: 40}");
}

TEST_F(DictTest, FromkeysOnTheClassAndAnInstance) {
    kel_obj_t keys = list({small(1), small(2)});
    // Called through the type with no value, fromkeys gives None to the keys.
    kel_obj_t d = call(DICT, KEL_QSTR_fromkeys, {keys});
    EXPECT_EQ(kel_obj_dict_len(d), 2u);
    EXPECT_EQ(kel_obj_dict_get(d, small(2)), kel_const_none);
    // Called through an instance, fromkeys still builds its result from the arguments alone: the
    // old keys 1 and 2 with their None values don't carry over, which leaves {1: 0}.
    d = call(d, KEL_QSTR_fromkeys, {list({small(1)}), small(0)});
    EXPECT_EQ(repr(d), "{1: 0}");
}

TEST_F(DictTest, ViewsIterateTheLiveDict) {
    kel_obj_t d = dict_of({{small(1), small(10)}});
    // The views are taken while the dict has one entry. The store of key 2 comes after them, so a
    // view that took a snapshot would fail the checks below.
    kel_obj_t keys = call(d, KEL_QSTR_keys);
    kel_obj_t values = call(d, KEL_QSTR_values);
    kel_obj_t items = call(d, KEL_QSTR_items);
    kel_obj_dict_store(d, small(2), small(20));
    // Entries come in table order: compare against the dict's own order.
    bool one_first = kel_iternext(kel_getiter(d, nullptr)) == small(1);
    // The one probe of the order serves all three views, so keys, values and items must also agree
    // with each other on the order of entries.
    EXPECT_EQ(repr(keys), one_first ? "dict_keys([1, 2])" : "dict_keys([2, 1])");
    EXPECT_EQ(repr(values), one_first ? "dict_values([10, 20])" : "dict_values([20, 10])");
    EXPECT_EQ(repr(items), one_first ? "dict_items([(1, 10), (2, 20)])" : "dict_items([(2, 20), (1, 10)])");
    EXPECT_EQ(kel_obj_len(items), small(2));
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_IN, small(2), keys), kel_const_true);
    EXPECT_EQ(raised_text([&] { kel_binary_op(KEL_BINARY_OP_IN, small(2), values); }), ""); // by iteration
    // Iterating the dict itself yields keys.
    kel_obj_iter_buf_t buf;
    // buf is storage handed to the iterator, so it stays in scope until the last kel_iternext
    // below.
    kel_obj_t it = kel_getiter(d, &buf);
    EXPECT_EQ(kel_iternext(it), one_first ? small(1) : small(2));
    EXPECT_EQ(kel_iternext(it), one_first ? small(2) : small(1));
    // The end of the iteration is reported by a special return value, not by a raised exception.
    EXPECT_EQ(kel_iternext(it), KEL_OBJ_STOP_ITERATION);
}

TEST_F(DictTest, PrintKinds) {
    kel_obj_t d = dict_of({{str("k"), str("v")}, {small(1), list({})}});
    std::string r = repr(d);
    // Either order of the two entries is accepted, as the dict doesn't promise insertion order.
    EXPECT_TRUE(r == "{'k': 'v', 1: []}" || r == "{1: [], 'k': 'v'}") << r;
    std::string s = print_as(d, PRINT_STR);
    EXPECT_EQ(s, r) << "items print as repr under str()";
    std::string j = print_as(d, PRINT_JSON);
    // The JSON kind uses double quotes and turns the int key 1 into the string "1", because JSON
    // object keys have to be strings.
    EXPECT_TRUE(j == "{\"k\": \"v\", \"1\": []}" || j == "{\"1\": [], \"k\": \"v\"}") << j;
}

TEST_F(DictTest, Equality) {
    kel_obj_t a = dict_of({{small(1), small(2)}, {small(3), small(4)}});
    // The same pairs inserted the other way round: equality must look keys up, not compare the
    // tables slot by slot.
    kel_obj_t b = dict_of({{small(3), small(4)}, {small(1), small(2)}});
    EXPECT_TRUE(kel_obj_equal(a, b));
    // Replaces 4 by 5 under an existing key, so the lengths and keys still match and the value
    // alone makes the dicts unequal. The next check differs in length instead.
    kel_obj_dict_store(b, small(3), small(5));
    EXPECT_FALSE(kel_obj_equal(a, b));
    EXPECT_FALSE(kel_obj_equal(a, dict_of({{small(1), small(2)}})));
    EXPECT_FALSE(kel_obj_equal(a, list({})));
    // Comparing with another type gives false and doesn't raise, even for an empty dict against 0,
    // which are both falsy.
    EXPECT_FALSE(kel_obj_equal(kel_obj_new_dict(0), small(0)));
}

TEST_F(DictTest, OrOperators) {
    kel_obj_t a = dict_of({{small(1), small(2)}});
    kel_obj_t b = dict_of({{small(1), small(3)}, {small(4), small(5)}});
    // On a shared key the right operand wins: {1: 2} | {1: 3, 4: 5} is {1: 3, 4: 5}. As b holds
    // all keys of a, the result equals b.
    kel_obj_t c = kel_binary_op(KEL_BINARY_OP_OR, a, b);
    EXPECT_TRUE(kel_obj_equal(c, b));
    EXPECT_EQ(repr(a), "{1: 2}");
    // The in-place form changes a and returns the same object, whereas the plain form above left a
    // at {1: 2}.
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_INPLACE_OR, a, b), a);
    EXPECT_TRUE(kel_obj_equal(a, b));
    EXPECT_EQ(raised_text([&] { kel_binary_op(KEL_BINARY_OP_OR, a, list({})); }),
        "TypeError: unsupported types for __or__: 'dict', 'list'");
}

// A constant table with one entry, from which the macro below makes a dict object that exists
// without a heap allocation.
const kel_rom_map_elem_t fixed_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_key), KEL_ROM_INT(1)},
};
KEL_DEFINE_CONST_DICT(fixed_dict, fixed_table);

TEST_F(DictTest, FixedDictsRefuseChanges) {
    kel_obj_t f = KEL_OBJ_FROM_PTR(&fixed_dict);
    EXPECT_EQ(kel_obj_dict_get(f, q(KEL_QSTR_key)), small(1));
    EXPECT_EQ(repr(f), "{'key': 1}");
    // The comparison is exact, so the TypeError must carry no text. The key is new here and
    // present in the delete and pop below: both adding and removing entries are refused.
    EXPECT_EQ(raised_text([&] { kel_obj_subscr(f, q(KEL_QSTR_value), small(1)); }), "TypeError: ");
    EXPECT_EQ(raised_text([&] { kel_obj_subscr(f, q(KEL_QSTR_key), KEL_OBJ_NULL); }), "TypeError: ");
    EXPECT_EQ(raised_text([&] { call(f, KEL_QSTR_clear); }), "TypeError: ");
    EXPECT_EQ(raised_text([&] { call(f, KEL_QSTR_pop, {q(KEL_QSTR_key)}); }), "TypeError: ");
    // A copy is an ordinary dict.
    kel_obj_t c = call(f, KEL_QSTR_copy);
    kel_obj_dict_store(c, q(KEL_QSTR_value), small(2));
    EXPECT_EQ(kel_obj_dict_len(c), 2u);
    EXPECT_EQ(kel_obj_dict_len(f), 1u);
}

TEST_F(DictTest, ManyEntriesSurviveCollection) {
    kel_obj_t d = kel_obj_new_dict(0);
    for (int i = 0; i < 300; ++i) {
        // The dict starts with room for no entries, so 300 stores also make its table grow several
        // times before the collection.
        kel_obj_dict_store(d, small(i), kel_obj_new_int_from_ll(i));
    }
    gc_collect();
    for (int i = 0; i < 300; i += 7) {
        // kel_obj_dict_get raises KeyError for an absent key, so a lost entry fails here just as a
        // damaged value does.
        EXPECT_EQ(repr(kel_obj_dict_get(d, small(i))), std::to_string(i));
    }
    // Deletes the even keys 0 to 298, which are 150 of the 300. The odd ones remain, and looking
    // up 4 must raise.
    for (int i = 0; i < 300; i += 2) {
        kel_obj_dict_delete(d, small(i));
    }
    EXPECT_EQ(kel_obj_dict_len(d), 150u);
    EXPECT_EQ(raised_text([&] { kel_obj_dict_get(d, small(4)); }), "KeyError: 4");
}

} // namespace
} // namespace ctest
