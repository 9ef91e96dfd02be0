// int.to_bytes against an independent two's-complement encoder over a table of
// values and lengths, the range checks at each edge, and from_bytes read back.
#include <string>

#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "tests/support/kel_test_fixture.h"

namespace {

using kel_test::catch_raise;
using kel_test::exc_type_name;
using kel_test::print_as;

// Checks the int byte methods by calling them through attribute lookup, as a running program
// would. Results of to_bytes are compared with encode, which works on plain long long arithmetic
// and shares no code with the runtime. Byte strings are then read with from_bytes and written
// again at the same length, which must reproduce them. A last table holds calls that must raise,
// each with the name of its exception type.
class IntBytesTest : public kel_test::VmTest {
  protected:
    IntBytesTest() : VmTest({.heap_bytes = 256 * 1024, .pystack_bytes = 8 * 1024}) {}
};

kel_obj_t order_obj(bool big) {
    return KEL_OBJ_NEW_QSTR(big ? KEL_QSTR_big : KEL_QSTR_little);
}

// value.to_bytes(length, order, signed=is_signed)
kel_obj_t to_bytes(kel_obj_t value, kel_int_t length, bool big, bool is_signed) {
    kel_obj_t fun = kel_load_attr(value, KEL_QSTR_to_bytes);
    // Two positional arguments come first, then one keyword pair of name and value, which is why
    // four slots go with the counts 2 and 1.
    kel_obj_t args[4] = {KEL_OBJ_NEW_SMALL_INT(length), order_obj(big), KEL_OBJ_NEW_QSTR(KEL_QSTR_signed),
        KEL_OBJ_NEW_BOOL(is_signed)};
    return kel_call_function_n_kw(fun, 2, 1, args);
}

kel_obj_t from_bytes(const std::string &data, bool big) {
    // The method is looked up on the int type itself, since there is no value yet to call it on.
    kel_obj_t fun = kel_load_attr(KEL_OBJ_FROM_PTR(&kel_type_int), KEL_QSTR_from_bytes);
    kel_obj_t args[2] = {kel_obj_new_bytes((const byte *)data.data(), data.size()), order_obj(big)};
    return kel_call_function_n_kw(fun, 2, 0, args);
}

std::string bytes_of(kel_obj_t b) {
    size_t len;
    const char *p = kel_obj_str_get_data(b, &len);
    // The length is passed explicitly because encoded data often contains zero bytes, which would
    // end a C string early.
    return std::string(p, len);
}

// The expected encoding, or "!" when the value does not fit.
std::string encode(long long v, size_t length, bool big, bool is_signed) {
    if (!is_signed && v < 0) {
        return "!";
    }
    // Zero bytes can hold only the value 0, which encodes as the empty string.
    if (length == 0 && v != 0) {
        return "!";
    }
    // The upper bound is exclusive: one byte takes -128 to 127 signed and 0 to 255 unsigned. From
    // 8 bytes up every value that gets here fits, as unsigned negatives were refused above, and
    // skipping the test also avoids a shift by 64.
    if (length > 0 && length < 8) {
        long long lo = is_signed ? -(1ll << (8 * length - 1)) : 0;
        long long hi = is_signed ? (1ll << (8 * length - 1)) : (1ll << (8 * length));
        if (v < lo || v >= hi) {
            return "!";
        }
    }
    std::string out(length, '\0');
    // Conversion to unsigned is modulo 2^64, which yields the two's complement bits: -129 ends in
    // ff 7f.
    unsigned long long u = (unsigned long long)v;
    for (size_t i = 0; i < length; ++i) {
        // Bytes past the eighth repeat the sign, so -1 in 9 bytes is nine times 0xff. Shifting a
        // 64-bit value that far would be undefined.
        char b = (char)(i < 8 ? (u >> (8 * i)) & 0xff : (v < 0 ? 0xff : 0));
        // i counts from the least significant byte. For 256 in two bytes, big order puts 0x00 at
        // index 1 and 0x01 at index 0.
        out[big ? length - 1 - i : i] = b;
    }
    return out;
}

TEST_F(IntBytesTest, ToBytesMatchesTwosComplementTable) {
    // The values sit on both sides of the limits of 1, 2, 4 and 5 bytes and of 2^30. The smallest
    // long long is written as a subtraction because its magnitude does not fit the type.
    const long long values[] = {0, 1, -1, 127, 128, -128, -129, 255, 256, -256, 32767, 32768, -32768, -32769,
        65535, 65536, (1ll << 30) - 1, -(1ll << 30), 1ll << 30, -(1ll << 30) - 1, (1ll << 31) - 1, 1ll << 31,
        -(1ll << 31), -(1ll << 31) - 1, 0xffffffffll, 1ll << 32, (1ll << 39), -(1ll << 39), (1ll << 40) - 1,
        0x123456789abcll, -0x123456789abcll, 0x7fffffffffffffffll, -0x7fffffffffffffffll - 1};
    for (long long v : values) {
        kel_obj_t obj = kel_obj_new_int_from_ll(v);
        // The same number is also tried as a directly built small int. Outside the small range
        // this falls back to obj, and the inner loop repeats the same object.
        kel_obj_t small_form =
            v >= KEL_SMALL_INT_MIN && v <= KEL_SMALL_INT_MAX ? KEL_OBJ_NEW_SMALL_INT((kel_int_t)v) : obj;
        for (kel_int_t length : {0, 1, 2, 3, 4, 5, 6, 8, 9, 12}) {
            for (bool big : {true, false}) {
                for (bool is_signed : {false, true}) {
                    std::string want = encode(v, (size_t)length, big, is_signed);
                    for (kel_obj_t o : {obj, small_form}) {
                        std::string label = std::to_string(v) + " len " + std::to_string(length) +
                            (big ? " big" : " little") + (is_signed ? " signed" : "") +
                            (KEL_OBJ_IS_SMALL_INT(o) ? " (small)" : " (heap)");
                        kel_obj_t got = KEL_OBJ_NULL;
                        kel_obj_t exc = catch_raise([&] { got = to_bytes(o, length, big, is_signed); });
                        if (want == "!") {
                            ASSERT_NE(exc, KEL_OBJ_NULL) << label;
                            EXPECT_EQ(exc_type_name(exc), "OverflowError") << label;
                        } else {
                            // The exception is checked before got is used, because got stays
                            // KEL_OBJ_NULL when the call raises.
                            ASSERT_EQ(exc, KEL_OBJ_NULL) << label << ": " << kel_test::exc_text(exc);
                            EXPECT_EQ(bytes_of(got), want) << label;
                        }
                    }
                }
            }
        }
    }
}

TEST_F(IntBytesTest, FromBytesReadsBackWhatToBytesWrote) {
    // Byte strings of every length up to 20, with high and low bytes.
    for (size_t len = 0; len <= 20; ++len) {
        for (unsigned seed : {0x01u, 0x80u, 0xffu}) {
            std::string data(len, '\0');
            for (size_t i = 0; i < len; ++i) {
                // The first byte is 0x07, 0x80 or 0xf9 for the three seeds, so two of them set the
                // top bit of big-endian data.
                data[i] = (char)((seed * (i + 7) + i * i) & 0xff);
            }
            for (bool big : {true, false}) {
                std::string label = "len " + std::to_string(len) + " seed " + std::to_string(seed) +
                    (big ? " big" : " little");
                kel_obj_t v = from_bytes(data, big);
                // Without a signed argument a set top bit must not turn the value negative.
                ASSERT_GE(kel_obj_int_sign(v), 0) << label;
                EXPECT_EQ(bytes_of(to_bytes(v, (kel_int_t)len, big, false)), data) << label;
                // Eight bytes are the most that want can hold; longer strings are covered by the
                // round trip alone.
                if (len <= 8) {
                    unsigned long long want = 0;
                    for (size_t i = 0; i < len; ++i) {
                        // Bytes are taken from the most significant down. The data 07 09 gives
                        // 1801 in big order and 2311 in little order.
                        want = (want << 8) | (unsigned char)data[big ? i : len - 1 - i];
                    }
                    EXPECT_EQ(print_as(v), std::to_string(want)) << label;
                    EXPECT_EQ(KEL_OBJ_IS_SMALL_INT(v), want < (1ull << 30)) << label;
                }
            }
        }
    }
}

TEST_F(IntBytesTest, ByteMethodErrors) {
    // The lambdas capture nothing, so they convert to plain function pointers, and their objects
    // are created only when the call runs under catch_raise.
    struct {
        const char *name;
        const char *type;
        kel_obj_t (*call)();
    } cases[] = {
        {"negative length", "ValueError", [] { return to_bytes(KEL_OBJ_NEW_SMALL_INT(1), -1, true, false); }},
        {"bad byteorder", "ValueError",
            [] {
                kel_obj_t fun = kel_load_attr(KEL_OBJ_NEW_SMALL_INT(1), KEL_QSTR_to_bytes);
                // The integer 0 stands where the byte order string belongs.
                kel_obj_t args[2] = {KEL_OBJ_NEW_SMALL_INT(1), KEL_OBJ_NEW_SMALL_INT(0)};
                return kel_call_function_n_kw(fun, 2, 0, args);
            }},
        {"signed from_bytes", "NotImplementedError",
            [] {
                kel_obj_t fun = kel_load_attr(KEL_OBJ_FROM_PTR(&kel_type_int), KEL_QSTR_from_bytes);
                kel_obj_t args[3] = {kel_obj_new_bytes((const byte *)"\x01", 1),
                    KEL_OBJ_NEW_QSTR(KEL_QSTR_signed), kel_const_true};
                return kel_call_function_n_kw(fun, 1, 1, args);
            }},
        {"from_bytes of an int", "TypeError",
            [] {
                kel_obj_t fun = kel_load_attr(KEL_OBJ_FROM_PTR(&kel_type_int), KEL_QSTR_from_bytes);
                kel_obj_t arg = KEL_OBJ_NEW_SMALL_INT(3);
                return kel_call_function_n_kw(fun, 1, 0, &arg);
            }},
    };
    for (const auto &c : cases) {
        kel_obj_t exc = catch_raise([&] { c.call(); });
        ASSERT_NE(exc, KEL_OBJ_NULL) << c.name;
        EXPECT_EQ(exc_type_name(exc), c.type) << c.name;
    }
}

} // namespace
