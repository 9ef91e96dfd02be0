// The object word: encodings of small integers, interned strings, immediates
// and packed floats, and the type each word reports.
#include <cmath>

#include "tests/unit/obj/obj_fixture.h"

using namespace objtest;

namespace {

// Checks how one 32-bit object word tells small integers, interned strings, immediates, packed
// floats and heap objects apart. The tests build words with the constructors and macros, compare
// some with fixed bit patterns, then read the type or value back. float_bits and bits_float
// reinterpret bits without converting the number, so NaN payloads and lost mantissa bits can be
// compared exactly, which float equality could not do.
uint32_t float_bits(float f) {
    return __builtin_bit_cast(uint32_t, f);
}
float bits_float(uint32_t u) {
    return __builtin_bit_cast(float, u);
}

class ObjWordTest : public ObjTest {};

TEST_F(ObjWordTest, SmallIntegerRangeAndOneBeyond) {
    struct Case {
        long long value;
        bool small;
    } cases[] = {
        {0, true},
        {-1, true},
        {-1073741824, true},
        {1073741823, true},
        {1073741824, false},
        {-1073741825, false},
        {INT32_MAX, false},
        {INT32_MIN, false},
    };
    for (const Case &c : cases) {
        kel_obj_t o = kel_obj_new_int((kel_int_t)c.value);
        EXPECT_EQ(KEL_OBJ_IS_SMALL_INT(o), c.small) << c.value;
        EXPECT_EQ(KEL_OBJ_IS_OBJ(o), !c.small) << c.value;
        EXPECT_EQ(kel_obj_get_type(o), &kel_type_int) << c.value;
        // Conversion back accepts magnitudes of up to 31 bits, so -2^31 overflows.
        kel_int_t back = 0;
        // catch_raise gives KEL_OBJ_NULL when nothing was raised, and only then does back hold a
        // result. INT32_MAX is too big for a small integer yet still converts, so leaving the
        // small range and overflowing are two separate limits.
        kel_obj_t exc = catch_raise([&] { back = kel_obj_get_int(o); });
        if (c.value == INT32_MIN) {
            EXPECT_EQ(kel_obj_get_type(exc), &kel_type_OverflowError);
        } else {
            EXPECT_EQ(exc, KEL_OBJ_NULL) << c.value;
            EXPECT_EQ(back, c.value);
        }
    }
    // A small integer is its value shifted left once with the low bit set: -2^30 becomes
    // 0x80000000, then 0x80000001, and 2^30 - 1 becomes 0x7ffffffe, then 0x7fffffff.
    EXPECT_EQ(KEL_OBJ_NEW_SMALL_INT(-1073741824), 0x80000001u);
    EXPECT_EQ(KEL_OBJ_NEW_SMALL_INT(1073741823), 0x7fffffffu);
    static_assert(KEL_SMALL_INT_FITS(1073741823) && !KEL_SMALL_INT_FITS(1073741824));
}

TEST_F(ObjWordTest, ImmediatesAndTheirTypes) {
    EXPECT_EQ(kel_const_none, 0x0eu);
    EXPECT_EQ(kel_const_false, 0x1eu);
    EXPECT_EQ(kel_const_true, 0x3eu);
    EXPECT_EQ(kel_obj_get_type(kel_const_none), &kel_type_NoneType);
    EXPECT_EQ(kel_obj_get_type(kel_const_false), &kel_type_bool);
    EXPECT_EQ(kel_obj_get_type(kel_const_true), &kel_type_bool);
    // Interned string number 1 (the empty string) is the word 0x16.
    EXPECT_EQ(KEL_OBJ_NEW_QSTR(1), 0x16u);
    EXPECT_EQ(kel_obj_get_type(0x16), &kel_type_str);
    EXPECT_EQ(kel_obj_get_type(KEL_OBJ_NEW_QSTR(KEL_QSTR___xor__)), &kel_type_str);
    // Word 0x16 for number 1 fits (n << 4) | 6. By that pattern 2^19 - 1 gives 0x7ffff6, while
    // 2^19 gives 0x800006, whose bit 23 takes it out of the string class.
    EXPECT_TRUE(KEL_OBJ_IS_QSTR(KEL_OBJ_NEW_QSTR((1u << 19) - 1)));
    EXPECT_FALSE(KEL_OBJ_IS_QSTR(KEL_OBJ_NEW_QSTR(1u << 19)));
}

TEST_F(ObjWordTest, EveryNanIsOneWordAndUnequalToItself) {
    // Quiet and signalling patterns of both signs. Payload bits must not reach the word:
    // 0x7fa00004 packed like an ordinary float would end in the bits 110, as string words and
    // immediates do.
    const uint32_t nans[] = {0x7fc00000, 0x7f800001, 0x7fffffff, 0xffc00000, 0xff800001, 0x7fa00004};
    for (uint32_t u : nans) {
        EXPECT_EQ(kel_obj_new_float(bits_float(u)), KEL_OBJ_FLOAT_NAN_WORD) << std::hex << u;
    }
    kel_obj_t nan = KEL_OBJ_FLOAT_NAN_WORD;
    EXPECT_EQ(float_bits(kel_obj_float_get(nan)), 0x7fc00000u);
    EXPECT_TRUE(kel_obj_is_float(nan));
    EXPECT_EQ(kel_obj_get_type(nan), &kel_type_float);
    // Both operands are the same word, so equality may not take a shortcut on identical words when
    // they hold a NaN.
    EXPECT_FALSE(kel_obj_equal(nan, nan));
    kel_obj_t zero_by_zero = kel_obj_new_float(std::nanf(""));
    EXPECT_FALSE(kel_obj_equal(zero_by_zero, nan));
}

TEST_F(ObjWordTest, FloatPackingKeepsValuesAndRefillsTwoBits) {
    // Both words fit one rule: set the low two bits to 10, then add 0x80800000 modulo 2^32.
    // Infinity is 0x7f800000, so the sum wraps round to 0x00000002.
    EXPECT_EQ(kel_obj_new_float(0.0f), 0x80800002u);
    EXPECT_EQ(kel_obj_new_float(INFINITY), 0x00000002u);
    struct Case {
        uint32_t in, out;
    } cases[] = {
        {0x3f800006, 0x3f800005}, // mantissa ...0110 reads back ...0101
        {0x3f800005, 0x3f800005}, // ...0101 survives
        {0x3f800000, 0x3f800000}, {0x3f80000f, 0x3f80000f}, {0xbf800003, 0xbf800000},
        {0x7f7fffff, 0x7f7fffff}, // largest finite value
        {0x00000001, 0x00000000}, // smallest subnormal loses its bits
        {0xff800000, 0xff800000}, // -inf
    };
    for (const Case &c : cases) {
        kel_obj_t w = kel_obj_new_float(bits_float(c.in));
        EXPECT_TRUE(kel_obj_is_float(w)) << std::hex << c.in;
        EXPECT_EQ(kel_obj_get_type(w), &kel_type_float) << std::hex << c.in;
        // The two bits lost to the tag are refilled from bits 2 and 3: 0110 keeps 01 and reads
        // back as 0101, while 0011 keeps 00 and reads back as 0000.
        EXPECT_EQ(float_bits(kel_obj_float_get(w)), c.out) << std::hex << c.in;
    }
}

TEST_F(ObjWordTest, NoFloatWordLooksLikeAnotherClass) {
    // Walk every exponent and sign with mantissas that set the low bits.
    for (uint32_t e = 0; e < 256; ++e) {
        for (uint32_t s = 0; s < 2; ++s) {
            // Mantissas 4 and 7 set bit 2, which next to the float tag gives the ending 110 shared
            // with strings and immediates. Exponent 255 adds the infinities and NaNs.
            for (uint32_t m : {0u, 4u, 7u, 0x7ffffcu, 0x7fffffu}) {
                uint32_t u = (s << 31) | (e << 23) | m;
                kel_obj_t w = kel_obj_new_float(bits_float(u));
                ASSERT_TRUE(kel_obj_is_float(w)) << std::hex << u;
                ASSERT_FALSE(KEL_OBJ_IS_QSTR(w) || KEL_OBJ_IS_IMMEDIATE_OBJ(w));
                ASSERT_FALSE(KEL_OBJ_IS_SMALL_INT(w) || KEL_OBJ_IS_OBJ(w));
            }
        }
    }
}

TEST_F(ObjWordTest, TypeRecordsHoldOnlyTheirSlots) {
    // NoneType has only print; its record is the fixed part plus one word.
    EXPECT_EQ(kel_type_NoneType.slot_index_print, 1);
    EXPECT_FALSE(KEL_OBJ_TYPE_HAS_SLOT(&kel_type_NoneType, unary_op));
    EXPECT_FALSE(KEL_OBJ_TYPE_HAS_SLOT(&kel_type_NoneType, make_new));
    EXPECT_EQ(sizeof(kel_type_NoneType), kel_obj_type_record_size(0));
    // Slots are numbered in the order they were declared.
    EXPECT_EQ(kel_type_int.slot_index_make_new, 1);
    // Slot indexes count from 1 in declaration order, so they depend on the order in the type's
    // definition and change when a slot is inserted before another.
    EXPECT_EQ(kel_type_int.slot_index_binary_op, 4);
    EXPECT_EQ(KEL_OBJ_TYPE_GET_SLOT(&kel_type_int, binary_op), kel_obj_int_binary_op);
    EXPECT_EQ(kel_type_int.base.type, &kel_type_type);
    EXPECT_FALSE(KEL_OBJ_TYPE_HAS_SLOT(&kel_type_bytes, unary_op));
    // Requires both bits of the mask to be set and ignores the other flags.
    EXPECT_EQ(kel_type_float.flags & 0x000c, 0x000c);
}

} // namespace
