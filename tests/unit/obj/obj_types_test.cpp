// The minimal built-in types: printing of every kind, integer text in bases
// 2-16, str and bytes construction, tuples, lists, arrays and iteration.
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/vstr.h"
#include "tests/unit/obj/obj_fixture.h"

using namespace objtest;

namespace {

// Like the operator suite, this class only names the group and takes its heap and interpreter from
// ObjTest. The tests build objects through the public constructors and check them in two ways: by
// printed text, and by reading the string and list records directly. The second kind depends on
// the field layout and the growth policy, so a change to either has to be made here too.
class ObjTypesTest : public ObjTest {};

// The length is passed separately because several callers use data with embedded NUL bytes, where
// strlen would stop early.
kel_obj_t bytes_of(const char *s, size_t n) {
    return kel_obj_new_bytes((const byte *)s, n);
}

// The parser takes the address of the text pointer, so it is given a local copy and the caller's
// pointer stays as it was.
kel_obj_t big_from_text(const char *digits) {
    const char *p = digits;
    return kel_obj_new_int_from_str_len(&p, strlen(digits), false, 10);
}

TEST_F(ObjTypesTest, ReprOfEachKind) {
    kel_obj_t one[] = {small(1)};
    // The interned string sits inside a container to show that nested text keeps its quotes even
    // under PRINT_STR, which omits them at the top level.
    kel_obj_t mixed[] = {small(1), KEL_OBJ_NEW_QSTR(KEL_QSTR_append), kel_const_none};
    struct Case {
        kel_obj_t o;
        kel_print_kind_t kind;
        const char *text;
    } cases[] = {
        {small(-5), PRINT_REPR, "-5"},
        {kel_obj_new_int_from_ll(1LL << 40), PRINT_REPR, "1099511627776"},
        {kel_obj_new_int_from_ll(-(1LL << 62)), PRINT_STR, "-4611686018427387904"},
        {kel_obj_new_float(1.0f), PRINT_REPR, "1.0"},
        {kel_obj_new_float(0.1f), PRINT_REPR, "0.1"},
        {kel_const_none, PRINT_REPR, "None"},
        {kel_const_none, PRINT_JSON, "null"},
        {kel_const_true, PRINT_STR, "True"},
        {kel_const_false, PRINT_JSON, "false"},
        {KEL_CONST_ELLIPSIS, PRINT_REPR, "Ellipsis"},
        {KEL_CONST_NOTIMPLEMENTED, PRINT_STR, "NotImplemented"},
        {KEL_OBJ_FROM_PTR(&kel_type_int), PRINT_REPR, "<class 'int'>"},
        {KEL_OBJ_NULL, PRINT_REPR, "(nil)"},
        {kel_obj_new_tuple(1, one), PRINT_REPR, "(1,)"},
        {KEL_CONST_EMPTY_TUPLE, PRINT_REPR, "()"},
        {kel_obj_new_tuple(3, mixed), PRINT_JSON, "[1, \"append\", null]"},
        {kel_obj_new_list(3, mixed), PRINT_STR, "[1, 'append', None]"},
        {KEL_OBJ_NEW_QSTR(KEL_QSTR_append), PRINT_STR, "append"},
        {heap_str("it's"), PRINT_REPR, "\"it's\""},
        {heap_str("'\""), PRINT_REPR, "'\\'\"'"},
        {heap_str("a\\b\n\t\x01"), PRINT_REPR, "'a\\\\b\\n\\t\\x01'"},
        {heap_str("\xc3\xa9\xc2\xad\xe2\x80\xa8"), PRINT_REPR, "'\xc3\xa9\\xad\\u2028'"},
        {heap_str("q\"\n\x02"), PRINT_JSON, "\"q\\\"\\n\\u0002\""},
        {bytes_of("a'\x00\xff", 4), PRINT_REPR, "b\"a'\\x00\\xff\""},
        {bytes_of("ab", 2), PRINT_STR, "b'ab'"},
        // bytes is not a JSON type; neither is the singleton type.
        {bytes_of("ab", 2), PRINT_JSON, "<raised TypeError>"},
        {KEL_CONST_ELLIPSIS, PRINT_JSON, "<raised TypeError>"},
    };
    for (const Case &c : cases) {
        // print_as reports a raise as text, so the rows that expect a TypeError need no separate
        // path.
        EXPECT_EQ(print_as(c.o, c.kind), c.text);
    }
}

// Digits are grouped in threes for base 10 and in fours for bases 2 and 16, counted from the
// right; a separator of 0 turns grouping off. The sign comes before the prefix, as in -0b101. In
// base 3, 35 is 27 + 0 + 6 + 2, hence 1022. The long decimal rows start from text because they
// exceed 64 bits.
TEST_F(ObjTypesTest, IntegerTextInBasesWithPrefixAndGrouping) {
    struct Case {
        kel_obj_t o;
        int base;
        const char *prefix;
        char base_char, comma;
        const char *text;
    } cases[] = {
        {small(1200000), 10, "", 'a', ',', "1,200,000"},
        {small(999), 10, "", 'a', ',', "999"},
        {small(0), 16, "0x", 'a', 0, "0x0"},
        {small(-5), 2, "0b", 'a', 0, "-0b101"},
        {small(0x3fffffff), 16, "", 'A', '_', "3FFF_FFFF"},
        {small(-1073741824), 10, "", 'a', 0, "-1073741824"},
        {small(255), 8, "0o", 'a', 0, "0o377"},
        {small(35), 3, "", 'a', 0, "1022"},
        {big_from_text("18446744073709551616"), 16, "0x", 'a', 0, "0x10000000000000000"},
        {big_from_text("1234567"), 10, "", 'a', ',', "1,234,567"},
        {big_from_text("123456789012345678901234567890"), 10, "", 'a', 0, "123456789012345678901234567890"},
        {kel_obj_new_int_from_ll(-(1LL << 40)), 2, "", 'a', '_',
            "-1_0000_0000_0000_0000_0000_0000_0000_0000_0000_0000"},
    };
    for (const Case &c : cases) {
        // Eight bytes are deliberately too few for many rows. "1,200,000" needs ten with its
        // terminator, so the formatter must supply a larger buffer through the pointers, while
        // "999" fits as it is.
        char stack_buf[8];
        char *buf = stack_buf;
        size_t size = sizeof(stack_buf), len = 0;
        const char *text =
            kel_obj_int_formatted(&buf, &size, &len, c.o, c.base, c.prefix, c.base_char, c.comma);
        EXPECT_EQ(std::string(text, len), c.text);
        EXPECT_EQ(strlen(text), len);
        // size has to describe the buffer finally used. For a row that outgrew the stack buffer,
        // this holds only if the formatter updated it along with buf.
        EXPECT_LE(len + 1, size);
    }
}

TEST_F(ObjTypesTest, HeapIntegerBehaviour) {
    // 2^63 is one more than a signed 64-bit integer can hold, so reading it as signed anywhere
    // would turn it negative.
    kel_obj_t big = kel_obj_new_int_from_ull(1ULL << 63);
    EXPECT_EQ(print_as(big), "9223372036854775808");
    EXPECT_EQ(kel_obj_int_sign(big), 1);
    EXPECT_EQ(kel_obj_int_sign(kel_unary_op(KEL_UNARY_OP_NEGATIVE, big)), -1);
    EXPECT_EQ(kel_unary_op(KEL_UNARY_OP_ABS, big), big); // non-negative: the same object
    EXPECT_EQ(kel_obj_is_true(kel_obj_new_int_from_ll(0)), false);
    // Inverting gives -n - 1, so -2^40 becomes 2^40 - 1.
    EXPECT_EQ(
        print_as(kel_unary_op(KEL_UNARY_OP_INVERT, kel_obj_new_int_from_ll(-(1LL << 40)))), "1099511627775");
    // Small range through the 64-bit constructors stays a heap object but acts small.
    kel_obj_t five = kel_obj_new_int_from_ll(5);
    EXPECT_TRUE(KEL_OBJ_IS_OBJ(five));
    EXPECT_EQ(kel_unary_op(KEL_UNARY_OP_HASH, five), small(5));
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_ADD, five, small(1)), small(6));
    // 0x3fffffff is the last value that fits a small integer, and the next one up must become a
    // heap object. Unlike the 64-bit constructors, this one does return the small form.
    EXPECT_EQ(kel_obj_new_int_from_uint(0x3fffffffu), small(0x3fffffff));
    EXPECT_TRUE(KEL_OBJ_IS_OBJ(kel_obj_new_int_from_uint(0x40000000u)));
    // The id of the small integer 3 is 7, that is 2 * 3 + 1, and not the number itself.
    EXPECT_EQ(kel_obj_id(KEL_OBJ_NEW_SMALL_INT(3)), small(7));
}

