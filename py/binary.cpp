// Binary element routines: element sizes and alignments, and the conversions
// between objects and element bytes used by arrays, memory views and struct.
#include "py/binary.h"

#include <string.h>

#include "py/exception.h"
#include "py/mpz.h"
#include "py/runtime.h"

namespace {

// Being noreturn, this lets the default case of kel_binary_get_size end without giving size a
// value.
[[noreturn]] void raise_bad_typecode(char code) {
    kel_raise_ValueError_varg(KEL_ERROR_TEXT("bad typecode '%c'"), code);
}

// The other layouts ('@', '<' and '=') all come out as little-endian.
bool is_big_endian(char struct_type) {
    return struct_type == '>' || struct_type == '!';
}

// Half-precision bits to single precision (exact).
float half_to_float(uint16_t h) {
    uint32_t sign = (uint32_t)(h >> 15) << 31;
    uint32_t exp = (h >> 10) & 0x1f;
    uint32_t mant = h & 0x3ff;
    uint32_t bits;
    // Exponent 31 marks infinity or NaN. It maps to the all-ones single exponent, and the shifted
    // mantissa keeps a NaN a NaN.
    if (exp == 0x1f) {
        bits = sign | 0x7f800000u | (mant << 13);
    } else if (exp != 0) {
        // 112 is the difference between the exponent biases (127 - 15), and 13 the difference in
        // mantissa widths (23 - 10). For 0x3c00 the exponent 15 becomes 127, giving 1.0.
        bits = sign | ((exp + 112) << 23) | (mant << 13);
    } else if (mant == 0) {
        bits = sign;
    } else {
        // Subnormal half: normalise.
        int e = -1;
        // Shifts until the leading one reaches bit 10, where a normal number has its implicit bit;
        // e ends as the shift count minus one. For mantissa 1 that is ten shifts and e = 9, so the
        // exponent is 103 and the result 2^-24. A zero mantissa would loop forever, which is why
        // it is handled in the branch before.
        do {
            mant <<= 1;
            ++e;
        } while ((mant & 0x400) == 0);
        bits = sign | ((uint32_t)(112 - e) << 23) | ((mant & 0x3ff) << 13);
    }
    return __builtin_bit_cast(float, bits);
}

// Single precision to half-precision bits, rounded to nearest even;
// OverflowError when the value is finite but out of the half range.
uint16_t float_to_half(float f) {
    uint32_t bits = __builtin_bit_cast(uint32_t, f);
    uint16_t sign = (uint16_t)((bits >> 16) & 0x8000);
    int32_t exp = (int32_t)((bits >> 23) & 0xff);
    uint32_t mant = bits & 0x7fffff;
    // Infinity and NaN pass through without an OverflowError. A NaN keeps its sign but not its
    // payload: its mantissa becomes 0x200, so it cannot turn into infinity.
    if (exp == 0xff) {
        return (uint16_t)(sign | 0x7c00 | (mant ? 0x200 : 0));
    }
    // Rebiases the exponent from single (127) to half (15). Values of 31 and up have no finite
    // half form; values of 0 and below need a subnormal.
    int32_t e = exp - 127 + 15;
    if (e >= 0x1f) {
        kel_raise_msg(&kel_type_OverflowError, KEL_ERROR_TEXT("float too large to pack with e format"));
    }
    if (e <= 0) {
        // Below 2^-25, less than half of the smallest subnormal, everything rounds to a zero that
        // keeps its sign. Single-precision zeros and subnormals also leave here.
        if (e < -10) {
            return sign;
        }
        // A subnormal half has no implicit bit, so the one of the single is made explicit before
        // shifting. For 2^-24, e is -9 and the shift 23, which leaves half = 1. For 2^-25 the
        // shift is 24, half is 0 and the remainder equals mid, so the tie goes to the even value
        // 0.
        mant |= 0x800000;
        uint32_t shift = (uint32_t)(14 - e);
        uint32_t half = mant >> shift;
        uint32_t rem = mant & ((1u << shift) - 1);
        uint32_t mid = 1u << (shift - 1);
        // Rounding up from 0x3ff gives 0x400, which is already the correct encoding of the
        // smallest normal half, so no separate carry handling is needed.
        if (rem > mid || (rem == mid && (half & 1))) {
            ++half;
        }
        return (uint16_t)(sign | half);
    }
    uint32_t half = ((uint32_t)e << 10) | (mant >> 13);
    // The 13 dropped mantissa bits decide the rounding; 0x1000 is exactly halfway.
    uint32_t rem = mant & 0x1fff;
    if (rem > 0x1000 || (rem == 0x1000 && (half & 1))) {
        ++half; // may carry into the exponent, up to infinity
        // The earlier exponent check cannot catch values that overflow by rounding. 65520.0 gives
        // half = 0x7bff with a remainder of exactly 0x1000; the odd value is rounded up to 0x7c00,
        // the infinity pattern, so it is refused.
        if ((half & 0x7c00) == 0x7c00) {
            kel_raise_msg(&kel_type_OverflowError, KEL_ERROR_TEXT("float too large to pack with e format"));
        }
    }
    return (uint16_t)(sign | half);
}

[[noreturn]] void raise_out_of_range() {
    kel_raise_msg(&kel_type_OverflowError, KEL_ERROR_TEXT("value out of range for the element"));
}

// The bytes (little-endian, two's complement) of an integer object for an
// element of `size` bytes, checked against its range.
void int_to_element(kel_obj_t obj, size_t size, bool is_signed, uint8_t *out) {
    // Set only by kel_obj_get_int_maybe in the later branches; the fast path below does not use
    // it.
    kel_int_t small;
    if (KEL_OBJ_IS_SMALL_INT(obj) && size <= 4) {
        // The common case in 32-bit arithmetic: a small int for an element
        // of at most 4 bytes.
        int32_t v = (int32_t)KEL_OBJ_SMALL_INT_VALUE(obj);
        // The unsigned copy gives one-comparison range checks: a negative v wraps to a huge value
        // and fails u < (1u << bits). It also supplies the two's complement bytes for the loop
        // below.
        uint32_t u = (uint32_t)v;
        bool fits;
        if (size == 4) {
            fits = is_signed || v >= 0; // a small int always fits 32 bits
        } else {
            // Sizes of 4 are split off above because 1u << 32 would be undefined. For size 1 the
            // accepted ranges are -128..127 signed and 0..255 unsigned.
            unsigned bits = 8 * (unsigned)size;
            fits = is_signed ? v >= -(int32_t)(1u << (bits - 1)) && v < (int32_t)(1u << (bits - 1))
                             : u < (1u << bits);
        }
        if (!fits) {
            raise_out_of_range();
        }
        for (size_t i = 0; i < size; ++i, u >>= 8) {
            out[i] = (uint8_t)u;
        }
        return;
    }
    // Reached by small ints going into 8-byte elements and by True and False at any size.
    if (KEL_OBJ_IS_SMALL_INT(obj) || obj == kel_const_true || obj == kel_const_false) {
        kel_obj_get_int_maybe(obj, &small);
        long long v = small;
        // The limits are computed only below 8 bytes, since the shifts would overflow at 64 bits.
        // At 8 bytes a signed element takes any v, and an unsigned one just has to reject
        // negatives.
        if (size < 8) {
            long long lo = is_signed ? -(1LL << (8 * size - 1)) : 0;
            long long hi = is_signed ? (1LL << (8 * size - 1)) - 1 : (1LL << (8 * size)) - 1;
            if (v < lo || v > hi) {
                raise_out_of_range();
            }
        } else if (!is_signed && v < 0) {
            raise_out_of_range();
        }
        kel_binary_set_int(size, false, out, (unsigned long long)v);
        return;
    }
    // Heap integers may exceed any machine type, so the big-number code does both the range check
    // and the conversion; a false result is reported as out of range.
    if (kel_obj_is_type(obj, &kel_type_int)) {
        const kel_obj_int_t *big = KEL_OBJ_TO_PTR<const kel_obj_int_t>(obj);
        if (!mpz_as_bytes(&big->mpz, false, is_signed, size, out)) {
            raise_out_of_range();
        }
        return;
    }
    // Other objects that convert to an integer are turned into a real int object and sent through
    // the branches above once more. Floats are excluded, so 1.0 raises TypeError instead of being
    // truncated.
    if (kel_obj_get_int_maybe(obj, &small) && !kel_obj_is_float(obj)) {
        int_to_element(kel_obj_new_int(small), size, is_signed, out);
        return;
    }
    kel_raise_TypeError_varg(KEL_ERROR_TEXT("an integer is required, not '%q'"), kel_obj_get_type_qstr(obj));
}

// An object of the element at p: code, size and byte order as given.
kel_obj_t element_to_obj(char code, size_t size, bool big_endian, const uint8_t *p) {
    // Floating codes must be handled before the integer path: they are lower case, so
    // kel_binary_is_unsigned would class them as signed integers.
    switch (code) {
        case 'f': {
            uint32_t u = (uint32_t)kel_binary_get_int(4, false, big_endian, p);
            return kel_obj_new_float(__builtin_bit_cast(float, u));
        }
        case 'd': {
            uint64_t u = (uint64_t)kel_binary_get_int(8, false, big_endian, p);
            // Float objects are built from a single here, so a 'd' element loses the precision a
            // float cannot hold.
            return kel_obj_new_float((float)__builtin_bit_cast(double, u));
        }
        case 'e':
            return kel_obj_new_float(half_to_float((uint16_t)kel_binary_get_int(2, false, big_endian, p)));
        default:
            break;
    }
    bool is_signed = !kel_binary_is_unsigned(code);
    long long v = kel_binary_get_int(size, is_signed, big_endian, p);
    // The 8-byte read returns the raw bit pattern in a long long; the cast back to unsigned
    // restores values of 2^63 and above.
    if (size == 8) {
        return is_signed ? kel_obj_new_int_from_ll(v) : kel_obj_new_int_from_ull((unsigned long long)v);
    }
    // Values from 2^31 up would turn negative if passed through a 32-bit kel_int_t, hence the
    // unsigned constructor.
    if (size == 4 && !is_signed) {
        return kel_obj_new_int_from_uint((kel_uint_t)v);
    }
    return kel_obj_new_int((kel_int_t)v);
}

// Writes obj as the element at p.
void obj_to_element(char code, size_t size, bool big_endian, kel_obj_t obj, uint8_t *p) {
    switch (code) {
        case 'f': {
            float f = kel_obj_get_float(obj);
            kel_binary_set_int(4, big_endian, p, __builtin_bit_cast(uint32_t, f));
            return;
        }
        case 'd': {
            // The value is fetched as a single and then widened, so the 8 bytes stored carry no
            // more than single precision.
            double d = (double)kel_obj_get_float(obj);
            kel_binary_set_int(8, big_endian, p, __builtin_bit_cast(uint64_t, d));
            return;
        }
        case 'e':
            kel_binary_set_int(2, big_endian, p, float_to_half(kel_obj_get_float(obj)));
            return;
        default:
            break;
    }
    // The integer is converted into a scratch buffer first, so an object that is refused leaves
    // the element at p unchanged. Eight bytes cover the largest element size.
    uint8_t le[8];
    int_to_element(obj, size, !kel_binary_is_unsigned(code), le);
    for (size_t i = 0; i < size; ++i) {
        p[i] = big_endian ? le[size - 1 - i] : le[i];
    }
}

} // namespace

