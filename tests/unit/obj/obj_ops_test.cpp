// Generic operations and the runtime's operators: equality across types,
// truth, length, index normalisation, the small-integer fast path with its
// hand-over to heap integers, operator fallbacks and method lookup.
#include <cmath>

#include "py/objlist.h"
#include "py/objtuple.h"
#include "tests/unit/obj/obj_fixture.h"

using namespace objtest;

namespace {

// Takes its setup unchanged from ObjTest and gives this suite its own name. The tests call the
// runtime's C++ entry points directly and mostly run tables of operands through one loop. Failures
// are caught by catch_raise or raises, so an operation that raises can stand beside one that
// returns. GoogleTest builds a new fixture object for each test, so no test may rely on an object
// or state left by another.
class ObjOpsTest : public ObjTest {};

kel_obj_t f(float v) {
    return kel_obj_new_float(v);
}

// Most mixed pairs appear in both orders, because the left operand decides which type is asked
// first and both routes must agree. The two 1 << 30 integers lie just above the small range, so
// they are separate heap objects that can be equal only by value.
TEST_F(ObjOpsTest, EqualityAcrossTypes) {
    kel_obj_t b = kel_obj_new_bytes((const byte *)"abc", 3);
    struct Case {
        kel_obj_t a, b;
        bool equal;
    } cases[] = {
        {small(1), f(1.0f), true}, // float's slot answers on the second pass
        {f(1.0f), small(1), true},
        {small(1), kel_const_true, true}, // bool asks even for other types
        {small(2), small(2), true},
        {small(2), small(3), false},
        {heap_str("abc"), b, false}, // bytes lacks the flag: identity decides
        {b, heap_str("abc"), false},
        {heap_str("append"), KEL_OBJ_NEW_QSTR(KEL_QSTR_append), true},
        {KEL_OBJ_NEW_QSTR(KEL_QSTR_append), heap_str("append"), true},
        {heap_str("x"), heap_str("y"), false},
        {b, kel_obj_new_bytes((const byte *)"abc", 3), true},
        {kel_obj_new_int(1 << 30), kel_obj_new_int_from_ll(1 << 30), true},
        {kel_obj_new_int_from_ll(5), small(5), true}, // a heap int in the small range
        {kel_const_none, small(0), false},
        {KEL_CONST_ELLIPSIS, KEL_CONST_ELLIPSIS, true},
    };
    int i = 0;
    // The rows hold bare object words, so the running index is what identifies a failing case.
    for (const Case &c : cases) {
        EXPECT_EQ(kel_obj_equal(c.a, c.b), c.equal) << "case " << i;
        // The not-equal operator must return the exact opposite as a bool object. Checking it on
        // the same row catches a path that falls back to identity for one operator but not for the
        // other.
        EXPECT_EQ(kel_obj_equal_not_equal(KEL_BINARY_OP_NOT_EQUAL, c.a, c.b), KEL_OBJ_NEW_BOOL(!c.equal))
            << "case " << i;
        ++i;
    }
}

// Several falsy entries are valid non-null pointers, such as the empty bytes object and the empty
// list. The last one is a heap integer holding 0. Truth therefore has to come from the value or
// the length, not from the word being non-zero. NaN counts as true because it is not equal to
// zero.
TEST_F(ObjOpsTest, Truth) {
    kel_obj_t falsy[] = {kel_const_none, kel_const_false, small(0), f(0.0f), KEL_OBJ_NEW_QSTR(KEL_QSTR_),
        KEL_OBJ_FROM_PTR(&kel_const_empty_bytes_obj), KEL_CONST_EMPTY_TUPLE, kel_obj_new_list(0, nullptr),
        kel_obj_new_int_from_ll(0)};
    kel_obj_t truthy[] = {kel_const_true, small(-1), f(0.5f), KEL_OBJ_FLOAT_NAN_WORD, heap_str("x"),
        kel_obj_new_int_from_ll(1LL << 40),
        // Neither a bool answer nor a length: true.
        KEL_CONST_ELLIPSIS, KEL_OBJ_FROM_PTR(&kel_type_int)};
    for (kel_obj_t o : falsy) {
        EXPECT_FALSE(kel_obj_is_true(o)) << print_as(o);
    }
    for (kel_obj_t o : truthy) {
        EXPECT_TRUE(kel_obj_is_true(o)) << print_as(o);
    }
}

TEST_F(ObjOpsTest, LengthAndItsAbsence) {
    // The second byte is a NUL, so the length has to come from the count given at construction,
    // not from a search for a terminator.
    EXPECT_EQ(kel_obj_len(kel_obj_new_bytes((const byte *)"\xff\x00", 2)), small(2));
    // The text takes six bytes, but \xc3\xa9 encodes one character, which leaves five.
    EXPECT_EQ(kel_obj_len(heap_str("h\xc3\xa9llo")), small(5)); // characters, not bytes
    EXPECT_EQ(kel_obj_len_maybe(small(3)), KEL_OBJ_NULL);
    EXPECT_EQ(kel_obj_len_maybe(kel_const_true), KEL_OBJ_NULL); // bool answers len with "unsupported"
    // The same operand that gave a null word from kel_obj_len_maybe raises here: the maybe form
    // leaves the decision to the caller, the plain form does not return.
    EXPECT_TRUE(raises(&kel_type_TypeError, [] { kel_obj_len(small(3)); }));
    EXPECT_TRUE(raises(&kel_type_TypeError, [] { kel_obj_len(kel_const_none); }));
}

// With a length of 5, a negative index first has the length added: -2 becomes 3 and -5 becomes 0.
// What is still out of range is then clamped for a slice and refused for an index. The value 5
// separates the two modes, since it is a valid slice end but one past the last item.
TEST_F(ObjOpsTest, GetIndexClampsSlicesAndChecksIndices) {
    struct Case {
        kel_int_t index;
        bool is_slice;
        long long expect; // -1: IndexError
    } cases[] = {
        {-100, true, 0},
        {100, true, 5},
        {-2, true, 3},
        {5, true, 5},
        {0, false, 0},
        {4, false, 4},
        {-1, false, 4},
        {-5, false, 0},
        {5, false, -1},
        {-6, false, -1},
    };
    for (const Case &c : cases) {
        size_t r = 0;
        // catch_raise returns a null word when nothing was raised, so exc tells the two outcomes
        // apart. r is meaningful only in that null case, because a raise leaves the call before
        // the assignment.
        kel_obj_t exc =
            catch_raise([&] { r = kel_get_index(&kel_type_list, 5, small(c.index), c.is_slice); });
        if (c.expect < 0) {
            EXPECT_EQ(kel_obj_get_type(exc), &kel_type_IndexError) << c.index;
        } else {
            EXPECT_EQ(exc, KEL_OBJ_NULL) << c.index;
            EXPECT_EQ(r, (size_t)c.expect) << c.index;
        }
    }
    // A bool is accepted as an index and counts as 0 or 1, while a float is refused even when its
    // value is whole.
    EXPECT_EQ(kel_get_index(&kel_type_list, 5, kel_const_true, false), 1u);
    EXPECT_TRUE(raises(&kel_type_TypeError, [] { kel_get_index(&kel_type_list, 5, f(1.0f), false); }));
    // With length 0 there is no valid index at all, so even 0 must raise.
    EXPECT_TRUE(raises(&kel_type_IndexError, [] { kel_get_index(&kel_type_list, 0, small(0), false); }));
}

TEST_F(ObjOpsTest, IntAndFloatConversions) {
    kel_int_t v = 0;
    // The maybe form reports success through its return value and writes the number through the
    // pointer. On a false return the test does not look at v again.
    EXPECT_TRUE(kel_obj_get_int_maybe(kel_const_true, &v));
    EXPECT_EQ(v, 1);
    EXPECT_FALSE(kel_obj_get_int_maybe(f(2.0f), &v)); // no conversion from float
    // A str holding digits is not parsed here; turning text into a number is not part of this
    // conversion.
    EXPECT_TRUE(raises(&kel_type_TypeError, [] { kel_obj_get_int(heap_str("1")); }));
    // Heap integers convert while their magnitude fits 31 bits.
    EXPECT_EQ(kel_obj_get_int(kel_obj_new_int_from_ll(2147483647LL)), 2147483647);
    EXPECT_EQ(kel_obj_get_int(kel_obj_new_int_from_ll(-2147483647LL)), -2147483647);
    EXPECT_TRUE(raises(&kel_type_OverflowError, [] { kel_obj_get_int(kel_obj_new_int_from_ll(1LL << 31)); }));
    // The truncating form drops the high bits instead of raising: 2^40 + 7 keeps only the 7.
    EXPECT_EQ(kel_obj_get_int_truncated(kel_obj_new_int_from_ll((1LL << 40) + 7)), 7);
    EXPECT_EQ(kel_obj_get_float(kel_const_true), 1.0f);
    // 2^40 is a power of two and so exact in single precision, which lets the test compare with
    // plain equality.
    EXPECT_EQ(kel_obj_get_float(kel_obj_new_int_from_ll(1LL << 40)), 1099511627776.0f);
    EXPECT_TRUE(raises(&kel_type_TypeError, [] { kel_obj_get_float(kel_const_none); }));
}

// Operands are plain integers that the loop wraps with small(), so they must lie in the small
// range themselves; only results may leave it. Keeping the outcome as text lets one column cover
// integers of either kind, floats, bools, tuples and exceptions.
struct BinCase {
    kel_binary_op_t op;
    kel_int_t a, b;
    const char *result; // repr of the result, or "<raised T>"
};

// Division rounds toward minus infinity and the remainder takes the divisor's sign: 7 // -2 is -4,
// and 7 - (-4 * -2) gives -1. C++ would truncate to -3 with remainder 1. Right shifts round the
// same way, so -5 >> 1 is -3. A count of 100 must still give -1, although C++ leaves a shift by
// the word width or more undefined. The rows at 1 << 30 and around the range limits check the step
// from small to heap results.
TEST_F(ObjOpsTest, SmallIntegerFastPath) {
    const BinCase cases[] = {
        {KEL_BINARY_OP_FLOOR_DIVIDE, 7, -2, "-4"},
        {KEL_BINARY_OP_MODULO, 7, -2, "-1"},
        {KEL_BINARY_OP_FLOOR_DIVIDE, -7, 2, "-4"},
        {KEL_BINARY_OP_MODULO, -7, 2, "1"},
        {KEL_BINARY_OP_TRUE_DIVIDE, 1, 2, "0.5"},
        {KEL_BINARY_OP_POWER, 2, -1, "0.5"},
        {KEL_BINARY_OP_POWER, 0, 0, "1"},
        {KEL_BINARY_OP_POWER, 3, 4, "81"},
        {KEL_BINARY_OP_POWER, 2, 40, "1099511627776"},
        {KEL_BINARY_OP_MULTIPLY, 1 << 29, 2, "1073741824"},
        {KEL_BINARY_OP_LSHIFT, 1, 30, "1073741824"},
        {KEL_BINARY_OP_LSHIFT, 1, 31, "2147483648"},
        {KEL_BINARY_OP_LSHIFT, -3, 2, "-12"},
        {KEL_BINARY_OP_RSHIFT, -1, 100, "-1"},
        {KEL_BINARY_OP_RSHIFT, -5, 1, "-3"},
        {KEL_BINARY_OP_ADD, 1073741823, 1, "1073741824"},
        {KEL_BINARY_OP_SUBTRACT, -1073741824, 1, "-1073741825"},
        {KEL_BINARY_OP_INPLACE_ADD, 2, 3, "5"},
        {KEL_BINARY_OP_AND, -1, 255, "255"},
        {KEL_BINARY_OP_LESS, 1, 2, "True"},
        {KEL_BINARY_OP_MORE_EQUAL, 1, 2, "False"},
        {KEL_BINARY_OP_DIVMOD, -7, 2, "(-4, 1)"},
        {KEL_BINARY_OP_FLOOR_DIVIDE, 1, 0, "<raised ZeroDivisionError>"},
        {KEL_BINARY_OP_MODULO, 1, 0, "<raised ZeroDivisionError>"},
        {KEL_BINARY_OP_TRUE_DIVIDE, 1, 0, "<raised ZeroDivisionError>"},
        {KEL_BINARY_OP_DIVMOD, 1, 0, "<raised ZeroDivisionError>"},
        {KEL_BINARY_OP_LSHIFT, 1, -1, "<raised ValueError>"},
        {KEL_BINARY_OP_RSHIFT, 1, -1, "<raised ValueError>"},
        {KEL_BINARY_OP_MAT_MULTIPLY, 1, 1, "<raised TypeError>"},
    };
    for (const BinCase &c : cases) {
        kel_obj_t r = KEL_OBJ_NULL;
        kel_obj_t exc = catch_raise([&] { r = kel_binary_op(c.op, small(c.a), small(c.b)); });
        // A raise is turned into the table's own notation, so one comparison serves both outcomes.
        // print_as(r) runs only when nothing was raised, because r is still null otherwise.
        std::string got =
            exc != KEL_OBJ_NULL ? std::string("<raised ") + kel_obj_get_type_str(exc) + ">" : print_as(r);
        EXPECT_EQ(got, c.result) << "op " << c.op << " " << c.a << ", " << c.b;
    }
}

TEST_F(ObjOpsTest, OverflowResultsAreHeapIntegers) {
    // 1073741823 is 2^30 - 1, the largest small integer, so adding 1 gives the first value that
    // needs a heap object. The ASSERT stops the test if it does not, as the later lines depend on
    // it.
    kel_obj_t big = kel_binary_op(KEL_BINARY_OP_ADD, small(1073741823), small(1));
    ASSERT_TRUE(KEL_OBJ_IS_OBJ(big));
    EXPECT_TRUE(kel_obj_equal(big, kel_binary_op(KEL_BINARY_OP_LSHIFT, small(1), small(30))));
    // The hash keeps the low 31 bits: 2^30 hashes like -2^30.
    EXPECT_EQ(kel_unary_op(KEL_UNARY_OP_HASH, big), small(-1073741824));
    // The small range reaches one further down than up. Negating its lowest value, -2^30,
    // therefore overflows to +2^30, so neg holds a positive number equal to big.
    kel_obj_t neg = kel_unary_op(KEL_UNARY_OP_NEGATIVE, small(-1073741824));
    ASSERT_TRUE(KEL_OBJ_IS_OBJ(neg));
    EXPECT_TRUE(kel_obj_equal(neg, big));
    EXPECT_EQ(print_as(kel_unary_op(KEL_UNARY_OP_NEGATIVE, big)), "-1073741824");
    // Comparisons between heap and small integers.
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_LESS, small(5), big), kel_const_true);
    // Both operand orders are tried, since the heap integer has to be recognised on the left as
    // well as on the right.
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_LESS, big, small(5)), kel_const_false);
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_MORE, neg, kel_obj_new_int_from_ll(-(1LL << 40))), kel_const_true);
    // A heap result that fits again comes back small.
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_SUBTRACT, big, small(1)), small(1073741823));
}