TEST_F(ObjTypesTest, StrAndBytesConstruction) {
    // A text already interned comes back as the interned word.
    EXPECT_EQ(kel_obj_new_str("append", 6), KEL_OBJ_NEW_QSTR(KEL_QSTR_append));
    kel_obj_t s = kel_obj_new_str("not interned here", 17);
    // The record may be read only if the word points to a heap object. An interned string is not
    // such a pointer, so the test must stop here if it gets one.
    ASSERT_TRUE(KEL_OBJ_IS_OBJ(s));
    kel_obj_str_t *rec = KEL_OBJ_TO_PTR<kel_obj_str_t>(s);
    EXPECT_EQ(rec->len, 17u);
    EXPECT_EQ(rec->data[17], '\0');
    // This call must come before the checks on rec->hash, which read the value it has stored in
    // the record.
    EXPECT_EQ(kel_obj_str_get_hash(s), kel_str_hash(rec->data, 17));
    // Remembered, with the flag bits above it saying the text is ASCII.
    EXPECT_EQ(rec->hash & KEL_STR_HASH_MASK, kel_str_hash(rec->data, 17));
    EXPECT_EQ(rec->hash & ~(size_t)KEL_STR_HASH_MASK, (size_t)KEL_STR_FLAG_ASCII);
    // The first text ends after a lead byte, and the next one starts with a continuation byte.
    // Both are invalid UTF-8 and must be refused when the string is built.
    EXPECT_TRUE(raises(&kel_type_UnicodeError, [] { kel_obj_new_str("\xc3", 1); }));
    EXPECT_TRUE(raises(&kel_type_UnicodeError, [] { kel_obj_new_str("\x80", 1); }));
    EXPECT_EQ(kel_obj_new_bytes(nullptr, 0), KEL_OBJ_FROM_PTR(&kel_const_empty_bytes_obj));
    size_t len = 0;
    EXPECT_STREQ(kel_obj_str_get_data(KEL_OBJ_NEW_QSTR(KEL_QSTR_append), &len), "append");
    // The data accessor accepts strings only and raises for an integer instead of returning a null
    // pointer.
    EXPECT_TRUE(raises(&kel_type_TypeError, [&] { kel_obj_str_get_data(small(1), &len); }));
    EXPECT_EQ(kel_obj_str_get_qstr(heap_str("append")), (qstr)KEL_QSTR_append);

    vstr_t vstr;
    // The starting size of 4 is smaller than the 17-character text, so the buffer has to grow
    // before it is handed over.
    vstr_init(&vstr, 4);
    vstr_add_str(&vstr, "built in a buffer");
    kel_obj_t from_vstr = kel_obj_new_str_from_vstr(&vstr);
    EXPECT_EQ(print_as(from_vstr, PRINT_STR), "built in a buffer");
    // Building the string empties the vstr, so it is initialised again before its next use. The
    // second round shows that text already interned yields the interned word on this route too.
    EXPECT_EQ(vstr.len, 0u);
    vstr_init(&vstr, 4);
    vstr_add_str(&vstr, "append");
    EXPECT_EQ(kel_obj_new_str_from_vstr(&vstr), KEL_OBJ_NEW_QSTR(KEL_QSTR_append));

    kel_obj_t z = kel_obj_new_bytes_of_zeros(3);
    EXPECT_EQ(print_as(z), "b'\\x00\\x00\\x00'");
    // The third argument selects the operation: the sentinel loads, a null word deletes and any
    // other object stores. Index 1 counts characters, so it covers both bytes of the accented
    // letter.
    kel_obj_t ch = kel_obj_subscr(heap_str("h\xc3\xa9!"), small(1), KEL_OBJ_SENTINEL);
    EXPECT_TRUE(KEL_OBJ_IS_QSTR(ch)); // characters come back interned
    EXPECT_EQ(print_as(ch, PRINT_STR), "\xc3\xa9");
    EXPECT_EQ(print_as(kel_obj_subscr(heap_str("abc"), small(-1), KEL_OBJ_SENTINEL), PRINT_STR), "c");
    // An item of a bytes object is an unsigned number, so \xff reads as 255 and not -1.
    EXPECT_EQ(kel_obj_subscr(bytes_of("\x01\xff", 2), small(1), KEL_OBJ_SENTINEL), small(255));
    // For three characters the valid indices run from -3 to 2; this and the next check sit one
    // step outside each end.
    EXPECT_TRUE(
        raises(&kel_type_IndexError, [] { kel_obj_subscr(heap_str("abc"), small(3), KEL_OBJ_SENTINEL); }));
    EXPECT_TRUE(
        raises(&kel_type_IndexError, [] { kel_obj_subscr(heap_str("abc"), small(-4), KEL_OBJ_SENTINEL); }));
    EXPECT_TRUE(raises(&kel_type_TypeError, [] { kel_obj_subscr(heap_str("abc"), small(0), small(1)); }));
    EXPECT_TRUE(raises(&kel_type_TypeError, [] { kel_obj_subscr(small(1), small(0), KEL_OBJ_SENTINEL); }));

    kel_buffer_info_t info;
    EXPECT_TRUE(kel_get_buffer(bytes_of("xy", 2), &info, KEL_BUFFER_READ));
    EXPECT_EQ(info.len, 2u);
    EXPECT_EQ(info.typecode, 'B');
    // A bytes object is read-only, so asking for write access fails. Without the extra flag a
    // refusal is a false return; the last check sets bit 4 and the same kind of refusal raises.
    EXPECT_FALSE(kel_get_buffer(bytes_of("xy", 2), &info, KEL_BUFFER_WRITE));
    EXPECT_FALSE(kel_get_buffer(small(1), &info, KEL_BUFFER_READ));
    EXPECT_TRUE(raises(&kel_type_TypeError, [&] { kel_get_buffer(small(1), &info, KEL_BUFFER_READ | 4); }));
}