size_t kel_binary_get_size(char struct_type, char val_type, size_t *palign) {
    size_t size;
    switch (val_type) {
        case KEL_BINARY_BYTEARRAY:
        case 'b':
        case 'B':
        case 'x':
            size = 1;
            break;
        case 'h':
        case 'H':
        case 'e':
            size = 2;
            break;
        case 'i':
        case 'I':
        case 'l':
        case 'L':
        case 'f':
            size = 4;
            break;
        case 'q':
        case 'Q':
        case 'd':
            size = 8;
            break;
        default:
            raise_bad_typecode(val_type);
    }
    if (palign != nullptr) {
        *palign = struct_type == '@' ? size : 1;
    }
    return size;
}

bool kel_binary_is_unsigned(char val_type) {
    // The bytearray code has the value 1, outside the 'A' to 'Z' range, so it needs its own test.
    return val_type == KEL_BINARY_BYTEARRAY || (val_type >= 'A' && val_type <= 'Z');
}

kel_obj_t kel_binary_get_val_array(char typecode, const void *items, size_t index) {
    size_t size = kel_binary_get_size('@', typecode, nullptr);
    return element_to_obj(typecode, size, false, (const uint8_t *)items + index * size);
}

void kel_binary_set_val_array(char typecode, void *items, size_t index, kel_obj_t obj) {
    size_t size = kel_binary_get_size('@', typecode, nullptr);
    obj_to_element(typecode, size, false, obj, (uint8_t *)items + index * size);
}