TEST_F(ObjOpsTest, UnaryOperators) {
    // Inverting flips every bit of the two's complement value, which is -n - 1, hence -1 for 0.
    EXPECT_EQ(kel_unary_op(KEL_UNARY_OP_INVERT, small(0)), small(-1));
    EXPECT_EQ(kel_unary_op(KEL_UNARY_OP_ABS, small(-3)), small(3));
    EXPECT_EQ(kel_unary_op(KEL_UNARY_OP_NOT, KEL_OBJ_NEW_QSTR(KEL_QSTR_)), kel_const_true);
    // A bool operand is treated as the integer 1, and the result is an integer rather than a bool.
    EXPECT_EQ(kel_unary_op(KEL_UNARY_OP_NEGATIVE, kel_const_true), small(-1));
    // 2.5 hashes like 2, so the fraction does not take part. That is allowed, as unequal values
    // may share a hash, while equal ones such as 2.0 and 2 must not differ.
    EXPECT_EQ(kel_unary_op(KEL_UNARY_OP_HASH, f(2.5f)), kel_unary_op(KEL_UNARY_OP_HASH, small(2)));
    // A str hashes by its text, interned or not.
    EXPECT_EQ(kel_unary_op(KEL_UNARY_OP_HASH, heap_str("__dir__")),
        kel_unary_op(KEL_UNARY_OP_HASH, KEL_OBJ_NEW_QSTR(KEL_QSTR___dir__)));
    EXPECT_EQ(kel_unary_op(KEL_UNARY_OP_HASH, KEL_OBJ_NEW_QSTR(KEL_QSTR___class__)),
        small((kel_int_t)kel_str_hash((const byte *)"__class__", 9)));
    // No unary slot: the hash is the identity.
    EXPECT_EQ(kel_unary_op(KEL_UNARY_OP_HASH, KEL_CONST_ELLIPSIS), small((kel_int_t)KEL_CONST_ELLIPSIS));
    // This query answers "not an integer" with a null word, so a caller can try something else
    // without catching an exception. The negation below has no such way out and raises.
    EXPECT_EQ(kel_unary_op(KEL_UNARY_OP_INT_MAYBE, heap_str("1")), KEL_OBJ_NULL);
    EXPECT_TRUE(raises(&kel_type_TypeError, [] { kel_unary_op(KEL_UNARY_OP_NEGATIVE, heap_str("x")); }));
    // Lists are unhashable.
    EXPECT_TRUE(
        raises(&kel_type_TypeError, [] { kel_unary_op(KEL_UNARY_OP_HASH, kel_obj_new_list(0, nullptr)); }));
}

