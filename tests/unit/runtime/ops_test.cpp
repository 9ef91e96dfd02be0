// Unary and binary operators: the small-integer fast path and its hand-over
// to big integers, the in-place -> plain -> reflected fallback chain, `in`
// by iteration, exception matching and the TypeError texts.
#include <vector>

#include "py/objfun.h"

#include "tests/unit/runtime/runtime_fixture.h"

namespace rttest {
namespace {

using OpsTest = RuntimeTest;

// Sends operators through kel_binary_op and kel_unary_op, first on small integers and then on
// objects whose types answer only part of the protocol. The probe type notes each attempt in
// `tried` and accepts only what `answers` lists, so a test has to set up those shared vectors
// before it dispatches. The sequence type offers nothing but __getitem__, which forces iteration
// by index. Results are compared by value or repr, and errors by the text that raised_text
// returns.
struct int_case {
    kel_binary_op_t op;
    kel_int_t lhs, rhs;
    const char *expect;
};

TEST_F(OpsTest, SmallIntFastPathAndOverflow) {
    // The small range ends at 1073741823 and -1073741824, so 2**29 * 2 = 1073741824 is the first
    // product that no longer fits. Division rounds towards minus infinity: 7 // -2 is floor(-3.5)
    // = -4, which leaves 7 - (-4 * -2) = -1, and divmod(-7, 2) gives -4 and -7 + 8 = 1.
    const int_case cases[] = {
        {KEL_BINARY_OP_MULTIPLY, 1 << 29, 2, "1073741824"},
        {KEL_BINARY_OP_LSHIFT, 1, 30, "1073741824"},
        {KEL_BINARY_OP_LSHIFT, 1, 31, "2147483648"},
        {KEL_BINARY_OP_LSHIFT, 0, 1000, "0"},
        {KEL_BINARY_OP_RSHIFT, -1, 100, "-1"},
        {KEL_BINARY_OP_FLOOR_DIVIDE, 7, -2, "-4"},
        {KEL_BINARY_OP_MODULO, 7, -2, "-1"},
        {KEL_BINARY_OP_TRUE_DIVIDE, 1, 2, "0.5"},
        {KEL_BINARY_OP_POWER, 2, -1, "0.5"},
        {KEL_BINARY_OP_POWER, 0, 0, "1"},
        {KEL_BINARY_OP_POWER, 3, 21, "10460353203"},
        {KEL_BINARY_OP_ADD, KEL_SMALL_INT_MAX, 1, "1073741824"},
        {KEL_BINARY_OP_SUBTRACT, KEL_SMALL_INT_MIN, 1, "-1073741825"},
        {KEL_BINARY_OP_INPLACE_ADD, 2, 3, "5"},
        {KEL_BINARY_OP_DIVMOD, -7, 2, "(-4, 1)"},
        {KEL_BINARY_OP_LESS, 1, 2, "True"},
        {KEL_BINARY_OP_MORE_EQUAL, 1, 2, "False"},
    };
    for (const int_case &c : cases) {
        kel_obj_t r = KEL_OBJ_NULL;
        kel_obj_t exc = catch_raise([&] { r = kel_binary_op(c.op, small(c.lhs), small(c.rhs)); });
        // A raise leaves r null, so the test has to stop here before r reaches repr.
        ASSERT_EQ(exc, KEL_OBJ_NULL) << "op " << c.op << ": " << exc_text(exc);
        EXPECT_EQ(repr(r), c.expect) << "op " << c.op << " " << c.lhs << ", " << c.rhs;
    }
}

TEST_F(OpsTest, SmallIntErrors) {
    // rfind with position 0 can match only at the start, so a result of 0 means the text begins
    // with the exception's name. The message after it is left open.
    EXPECT_EQ(raised_text([] {
        kel_binary_op(KEL_BINARY_OP_FLOOR_DIVIDE, small(1), small(0));
    }).rfind("ZeroDivisionError", 0),
        0u);
    EXPECT_EQ(
        raised_text([] { kel_binary_op(KEL_BINARY_OP_LSHIFT, small(1), small(-1)); }).rfind("ValueError", 0),
        0u);
    EXPECT_EQ(raised_text([] { kel_binary_op(KEL_BINARY_OP_MAT_MULTIPLY, small(1), small(2)); }),
        "TypeError: unsupported types for __matmul__: 'int', 'int'");
}

TEST_F(OpsTest, UnaryOnSmallInts) {
    // Negating -1073741824 gives one more than the largest small integer. The result is therefore
    // a big integer object, which is compared by its repr and not as a small value.
    EXPECT_EQ(repr(kel_unary_op(KEL_UNARY_OP_NEGATIVE, small(KEL_SMALL_INT_MIN))), "1073741824");
    EXPECT_EQ(repr(kel_unary_op(KEL_UNARY_OP_ABS, small(KEL_SMALL_INT_MIN))), "1073741824");
    EXPECT_EQ(kel_unary_op(KEL_UNARY_OP_INVERT, small(5)), small(-6));
    EXPECT_EQ(kel_unary_op(KEL_UNARY_OP_NOT, small(0)), kel_const_true);
    EXPECT_EQ(kel_unary_op(KEL_UNARY_OP_BOOL, small(3)), kel_const_true);
    EXPECT_EQ(raised_text([] { kel_unary_op(KEL_UNARY_OP_NEGATIVE, kel_const_none); }),
        "TypeError: unsupported type for __neg__: 'NoneType'");
    // Unanswered BOOL is True; the _MAYBE conversions answer null.
    EXPECT_EQ(kel_unary_op(KEL_UNARY_OP_INT_MAYBE, kel_const_none), KEL_OBJ_NULL);
}

// A test type whose binary_op slot answers only the operators listed in
// `answers` and records every try.
std::vector<int> tried;
// These lists live at file scope and keep their contents from one dispatch to the next, whichever
// probe object is used.
std::vector<int> answers;

// The attempt is recorded before the decision, so refused operators show up in `tried` as well. An
// accepted one returns its own operator number, which tells the test which step of the chain
// produced the result. Null means unanswered and lets the dispatcher go on to its next fallback.
kel_obj_t probe_binary_op(kel_binary_op_t op, kel_obj_t, kel_obj_t) {
    tried.push_back(op);
    for (int a : answers) {
        if (a == op) {
            return small(op);
        }
    }
    return KEL_OBJ_NULL;
}

kel_obj_t probe_getiter(kel_obj_t self_in, kel_obj_iter_buf_t *iter_buf) {
    // Iterates the list held in the record's second word.
    kel_obj_t items = KEL_OBJ_TO_PTR<kel_obj_t>(self_in)[1];
    return kel_getiter(items, iter_buf);
}

// Its name is a built-in string the firmware has (tests add none to the pools).
KEL_DEFINE_CONST_OBJ_TYPE(
    probe_type, KEL_QSTR_default, KEL_TYPE_FLAG_NONE, binary_op, probe_binary_op, iter, probe_getiter);

// The type pointer must be the first word, because that is where the runtime looks for an object's
// type. The default None can't be iterated, so a test that iterates the probe has to pass a list.
kel_obj_t new_probe(kel_obj_t items = kel_const_none) {
    kel_obj_t *o = (kel_obj_t *)m_malloc(2 * sizeof(kel_obj_t));
    o[0] = KEL_OBJ_FROM_PTR(&probe_type);
    o[1] = items;
    return KEL_OBJ_FROM_PTR(o);
}

TEST_F(OpsTest, InPlaceFallsBackToPlainThenReflected) {
    kel_obj_t p = new_probe();
    // The expected `tried` is the full order of attempts, refused ones included, and `result` is
    // the number of the operator that was accepted in the end.
    struct chain_case {
        kel_binary_op_t op;
        bool probe_on_left;
        std::vector<int> answers;
        std::vector<int> tried;
        int result;
    };
    const chain_case cases[] = {
        // x += y with only __add__.
        {KEL_BINARY_OP_INPLACE_ADD, true, {KEL_BINARY_OP_ADD}, {KEL_BINARY_OP_INPLACE_ADD, KEL_BINARY_OP_ADD},
            KEL_BINARY_OP_ADD},
        // x += y with only __radd__ on the same object: tried after plain.
        {KEL_BINARY_OP_INPLACE_ADD, true, {KEL_BINARY_OP_REVERSE_ADD},
            {KEL_BINARY_OP_INPLACE_ADD, KEL_BINARY_OP_ADD, KEL_BINARY_OP_REVERSE_ADD},
            KEL_BINARY_OP_REVERSE_ADD},
        // 1 + obj where only obj.__radd__ exists.
        {KEL_BINARY_OP_ADD, false, {KEL_BINARY_OP_REVERSE_ADD}, {KEL_BINARY_OP_REVERSE_ADD},
            KEL_BINARY_OP_REVERSE_ADD},
    };
    for (const chain_case &c : cases) {
        // Without this reset the attempts of the previous case would stay at the front of the list
        // and the comparison below would fail.
        tried.clear();
        answers = c.answers;
        kel_obj_t r = KEL_OBJ_NULL;
        // With the probe on the right, the left operand is the integer 1, whose own attempt isn't
        // recorded, so the list starts with the reflected operator. With p on both sides, plain
        // and reflected attempts land in the same list.
        kel_obj_t exc = catch_raise(
            [&] { r = c.probe_on_left ? kel_binary_op(c.op, p, p) : kel_binary_op(c.op, small(1), p); });
        ASSERT_EQ(exc, KEL_OBJ_NULL) << exc_text(exc);
        EXPECT_EQ(r, small(c.result));
        EXPECT_EQ(tried, c.tried);
    }
}

TEST_F(OpsTest, UnansweredOpsNameTheOperatorAndBothTypes) {
    kel_obj_t p = new_probe();
    // An empty list makes the probe refuse every operator, so each dispatch below runs out of
    // fallbacks and raises.
    answers.clear();
    // The in-place form has already fallen back to the plain one when the error is built, which is
    // why the text says __sub__.
    EXPECT_EQ(raised_text([&] { kel_binary_op(KEL_BINARY_OP_INPLACE_SUBTRACT, p, small(1)); }),
        "TypeError: unsupported types for __sub__: 'default', 'int'");
    EXPECT_EQ(raised_text([&] { kel_binary_op(KEL_BINARY_OP_ADD, small(1), p); }),
        "TypeError: unsupported types for __add__: 'int', 'default'");
    // Ordering comparisons are never reflected.
    tried.clear();
    EXPECT_EQ(raised_text([&] { kel_binary_op(KEL_BINARY_OP_LESS, p, p); }),
        "TypeError: unsupported types for __lt__: 'default', 'default'");
    // p is the right operand too, so a reflected attempt would show up here as a second entry.
    EXPECT_EQ(tried, std::vector<int>{KEL_BINARY_OP_LESS});
}

TEST_F(OpsTest, ContainsWithoutSlotAnswerIteratesTheContainer) {
    kel_obj_t p = new_probe(list({small(1), small(3)}));
    // The probe has to refuse the containment operator, or its own answer would be used and the
    // list never iterated.
    answers.clear();
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_IN, small(3), p), kel_const_true);
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_IN, small(2), p), kel_const_false);
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_NOT_IN, small(2), p), kel_const_true);
    // The right operand is the container. An int can't be iterated, so the iteration error
    // surfaces in place of the unsupported types text.
    EXPECT_EQ(raised_text([] { kel_binary_op(KEL_BINARY_OP_IN, small(1), small(2)); }),
        "TypeError: 'int' object isn't iterable");
}

