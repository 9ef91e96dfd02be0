// The list methods called through the list's attribute table: what each
// leaves in the list, what it returns, and its errors.
#include "tests/unit/containers/containers_fixture.h"

namespace ctest {
namespace {

using ListMethodsTest = ContainersTest;

// Calls list.name(args...) with keyword pairs.
kel_obj_t method(kel_obj_t self, const char *name, std::initializer_list<kel_obj_t> args = {},
    std::initializer_list<std::pair<const char *, kel_obj_t>> kw = {}) {
    // The method and self take two slots, which leaves 14 words for arguments. A keyword uses two
    // of them, a positional argument one.
    kel_obj_t items[16];
    kel_load_method(self, qstr_from_str(name), items);
    size_t n = 2;
    for (kel_obj_t a : args) {
        items[n++] = a;
    }
    // Keyword pairs must come after all positional arguments, with the name as an interned string
    // object followed by its value.
    for (const auto &p : kw) {
        items[n++] = KEL_OBJ_NEW_QSTR(qstr_from_str(p.first));
        items[n++] = p.second;
    }
    // The second count is the number of keyword pairs, not of the words they take up.
    return kel_call_method_n_kw(args.size(), kw.size(), items);
}

kel_obj_t ints(std::initializer_list<kel_int_t> values) {
    kel_obj_t l = kel_obj_new_list(0, nullptr);
    for (kel_int_t v : values) {
        kel_obj_list_append(l, small(v));
    }
    return l;
}

TEST_F(ListMethodsTest, MutatingMethods) {
    struct {
        const char *what;
        const char *name;
        // The array behind an initializer_list in this table lives as long as the table itself, so
        // the loop can still read it.
        std::initializer_list<kel_obj_t> args;
        const char *result;
        const char *after;
    } cases[] = {
        {"append", "append", {small(9)}, "None", "[1, 2, 3, 9]"},
        {"extend list", "extend", {ints({4, 5})}, "None", "[1, 2, 3, 4, 5]"},
        {"extend iterable", "extend", {str("ab")}, "None", "[1, 2, 3, 'a', 'b']"},
        {"insert front", "insert", {small(0), small(0)}, "None", "[0, 1, 2, 3]"},
        {"insert negative", "insert", {small(-1), small(7)}, "None", "[1, 2, 7, 3]"},
        {"insert clamped low", "insert", {small(-99), small(7)}, "None", "[7, 1, 2, 3]"},
        {"insert clamped high", "insert", {small(99), small(7)}, "None", "[1, 2, 3, 7]"},
        {"pop last", "pop", {}, "3", "[1, 2]"},
        {"pop first", "pop", {small(0)}, "1", "[2, 3]"},
        {"pop negative", "pop", {small(-2)}, "2", "[1, 3]"},
        {"remove", "remove", {small(2)}, "None", "[1, 3]"},
        {"reverse", "reverse", {}, "None", "[3, 2, 1]"},
        {"clear", "clear", {}, "None", "[]"},
        {"copy", "copy", {}, "[1, 2, 3]", "[1, 2, 3]"},
        {"count", "count", {small(2)}, "1", "[1, 2, 3]"},
        {"index", "index", {small(3)}, "2", "[1, 2, 3]"},
        {"index from", "index", {small(1), small(0), small(1)}, "0", "[1, 2, 3]"},
    };
    // Each case gets a fresh [1, 2, 3], because most of the methods change it. For insert, -1
    // counts from the end and becomes index 2, so 7 lands before the last item, while -99 and 99
    // are clamped to 0 and 3.
    for (const auto &c : cases) {
        kel_obj_t l = ints({1, 2, 3});
        EXPECT_EQ(print_as(method(l, c.name, c.args)), c.result) << c.what;
        EXPECT_EQ(print_as(l), c.after) << c.what;
    }
}

TEST_F(ListMethodsTest, ExtendBySelfAndCopyIsIndependent) {
    kel_obj_t l = ints({1, 2});
    // The source grows while it is read, so extend has to settle on the original length of 2.
    // Otherwise it would go on reading the items it had just added.
    method(l, "extend", {l});
    EXPECT_EQ(print_as(l), "[1, 2, 1, 2]");
    kel_obj_t c = method(l, "copy");
    method(c, "append", {small(5)});
    EXPECT_EQ(print_as(l), "[1, 2, 1, 2]");
}

TEST_F(ListMethodsTest, Errors) {
    kel_obj_t l = ints({1, 2, 3});
    EXPECT_EQ(raised_type([&] { method(ints({}), "pop"); }), &kel_type_IndexError);
    // Index 3 is one past the last item; the valid range here is -3 to 2.
    EXPECT_EQ(raised_type([&] { method(l, "pop", {small(3)}); }), &kel_type_IndexError);
    EXPECT_EQ(raised_type([&] { method(l, "remove", {small(7)}); }), &kel_type_ValueError);
    // The search starts at index 1, past the one place where 1 occurs, so the value counts as not
    // found.
    EXPECT_EQ(raised_type([&] { method(l, "index", {small(1), small(1)}); }), &kel_type_ValueError);
    EXPECT_EQ(raised_type([&] { method(l, "insert", {str("0"), small(1)}); }), &kel_type_TypeError);
    // sort takes its options by keyword alone, so a positional argument is an error, as is the
    // unknown keyword cmp below.
    EXPECT_EQ(raised_type([&] { method(l, "sort", {small(1)}); }), &kel_type_TypeError);
    EXPECT_EQ(raised_type([&] { method(l, "sort", {}, {{"cmp", kel_const_none}}); }), &kel_type_TypeError);
    // None of the failed calls on l may have changed it.
    EXPECT_EQ(print_as(l), "[1, 2, 3]");
}

TEST_F(ListMethodsTest, SortInPlace) {
    kel_obj_t l = ints({3, 1, 2});
    EXPECT_EQ(method(l, "sort", {}, {{"reverse", kel_const_true}}), kel_const_none);
    EXPECT_EQ(print_as(l), "[3, 2, 1]");
    method(l, "sort", {}, {{"key", builtin("abs")}, {"reverse", kel_const_false}});
    EXPECT_EQ(print_as(l), "[1, 2, 3]");
    kel_obj_t neg = ints({-3, 2, -1});
    // The keys are 3, 2 and 1, so the order is turned round, but the list keeps its own items with
    // their signs and not the keys.
    method(neg, "sort", {}, {{"key", builtin("abs")}});
    EXPECT_EQ(print_as(neg), "[-1, 2, -3]");
}

TEST_F(ListMethodsTest, PoppingShrinksTheAllocation) {
    kel_obj_t l = ints({});
    for (int i = 0; i < 32; ++i) {
        method(l, "append", {small(i)});
    }
    kel_obj_list_t *p = KEL_OBJ_TO_PTR<kel_obj_list_t>(l);
    // Pins the growth steps: 32 appends to an empty list must end on exactly 32 slots.
    EXPECT_EQ(p->alloc, 32u);
    // Popping may move the items to a smaller block, so the length, allocation and items are read
    // through p again each time and not kept in locals.
    while (p->len > 3) {
        method(l, "pop");
    }
    EXPECT_LE(p->alloc, 8u);
    // Slots past the length must be zero, or popped objects would stay reachable for the
    // collector.
    for (size_t i = p->len; i < p->alloc; ++i) {
        EXPECT_EQ(p->items[i], KEL_OBJ_NULL) << "slot " << i << " beyond the length is not zero";
    }
    method(l, "clear");
    // Clearing goes back to a small block of four slots, not to none.
    EXPECT_EQ(p->alloc, 4u);
    EXPECT_EQ(print_as(l), "[]");
}

} // namespace
} // namespace ctest