TEST_F(ObjOpsTest, FallbacksAndContainment) {
    kel_obj_t items[] = {small(1), small(2), small(3)};
    kel_obj_t list = kel_obj_new_list(3, items);
    kel_obj_t tuple = kel_obj_new_tuple(3, items);
    // A list has no containment slot: the runtime iterates it.
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_IN, small(2), list), kel_const_true);
    // A missing item gives False once the whole sequence has been looked through; it is not an
    // error.
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_IN, small(9), tuple), kel_const_false);
    // For two strings, containment means a substring search, not a comparison with each character.
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_IN, heap_str("b"), heap_str("abc")), kel_const_true);
    // An in-place op on a type with only the plain one uses the plain one.
    EXPECT_EQ(print_as(kel_binary_op(KEL_BINARY_OP_INPLACE_ADD, tuple, tuple)), "(1, 2, 3, 1, 2, 3)");
    // int * sequence repeats the sequence.
    EXPECT_EQ(print_as(kel_binary_op(KEL_BINARY_OP_MULTIPLY, small(2), heap_str("ab"))), "'abab'");
    EXPECT_EQ(print_as(kel_binary_op(KEL_BINARY_OP_MULTIPLY, small(2), list)), "[1, 2, 3, 1, 2, 3]");
    EXPECT_EQ(print_as(kel_binary_op(KEL_BINARY_OP_MULTIPLY, heap_str("ab"), small(2)), PRINT_STR), "abab");
    EXPECT_TRUE(
        raises(&kel_type_TypeError, [] { kel_binary_op(KEL_BINARY_OP_ADD, kel_const_none, small(1)); }));
    // The right operand is the container. An integer has neither a containment answer nor an
    // iterator, so both routes fail and the operator raises.
    EXPECT_TRUE(raises(&kel_type_TypeError, [] { kel_binary_op(KEL_BINARY_OP_IN, small(1), small(2)); }));
    // Ordering is defined between sequences of the same type only; equal items do not help a list
    // against a tuple.
    EXPECT_TRUE(raises(&kel_type_TypeError, [&] { kel_binary_op(KEL_BINARY_OP_LESS, list, tuple); }));
    // Mixed int and float.
    EXPECT_EQ(print_as(kel_binary_op(KEL_BINARY_OP_ADD, small(1), f(0.5f))), "1.5");
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_LESS, f(0.5f), small(1)), kel_const_true);
    // Adding two bools works on their integer values, so the result prints as 2 and not as True.
    EXPECT_EQ(print_as(kel_binary_op(KEL_BINARY_OP_ADD, kel_const_true, kel_const_true)), "2");
}