// A sequence known only by __getitem__: items 0, 10, 20, then the error
// chosen by the record's second word.
kel_obj_t seq_getitem(kel_obj_t self_in, kel_obj_t index) {
    kel_int_t i = KEL_OBJ_SMALL_INT_VALUE(index);
    if (i < 3) {
        return small(i * 10);
    }
    // Index 3 is the first to get here. The exception class stored in the second word decides
    // whether the caller sees an ordinary end or an error.
    kel_raise_type_arg(KEL_OBJ_TO_PTR<const kel_obj_type_t>(KEL_OBJ_TO_PTR<kel_obj_t>(self_in)[1]), index);
}
KEL_DEFINE_CONST_FUN_OBJ_2(seq_getitem_obj, seq_getitem);
const kel_rom_map_elem_t seq_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___getitem__), KEL_ROM_PTR(&seq_getitem_obj)},
};
KEL_DEFINE_CONST_DICT(seq_locals_dict, seq_locals_table);
// No iter slot is set, so kel_getiter has to fall back on the __getitem__ entry of the locals
// dict.
KEL_DEFINE_CONST_OBJ_TYPE(
    seq_type, KEL_QSTR_implementation, KEL_TYPE_FLAG_NONE, locals_dict, &seq_locals_dict);

kel_obj_t new_seq(const kel_obj_type_t *end) {
    kel_obj_t *o = (kel_obj_t *)m_malloc(2 * sizeof(kel_obj_t));
    o[0] = KEL_OBJ_FROM_PTR(&seq_type);
    o[1] = KEL_OBJ_FROM_PTR(end);
    return KEL_OBJ_FROM_PTR(o);
}