// Unlike kel_binary_set_val_array, this makes no object and cannot raise for a value out of range:
// 300 stored in a 'B' element becomes 44.
void kel_binary_set_val_array_from_int(char typecode, void *items, size_t index, kel_int_t val) {
    size_t size = kel_binary_get_size('@', typecode, nullptr);
    uint8_t *p = (uint8_t *)items + index * size;
    if (typecode == 'f') {
        float f = (float)val;
        memcpy(p, &f, 4);
    } else if (typecode == 'd') {
        double d = (double)val;
        memcpy(p, &d, 8);
    } else {
        kel_binary_set_int(size, false, p, (unsigned long long)(long long)val);
    }
}

namespace {

constexpr bool host_big_endian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// The 1-, 2- or 4-byte element at src in the given byte order, unsigned.
uint32_t load_small(size_t size, bool big_endian, const uint8_t *src) {
    if (size == 2) {
        uint16_t x;
        // Copying with memcpy allows src to be unaligned, as struct fields without padding can be.
        memcpy(&x, src, 2);
        return big_endian != host_big_endian ? __builtin_bswap16(x) : x;
    }
    if (size == 4) {
        uint32_t x;
        memcpy(&x, src, 4);
        return big_endian != host_big_endian ? __builtin_bswap32(x) : x;
    }
    // Collects the bytes from most to least significant, whatever the host order.
    uint32_t v = 0;
    for (size_t i = 0; i < size; ++i) {
        v = (v << 8) | (big_endian ? src[i] : src[size - 1 - i]);
    }
    return v;
}

} // namespace