// Counts of zero or below give an empty sequence of the same type. The largest count is tried with
// no items, where the result is empty whatever the count, and with five items. There 5 *
// 1073741823 is 5368709115, more than 32 bits can hold, so the size has to be checked before
// storage is requested.
TEST_F(ObjOpsTest, SequenceRepeatAndConcatenation) {
    kel_obj_t items[] = {small(1), small(2), small(3)};
    kel_obj_t list = kel_obj_new_list(3, items);
    kel_obj_t tuple = kel_obj_new_tuple(3, items);
    kel_obj_t empty_list = kel_obj_new_list(0, nullptr);
    kel_obj_t five[] = {small(1), small(2), small(3), small(4), small(5)};
    constexpr kel_int_t big = KEL_SMALL_INT_MAX;
    struct Case {
        kel_obj_t seq;
        kel_int_t n;
        const char *expected;
    };
    const Case cases[] = {
        {list, 0, "[]"},
        {list, -2, "[]"},
        {list, 1, "[1, 2, 3]"},
        {tuple, 2, "(1, 2, 3, 1, 2, 3)"},
        {tuple, -1, "()"},
        {empty_list, big, "[]"}, // no work per repeat of nothing
        {KEL_CONST_EMPTY_TUPLE, big, "()"},
        {kel_obj_new_list(5, five), big, "<raised OverflowError>"},
        {kel_obj_new_tuple(5, five), big, "<raised OverflowError>"},
    };
    for (const Case &c : cases) {
        kel_obj_t res = KEL_OBJ_NULL;
        // The count always goes on the right here; the swapped order, with the integer on the
        // left, is covered by FallbacksAndContainment.
        kel_obj_t exc = catch_raise([&] { res = kel_binary_op(KEL_BINARY_OP_MULTIPLY, c.seq, small(c.n)); });
        std::string got =
            exc != KEL_OBJ_NULL ? std::string("<raised ") + kel_obj_get_type_str(exc) + ">" : print_as(res);
        EXPECT_EQ(got, c.expected) << print_as(c.seq) << " * " << c.n;
    }
    // An empty operand on either side must leave the other's items unchanged and in order.
    EXPECT_EQ(print_as(kel_binary_op(KEL_BINARY_OP_ADD, list, empty_list)), "[1, 2, 3]");
    EXPECT_EQ(print_as(kel_binary_op(KEL_BINARY_OP_ADD, empty_list, list)), "[1, 2, 3]");
    EXPECT_EQ(print_as(kel_binary_op(KEL_BINARY_OP_ADD, tuple, KEL_CONST_EMPTY_TUPLE)), "(1, 2, 3)");
}