TEST_F(OpsTest, ItemProtocolIterationEndsOnIndexErrorOrStopIteration) {
    for (const kel_obj_type_t *end : {&kel_type_IndexError, &kel_type_StopIteration, &kel_type_KeyError}) {
        kel_obj_t seq = new_seq(end);
        std::string got;
        kel_obj_t exc = catch_raise([&] {
            // The iterator may be built inside this buffer, so the buffer must stay in scope for
            // the whole loop.
            kel_obj_iter_buf_t buf;
            kel_obj_t it = kel_getiter(seq, &buf);
            // The end arrives as a sentinel value and not as a raise. With KeyError the loop is
            // left by the exception at index 3, after the three items have been added to got.
            for (kel_obj_t item; (item = kel_iternext(it)) != KEL_OBJ_STOP_ITERATION;) {
                got += repr(item) + " ";
            }
        });
        EXPECT_EQ(got, "0 10 20 ");
        // Only the two ending types end it; anything else propagates.
        EXPECT_EQ(exc == KEL_OBJ_NULL, end != &kel_type_KeyError);
    }
    // 20 sits at index 2, so the search succeeds before the ending error is reached.
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_IN, small(20), new_seq(&kel_type_IndexError)), kel_const_true);
}

TEST_F(OpsTest, ExceptionMatch) {
    kel_obj_t exc = kel_obj_new_exception(&kel_type_KeyError);
    kel_obj_t lookup = KEL_OBJ_FROM_PTR(&kel_type_LookupError);
    kel_obj_t value = KEL_OBJ_FROM_PTR(&kel_type_ValueError);
    // KeyError derives from LookupError, so a match on the base class counts.
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_EXCEPTION_MATCH, exc, lookup), kel_const_true);
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_EXCEPTION_MATCH, exc, value), kel_const_false);
    // One matching entry is enough: ValueError fails and LookupError then matches. An empty tuple
    // has no entry that could match.
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_EXCEPTION_MATCH, exc, tuple({value, lookup})), kel_const_true);
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_EXCEPTION_MATCH, exc, KEL_CONST_EMPTY_TUPLE), kel_const_false);
    // except (ValueError, 5): the first item fails to match, the second is no type.
    EXPECT_EQ(raised_text([&] {
        kel_binary_op(KEL_BINARY_OP_EXCEPTION_MATCH, exc, tuple({value, small(5)}));
    }).rfind("TypeError", 0),
        0u);
    EXPECT_EQ(raised_text([&] {
        kel_binary_op(KEL_BINARY_OP_EXCEPTION_MATCH, exc, small(5));
    }).rfind("TypeError", 0),
        0u);
}

TEST_F(OpsTest, IdentityAndHash) {
    kel_obj_t l = list({});
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_IS, l, l), kel_const_true);
    // The second list is equal but a separate object, which identity must tell apart.
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_IS_NOT, l, list({})), kel_const_true);
    EXPECT_EQ(kel_unary_op(KEL_UNARY_OP_HASH, q(qstr_from_str("x"))),
        small((kel_int_t)kel_str_hash((const byte *)"x", 1)));
    // An interned string and a copied one with the same text must hash alike, or a dict lookup
    // with one form would miss a key stored under the other.
    EXPECT_EQ(kel_unary_op(KEL_UNARY_OP_HASH, kel_obj_new_str_copy(&kel_type_str, (const byte *)"x", 1)),
        kel_unary_op(KEL_UNARY_OP_HASH, q(qstr_from_str("x"))));
}

} // namespace
} // namespace rttest