long long kel_binary_get_int(size_t size, bool is_signed, bool big_endian, const uint8_t *src) {
    if (size <= 4) {
        uint32_t v = load_small(size, big_endian, src);
        // Excluding size 4 keeps the shift below 32 bits; the int32_t cast below supplies the sign
        // there. A signed byte 0xfe becomes 0xfffffffe, which is -2.
        if (is_signed && size < 4 && (v >> (8 * size - 1)) & 1) {
            v |= ~0u << (8 * size); // sign-extend
        }
        return is_signed ? (long long)(int32_t)v : (long long)v;
    }
    unsigned long long v = 0;
    for (size_t i = 0; i < size; ++i) {
        uint8_t b = big_endian ? src[i] : src[size - 1 - i];
        v = (v << 8) | b;
    }
    if (is_signed && size < 8 && (v >> (8 * size - 1)) & 1) {
        v |= ~0ULL << (8 * size); // sign-extend
    }
    return (long long)v;
}

// Signedness does not matter here: callers pass negative values converted to unsigned, and the low
// bytes are the same two's complement pattern. Nothing checks whether val fits.
void kel_binary_set_int(size_t size, bool big_endian, uint8_t *dest, unsigned long long val) {
    if (size == 2 || size == 4) {
        uint32_t v = (uint32_t)val;
        if (size == 2) {
            uint16_t x = big_endian != host_big_endian ? __builtin_bswap16((uint16_t)v) : (uint16_t)v;
            memcpy(dest, &x, 2);
        } else {
            uint32_t x = big_endian != host_big_endian ? __builtin_bswap32(v) : v;
            memcpy(dest, &x, 4);
        }
        return;
    }
    if (size < 4) {
        uint32_t v = (uint32_t)val;
        for (size_t i = 0; i < size; ++i, v >>= 8) {
            dest[big_endian ? size - 1 - i : i] = (uint8_t)v;
        }
        return;
    }
    for (size_t i = 0; i < size; ++i) {
        uint8_t b = (uint8_t)(val >> (8 * i));
        dest[big_endian ? size - 1 - i : i] = b;
    }
}

kel_obj_t kel_binary_get_val(char struct_type, char val_type, const uint8_t *p_base, const uint8_t **ptr) {
    size_t align;
    size_t size = kel_binary_get_size(struct_type, val_type, &align);
    const uint8_t *p = *ptr;
    if (align > 1) {
        // Alignment is by offset from p_base, not by address. With '@' and code 'i' at offset 1,
        // the value is read at offset 4 and *ptr ends at offset 8.
        p = p_base + KEL_ALIGN_UP((size_t)(p - p_base), align);
    }
    *ptr = p + size;
    // A pad byte is consumed but has no value, so callers get None, after *ptr has been advanced.
    if (val_type == 'x') {
        return kel_const_none;
    }
    return element_to_obj(val_type, size, is_big_endian(struct_type), p);
}

void kel_binary_set_val(
    char struct_type, char val_type, kel_obj_t obj, const uint8_t *p_base, uint8_t **ptr) {
    size_t align;
    size_t size = kel_binary_get_size(struct_type, val_type, &align);
    uint8_t *p = *ptr;
    // Uses the same offset rule as kel_binary_get_val, so both place fields identically. Bytes
    // skipped for alignment are not written here.
    if (align > 1) {
        p = (uint8_t *)p_base + KEL_ALIGN_UP((size_t)(p - p_base), align);
    }
    *ptr = p + size;
    if (val_type == 'x') {
        *p = 0;
        return;
    }
    // The cursor has already moved by this point, so it stays advanced even if the conversion
    // raises.
    obj_to_element(val_type, size, is_big_endian(struct_type), obj, p);
}