TEST_F(ObjTypesTest, StrOrderingAndConcatenation) {
    // When one string is a prefix of the other, the shorter one sorts first.
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_LESS, heap_str("ab"), heap_str("abc")), kel_const_true);
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_MORE_EQUAL, heap_str("b"), KEL_OBJ_NEW_QSTR(KEL_QSTR_append)),
        kel_const_true);
    EXPECT_EQ(print_as(kel_binary_op(KEL_BINARY_OP_ADD, heap_str("ab"), KEL_OBJ_NEW_QSTR(KEL_QSTR_append)),
                  PRINT_STR),
        "abappend");
    EXPECT_TRUE(raises(
        &kel_type_TypeError, [] { kel_binary_op(KEL_BINARY_OP_ADD, heap_str("a"), bytes_of("b", 1)); }));
}

TEST_F(ObjTypesTest, ArraysOfTuplesAndLists) {
    kel_obj_t items[] = {small(1), small(2)};
    kel_obj_t tuple = kel_obj_new_tuple(2, items);
    kel_obj_t list = kel_obj_new_list(2, items);
    size_t len = 0;
    kel_obj_t *arr = nullptr;
    kel_obj_get_array(tuple, &len, &arr);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(arr[1], small(2));
    kel_obj_get_array(list, &len, &arr);
    EXPECT_EQ(len, 2u);
    kel_obj_get_array_fixed_n(tuple, 2, &arr);
    // The fixed-size form checks the count for the caller: a wrong length is a ValueError, whereas
    // an object that is no tuple or list is a TypeError.
    EXPECT_TRUE(raises(&kel_type_ValueError, [&] { kel_obj_get_array_fixed_n(list, 3, &arr); }));
    EXPECT_TRUE(raises(&kel_type_TypeError, [&] { kel_obj_get_array(heap_str("ab"), &len, &arr); }));
    EXPECT_EQ(kel_obj_new_tuple(0, nullptr), KEL_CONST_EMPTY_TUPLE);

    // Equal tuples hash alike; tuples compare item by item.
    kel_obj_t again = kel_obj_new_tuple(2, items);
    EXPECT_EQ(kel_unary_op(KEL_UNARY_OP_HASH, tuple), kel_unary_op(KEL_UNARY_OP_HASH, again));
    EXPECT_TRUE(kel_obj_equal(tuple, again));
    kel_obj_t longer[] = {small(1), small(2), small(0)};
    // The first two items are equal, so the lengths decide and the shorter tuple is the lesser.
    // The extra 0 is not compared with anything.
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_LESS, tuple, kel_obj_new_tuple(3, longer)), kel_const_true);
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_LESS_EQUAL, tuple, again), kel_const_true);
    EXPECT_EQ(kel_binary_op(KEL_BINARY_OP_LESS, tuple, again), kel_const_false);
    // Equal items are not enough, as a tuple and a list are different types and neither treats the
    // other as its own.
    EXPECT_FALSE(kel_obj_equal(tuple, list));
    EXPECT_TRUE(raises(&kel_type_TypeError, [&] { kel_obj_subscr(tuple, small(0), small(5)); }));
}

