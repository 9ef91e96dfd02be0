// The binary element routines: sizes and alignments of every code, integer
// bytes in both orders with sign extension, native array elements with their
// range checks, and struct fields with native alignment and standard order.
#include <cstring>
#include <string>

#include "py/binary.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "tests/support/kel_test_fixture.h"

namespace {

using kel_test::print_as;
using kel_test::raised_type;

// Checks the routines that move values between objects and raw bytes, from type-code sizes up to
// whole struct fields. The array calls address an element by index, while the struct calls advance
// a caller's pointer past each field, so successive calls lay out or read a record. Most tests
// write a value, then read it back and compare its repr, with some checks on the raw bytes. The
// interpreter must be running because values are objects, often compiled from source text, and bad
// input is reported by raising.
class BinaryTest : public kel_test::VmTest {
  protected:
    BinaryTest() : VmTest({.heap_bytes = 128 * 1024, .pystack_bytes = 8 * 1024}) {}
};

TEST_F(BinaryTest, SizesAndAlignments) {
    struct Case {
        char code;
        size_t size;
    };
    // 'l' and 'L' are 4 bytes in the native form too, whatever the size of the host's long.
    const Case cases[] = {{'b', 1}, {'B', 1}, {'x', 1}, {KEL_BINARY_BYTEARRAY, 1}, {'h', 2}, {'H', 2},
        {'e', 2}, {'i', 4}, {'I', 4}, {'l', 4}, {'L', 4}, {'f', 4}, {'q', 8}, {'Q', 8}, {'d', 8}};
    for (const Case &c : cases) {
        size_t align = 0;
        EXPECT_EQ(kel_binary_get_size('@', c.code, &align), c.size) << c.code;
        EXPECT_EQ(align, c.size) << c.code;
        // The explicit byte-order forms pack fields without padding, hence an alignment of 1 for
        // every code.
        for (char std_form : {'<', '>', '=', '!'}) {
            EXPECT_EQ(kel_binary_get_size(std_form, c.code, &align), c.size);
            EXPECT_EQ(align, 1u);
        }
    }
    for (char bad : {'z', '?', 's', 'u', 'c', '\0'}) {
        EXPECT_EQ(raised_type([&] { kel_binary_get_size('@', bad, nullptr); }), &kel_type_ValueError) << bad;
    }
    EXPECT_TRUE(kel_binary_is_unsigned('B') && kel_binary_is_unsigned('Q') &&
        kel_binary_is_unsigned(KEL_BINARY_BYTEARRAY));
    EXPECT_FALSE(kel_binary_is_unsigned('b') || kel_binary_is_unsigned('q') || kel_binary_is_unsigned('f'));
}

TEST_F(BinaryTest, IntegersInBothOrders) {
    uint8_t buf[8];
    for (size_t size : {1u, 2u, 3u, 4u, 8u}) {
        // Keeps the low size bytes, such as 0x332211 for size 3. Size 8 is handled apart because
        // shifting a 64-bit value by 64 is undefined.
        unsigned long long v = 0x8877665544332211ULL & (size == 8 ? ~0ULL : ((1ULL << (8 * size)) - 1));
        kel_binary_set_int(size, false, buf, v);
        EXPECT_EQ(buf[0], 0x11);
        // The 8-byte value has its top bit set and comes back as a negative signed number, so the
        // comparison is made on unsigned values.
        EXPECT_EQ((unsigned long long)kel_binary_get_int(size, false, false, buf), v);
        kel_binary_set_int(size, true, buf, v);
        EXPECT_EQ(buf[size - 1], 0x11);
        EXPECT_EQ((unsigned long long)kel_binary_get_int(size, false, true, buf), v);
    }
    const uint8_t minus_two[2] = {0xfe, 0xff};
    EXPECT_EQ(kel_binary_get_int(2, true, false, minus_two), -2);
    EXPECT_EQ(kel_binary_get_int(2, false, false, minus_two), 0xfffe);
    // Read big-endian, the same bytes are 0xfeff, which is -257 as a signed 16-bit number.
    EXPECT_EQ(kel_binary_get_int(2, true, true, minus_two), (long long)(int16_t)0xfeff);
}

TEST_F(BinaryTest, ArrayElementsRoundTrip) {
    alignas(8) uint8_t items[64];
    struct Case {
        char code;
        const char *value; // the repr stored and read back
    };
    const Case cases[] = {{'b', "-128"}, {'B', "255"}, {'h', "-32768"}, {'H', "65535"}, {'i', "-2147483648"},
        {'I', "4294967295"}, {'q', "-9223372036854775808"}, {'Q', "18446744073709551615"}, {'f', "1.5"},
        {'d', "-0.25"}, {KEL_BINARY_BYTEARRAY, "200"}};
    for (const Case &c : cases) {
        std::memset(items, 0, sizeof(items));
        // Compiling the text gives integers of any size, including those beyond a C long long, the
        // way a program would make them.
        kel_obj_t v = kel_test::run_source(c.value, std::strlen(c.value), KEL_PARSE_EVAL_INPUT);
        kel_binary_set_val_array(c.code, items, 3, v);
        EXPECT_EQ(print_as(kel_binary_get_val_array(c.code, items, 3)), c.value) << c.code;
        // Index 2 must still be zero, which shows that the store at index 3 did not spill into the
        // element before it.
        EXPECT_EQ(print_as(kel_binary_get_val_array(c.code, items, 2)),
            c.code == 'f' || c.code == 'd' ? "0.0" : "0");
    }
    // One past each end of the range, and non-integers, are refused.
    const Case bad[] = {{'b', "128"}, {'b', "-129"}, {'B', "-1"}, {'B', "256"}, {'H', "65536"},
        {'i', "2147483648"}, {'I', "-1"}, {'q', "9223372036854775808"}, {'Q', "-1"},
        {'Q', "18446744073709551616"}};
    for (const Case &c : bad) {
        kel_obj_t v = kel_test::run_source(c.value, std::strlen(c.value), KEL_PARSE_EVAL_INPUT);
        EXPECT_EQ(
            raised_type([&] { kel_binary_set_val_array(c.code, items, 0, v); }), &kel_type_OverflowError)
            << c.code << " " << c.value;
    }
    // A float is refused by type even when its value is whole.
    EXPECT_EQ(raised_type([&] { kel_binary_set_val_array('i', items, 0, kel_obj_new_float(1.0f)); }),
        &kel_type_TypeError);
    kel_binary_set_val_array('h', items, 0, kel_const_true);
    EXPECT_EQ(print_as(kel_binary_get_val_array('h', items, 0)), "1");
    // This call takes a C integer and does no range check: 0x12345 keeps its low 16 bits, 0x2345,
    // which is 9029.
    kel_binary_set_val_array_from_int('H', items, 1, 0x12345);
    EXPECT_EQ(print_as(kel_binary_get_val_array('H', items, 1)), "9029"); // truncated to 16 bits
}

TEST_F(BinaryTest, StructFieldsAlignAndOrder) {
    alignas(8) uint8_t buf[32];
    // A non-zero fill keeps untouched bytes from passing for written zeros.
    std::memset(buf, 0xaa, sizeof(buf));
    uint8_t *p = buf;
    kel_binary_set_val('@', 'b', KEL_OBJ_NEW_SMALL_INT(-1), buf, &p);
    // The byte field leaves p at offset 1; the int moves it up to 4 and ends at 8.
    kel_binary_set_val('@', 'i', KEL_OBJ_NEW_SMALL_INT(0x01020304), buf, &p); // aligned to 4
    EXPECT_EQ(p - buf, 8);
    EXPECT_EQ(buf[0], 0xff);
    EXPECT_EQ(buf[4], 0x04);
    p = buf;
    kel_binary_set_val('>', 'b', KEL_OBJ_NEW_SMALL_INT(1), buf, &p);
    kel_binary_set_val('>', 'h', KEL_OBJ_NEW_SMALL_INT(0x0102), buf, &p); // no alignment
    // The pad code writes a zero byte and takes one position; reading it back gives None.
    kel_binary_set_val('>', 'x', kel_const_none, buf, &p);
    kel_binary_set_val('!', 'f', kel_obj_new_float(1.0f), buf, &p);
    EXPECT_EQ(p - buf, 8);
    // Offset 0 holds the byte, 1 and 2 the short, 3 the pad, and 4 to 7 the float 1.0, whose bits
    // are 0x3f800000.
    const uint8_t want[8] = {0x01, 0x01, 0x02, 0x00, 0x3f, 0x80, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(buf, want, 8), 0);
    const uint8_t *q = buf;
    EXPECT_EQ(print_as(kel_binary_get_val('>', 'b', buf, &q)), "1");
    EXPECT_EQ(print_as(kel_binary_get_val('>', 'h', buf, &q)), "258");
    EXPECT_EQ(print_as(kel_binary_get_val('>', 'x', buf, &q)), "None");
    EXPECT_EQ(print_as(kel_binary_get_val('>', 'f', buf, &q)), "1.0");
    q = buf;
    // Reads across two fields written separately: bytes 01 01 give 1 * 256 + 1 = 257.
    EXPECT_EQ(print_as(kel_binary_get_val('<', 'H', buf, &q)), "257");
}

TEST_F(BinaryTest, HalfFloats) {
    struct Case {
        const char *value;
        uint16_t bits;
    };
    // 65504 is the largest finite half float and 0x0001 the smallest positive one. 0.333252 is the
    // decimal form of 0x3555, so it survives the round trip where a longer fraction of one third
    // would not.
    const Case cases[] = {{"1.0", 0x3c00}, {"-2.0", 0xc000}, {"65504.0", 0x7bff}, {"0.0", 0x0000},
        {"-0.0", 0x8000}, {"inf", 0x7c00}, {"5.960465e-08", 0x0001}, {"0.333252", 0x3555}};
    for (const Case &c : cases) {
        uint8_t buf[2];
        uint8_t *p = buf;
        // Infinity has no literal in the language, so that case is built by calling float.
        kel_obj_t v = kel_test::run_source(c.value[0] == 'i' ? "float('inf')" : c.value,
            std::strlen(c.value[0] == 'i' ? "float('inf')" : c.value), KEL_PARSE_EVAL_INPUT);
        kel_binary_set_val('<', 'e', v, buf, &p);
        EXPECT_EQ(buf[0] | buf[1] << 8, c.bits) << c.value;
        const uint8_t *q = buf;
        EXPECT_EQ(print_as(kel_binary_get_val('<', 'e', buf, &q)), c.value[0] == 'i' ? "inf" : c.value);
    }
    uint8_t buf[2];
    uint8_t *p = buf;
    // 70000 is finite but above 65504, so it must raise instead of turning into the infinity that
    // the table stores on purpose.
    EXPECT_EQ(raised_type([&] { kel_binary_set_val('<', 'e', kel_obj_new_float(70000.0f), buf, &p); }),
        &kel_type_OverflowError);
}

} // namespace