// An exception instance matches its own type and any base of it, so a KeyError matches
// LookupError. Given a tuple, the operator tries the items in turn, and the order decides whether
// a bad item is reached.
TEST_F(ObjOpsTest, ExceptionMatch) {
    kel_obj_t exc = kel_obj_new_exception(&kel_type_KeyError);
    kel_obj_t lookup = KEL_OBJ_FROM_PTR(&kel_type_LookupError);
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_EXCEPTION_MATCH, exc, lookup), kel_const_true);
    kel_obj_t pair[] = {KEL_OBJ_FROM_PTR(&kel_type_ValueError), small(5)};
    kel_obj_t types = kel_obj_new_tuple(2, pair);
    // The first item does not match, then the non-type stops the scan.
    EXPECT_TRUE(
        raises(&kel_type_TypeError, [&] { kel_binary_op(KEL_BINARY_OP_EXCEPTION_MATCH, exc, types); }));
    // With a real exception type in second place, the scan gets past ValueError and matches
    // through the base class.
    pair[1] = lookup;
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_EXCEPTION_MATCH, exc, kel_obj_new_tuple(2, pair)), kel_const_true);
}

TEST_F(ObjOpsTest, MethodLookupAndCalls) {
    // The lookup writes its answer into this pair, and a null first slot means the name was not
    // found. kel_load_method turns that same miss into an AttributeError.
    kel_obj_t dest[2];
    kel_load_method_maybe(small(3), KEL_QSTR___class__, dest);
    EXPECT_EQ(dest[0], KEL_OBJ_FROM_PTR(&kel_type_int));
    kel_load_method_maybe(small(3), KEL_QSTR_append, dest);
    EXPECT_EQ(dest[0], KEL_OBJ_NULL);
    EXPECT_TRUE(raises(&kel_type_AttributeError, [&] { kel_load_method(small(3), KEL_QSTR_append, dest); }));
    kel_load_method_maybe(KEL_OBJ_FROM_PTR(&kel_type_int), KEL_QSTR___name__, dest);
    EXPECT_EQ(dest[0], KEL_OBJ_NEW_QSTR(KEL_QSTR_int));

    EXPECT_TRUE(kel_obj_is_callable(KEL_OBJ_FROM_PTR(&kel_type_int)));
    EXPECT_FALSE(kel_obj_is_callable(small(1)));
    // Conversion to int drops the fraction toward zero, giving -2, unlike floor division, which
    // would round -2.5 to -3.
    EXPECT_EQ(kel_call_function_1(KEL_OBJ_FROM_PTR(&kel_type_int), f(-2.5f)), small(-2));
    EXPECT_EQ(kel_call_function_1(KEL_OBJ_FROM_PTR(&kel_type_bool), small(7)), kel_const_true);
    EXPECT_EQ(kel_call_function_0(KEL_OBJ_FROM_PTR(&kel_type_bool)), kel_const_false);
    EXPECT_EQ(print_as(kel_call_function_1(KEL_OBJ_FROM_PTR(&kel_type_str), small(42))), "'42'");
    EXPECT_EQ(
        kel_call_function_1(KEL_OBJ_FROM_PTR(&kel_type_type), small(1)), KEL_OBJ_FROM_PTR(&kel_type_int));
    // Not being callable and being a type that cannot be constructed both end in a TypeError,
    // although NoneType itself is a type object.
    EXPECT_TRUE(raises(&kel_type_TypeError, [] { kel_call_function_0(small(1)); }));
    EXPECT_TRUE(
        raises(&kel_type_TypeError, [] { kel_call_function_0(KEL_OBJ_FROM_PTR(&kel_type_NoneType)); }));
    EXPECT_TRUE(raises(&kel_type_ValueError,
        [] { kel_call_function_1(KEL_OBJ_FROM_PTR(&kel_type_int), KEL_OBJ_FLOAT_NAN_WORD); }));
    EXPECT_TRUE(raises(&kel_type_OverflowError,
        [] { kel_call_function_1(KEL_OBJ_FROM_PTR(&kel_type_int), kel_obj_new_float(INFINITY)); }));
    // 8589934592 is 2^33, exact as a float but too wide for 32 bits, so the conversion has to
    // build a heap integer.
    EXPECT_EQ(print_as(kel_call_function_1(KEL_OBJ_FROM_PTR(&kel_type_int), f(8589934592.0f))), "8589934592");
    // Single precision cannot hold 1e30 exactly. The digits are those of the nearest float, which
    // shows that the conversion keeps the stored value without further rounding.
    EXPECT_EQ(print_as(kel_call_function_1(KEL_OBJ_FROM_PTR(&kel_type_int), f(-1e30f))),
        "-1000000015047466219876688855040");
}

} // namespace
