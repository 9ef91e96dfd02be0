// Adler-32 (RFC 1950) and CRC-32 (ISO 3309, reflected polynomial 0xEDB88320)
// running checksums of the inflater's output.
#include "lib/uzlib/uzlib.h"

namespace {

constexpr uint32_t kAdlerMod = 65521;
// Largest run of bytes whose sums cannot overflow 32 bits before reducing.
constexpr unsigned kAdlerRun = 5552;

// CRC of each 4-bit value: the register advances one nibble per lookup.
constexpr uint32_t kCrcNibble[16] = {
    0x00000000,
    0x1db71064,
    0x3b6e20c8,
    0x26d930ac,
    0x76dc4190,
    0x6b6b51f4,
    0x4db26158,
    0x5005713c,
    0xedb88320,
    0xf00f9344,
    0xd6d6a3e8,
    0xcb61b38c,
    0x9b64c2b0,
    0x86d3d2d4,
    0xa00ae278,
    0xbdbdf21c,
};

constexpr uint32_t nibble_crc(uint32_t v) {
    for (int i = 0; i < 4; ++i) v = (v >> 1) ^ (0xEDB88320u & (0u - (v & 1)));
    return v;
}
static_assert(kCrcNibble[1] == nibble_crc(1) && kCrcNibble[15] == nibble_crc(15));

} // namespace

uint32_t uzlib_adler32(const void *data, unsigned int length, uint32_t prev_sum) {
    auto *p = static_cast<const unsigned char *>(data);
    uint32_t a = prev_sum & 0xffff, b = prev_sum >> 16;
    while (length) {
        unsigned run = length < kAdlerRun ? length : kAdlerRun;
        length -= run;
        for (; run >= 4; run -= 4, p += 4) {
            a += p[0];
            b += a;
            a += p[1];
            b += a;
            a += p[2];
            b += a;
            a += p[3];
            b += a;
        }
        for (; run; --run) {
            a += *p++;
            b += a;
        }
        a %= kAdlerMod;
        b %= kAdlerMod;
    }
    return b << 16 | a;
}

uint32_t uzlib_crc32(const void *data, unsigned int length, uint32_t crc) {
    auto *p = static_cast<const unsigned char *>(data);
    for (; length; --length) {
        crc ^= *p++;
        crc = (crc >> 4) ^ kCrcNibble[crc & 15];
        crc = (crc >> 4) ^ kCrcNibble[crc & 15];
    }
    return crc;
}