TEST_F(ObjTypesTest, ListGrowthStoreAndDelete) {
    kel_obj_t list = kel_obj_new_list(0, nullptr);
    // The record is kept across all the changes below, since growth replaces the item storage and
    // not the list object. The items pointer is therefore read again through rec each time.
    kel_obj_list_t *rec = KEL_OBJ_TO_PTR<kel_obj_list_t>(list);
    EXPECT_EQ(rec->alloc, 4u);
    for (kel_int_t i = 0; i < 9; ++i) {
        kel_obj_list_append(list, small(i));
    }
    // Capacity doubles when full: the fifth append takes it from 4 to 8 and the ninth from 8 to
    // 16.
    EXPECT_EQ(rec->alloc, 16u);
    EXPECT_EQ(rec->items[9], KEL_OBJ_NULL); // slots beyond len stay zero
    // With nine items, -1 refers to index 8, as the load on the next line confirms.
    kel_obj_subscr(list, small(-1), small(80));
    EXPECT_EQ(kel_obj_subscr(list, small(8), KEL_OBJ_SENTINEL), small(80));
    // Each pass removes the front item and moves the rest down, so six passes take away 0 to 5.
    // Capacity falls to 8 when seven items are left and to 4 when three are left.
    for (int i = 0; i < 6; ++i) {
        kel_obj_subscr(list, small(0), KEL_OBJ_NULL);
    }
    EXPECT_EQ(print_as(list), "[6, 7, 80]");
    EXPECT_EQ(rec->alloc, 4u); // halved while less than half full
    // The slot behind the last item must be cleared after a delete, or it would still hold the
    // word of an object that is no longer in the list.
    EXPECT_EQ(rec->items[3], KEL_OBJ_NULL);
    EXPECT_TRUE(raises(&kel_type_IndexError, [&] { kel_obj_subscr(list, small(3), KEL_OBJ_NULL); }));
}

TEST_F(ObjTypesTest, IterationUsesTheCallersBuffer) {
    kel_obj_t items[] = {small(1), small(2), small(3)};
    kel_obj_t sources[] = {kel_obj_new_tuple(3, items), kel_obj_new_list(3, items), heap_str("h\xc3\xa9!"),
        bytes_of("\x01\x02", 2)};
    const char *expect[] = {"1 2 3 ", "1 2 3 ", "'h' '\xc3\xa9' '!' ", "1 2 "};
    for (size_t i = 0; i < 4; ++i) {
        kel_obj_iter_buf_t buf;
        // The reading is taken after the source exists and just before kel_getiter, so that only
        // the iterator's own allocation could change it.
        size_t before = heap_used();
        kel_obj_t it = kel_getiter(sources[i], &buf);
        // The iterator is the caller's buffer itself, so buf must stay in scope for as long as the
        // iterator is used.
        EXPECT_EQ(it, KEL_OBJ_FROM_PTR(&buf));
        EXPECT_EQ(heap_used(), before);
        std::string seen;
        kel_obj_t item;
        // The end is marked by a special word rather than an exception, and it must be tested
        // before the item is printed.
        while ((item = kel_iternext(it)) != KEL_OBJ_STOP_ITERATION) {
            seen += print_as(item) + " ";
        }
        EXPECT_EQ(seen, expect[i]);
    }
    // A list iterator reads the list live.
    kel_obj_t list = kel_obj_new_list(1, items);
    kel_obj_iter_buf_t buf;
    kel_obj_t it = kel_getiter(list, &buf);
    EXPECT_EQ(kel_iternext(it), small(1));
    // The append happens after the iterator was made, so the second item appears only if the
    // length is read again at each step.
    kel_obj_list_append(list, small(2));
    EXPECT_EQ(kel_iternext(it), small(2));
    EXPECT_EQ(kel_iternext(it), KEL_OBJ_STOP_ITERATION);
    EXPECT_TRUE(raises(&kel_type_TypeError, [] { kel_getiter(small(1), nullptr); }));
    // The generic subscript iterator asks for the length at every step.
    it = kel_obj_generic_subscript_getiter(list, &buf);
    EXPECT_EQ(kel_iternext(it), small(1));
    // After the first step the iterator stands at index 1. Removing that item leaves a length of
    // 1, so the next step must end the iteration rather than read an old slot.
    kel_obj_subscr(list, small(1), KEL_OBJ_NULL);
    EXPECT_EQ(kel_iternext(it), KEL_OBJ_STOP_ITERATION);
    // Built from any iterable.
    EXPECT_EQ(print_as(kel_call_function_1(KEL_OBJ_FROM_PTR(&kel_type_tuple), heap_str("ab"))), "('a', 'b')");
    EXPECT_EQ(print_as(kel_call_function_1(KEL_OBJ_FROM_PTR(&kel_type_list), kel_obj_new_tuple(3, items))),
        "[1, 2, 3]");
}

} // namespace
