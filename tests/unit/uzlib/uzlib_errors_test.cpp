// Inflater on hand-made streams: malformed headers and data give their
// statuses, truncated input never reads past its end, and the checksums.
#include "tests/unit/uzlib/uzlib_harness.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using uzlib_test::Feed;
using uzlib_test::inflate;

using Bytes = std::vector<uint8_t>;

// Packs DEFLATE bit fields: values lowest bit first, Huffman codes highest first.
struct BitWriter {
    Bytes out;
    unsigned nbits = 0;
    BitWriter &bits(uint32_t v, unsigned n) {
        for (unsigned i = 0; i < n; ++i, ++nbits) {
            if (nbits % 8 == 0) out.push_back(0);
            out.back() |= uint8_t(((v >> i) & 1) << (nbits % 8));
        }
        return *this;
    }
    BitWriter &code(uint32_t c, unsigned len) {
        for (unsigned i = len; i-- > 0;) bits((c >> i) & 1, 1);
        return *this;
    }
    // Symbols of the fixed literal/length and distance codes.
    BitWriter &fixed_lit(unsigned s) {
        if (s < 144) return code(0x30 + s, 8);
        if (s < 256) return code(0x190 + s - 144, 9);
        if (s < 280) return code(s - 256, 7);
        return code(0xc0 + s - 280, 8);
    }
    BitWriter &fixed_dist(unsigned s) { return code(s, 5); }
};

uint32_t adler(const Bytes &b) {
    uint32_t a = 1, s = 0;
    for (uint8_t c : b) {
        a = (a + c) % 65521;
        s = (s + a) % 65521;
    }
    return s << 16 | a;
}

// Wraps raw DEFLATE data in a zlib header and trailer for `content`.
Bytes zlib_wrap(const Bytes &raw, const Bytes &content) {
    Bytes z(2 + raw.size());
    z[0] = 0x78;
    z[1] = 0x9c;
    std::copy(raw.begin(), raw.end(), z.begin() + 2);
    uint32_t s = adler(content);
    for (int i = 3; i >= 0; --i) z.push_back(uint8_t(s >> (8 * i)));
    return z;
}

// Fixed-code block: 'a', then a copy of 3 bytes from `dist` back.
Bytes fixed_copy(unsigned dist_sym) {
    BitWriter w;
    w.bits(1, 1).bits(1, 2).fixed_lit('a').fixed_lit(257).fixed_dist(dist_sym).fixed_lit(256);
    return w.out;
}

// One code-length symbol, with the value and width of its extra bits.
struct Clen {
    unsigned sym, extra = 0, nbits = 0;
};

// Dynamic block header using a two-symbol code-length code (symbols a < b,
// one bit each), the code lengths `lens`, then the `tail` Huffman codes (code, length).
Bytes dynamic_block(unsigned hlit, unsigned hdist, unsigned a, unsigned b, const std::vector<Clen> &lens,
    const std::vector<std::pair<unsigned, unsigned>> &tail = {}) {
    static const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    unsigned hclen = 4;
    for (unsigned i = 0; i < 19; ++i)
        if (order[i] == a || order[i] == b) hclen = std::max(hclen, i + 1);
    BitWriter w;
    w.bits(1, 1).bits(2, 2).bits(hlit - 257, 5).bits(hdist - 1, 5).bits(hclen - 4, 4);
    for (unsigned i = 0; i < hclen; ++i) w.bits(order[i] == a || order[i] == b ? 1 : 0, 3);
    for (const Clen &c : lens) w.code(c.sym == a ? 0 : 1, 1).bits(c.extra, c.nbits); // a gets code 0
    for (auto [c, n] : tail) w.code(c, n);
    return w.out;
}

// Code lengths for 257 literal/length codes and 1 distance code: `eights`
// symbols of 8 bits (the end-of-block code among them when with_eob), the
// rest unused.
std::vector<Clen> lengths_of_8(unsigned eights, bool with_eob) {
    std::vector<Clen> v;
    unsigned literals = eights - (with_eob ? 1 : 0);
    for (unsigned s = 0; s < 258; ++s) {
        bool eight = s == 256 ? with_eob : s < 256 && s < literals;
        v.push_back({eight ? 8u : 0u});
    }
    return v;
}

// A complete dynamic block: literals 0..254 and end of block (the all-ones
// code) at 8 bits each, no distance codes; `tail` is its data.
Bytes dynamic_ok(const std::vector<std::pair<unsigned, unsigned>> &tail) {
    return dynamic_block(257, 1, 0, 8, lengths_of_8(256, true), tail);
}

struct Case {
    const char *name;
    Bytes data;
    int wbits;
    int status;
    const char *out = nullptr; // expected output of a stream that succeeds
};

std::vector<Case> cases() {
    Bytes good_raw = fixed_copy(0); // "aaaa"
    Bytes aaaa = {'a', 'a', 'a', 'a'};
    Bytes good_zlib = zlib_wrap(good_raw, aaaa);
    auto patched = [](Bytes b, size_t at, uint8_t v) {
        b[at] = v;
        return b;
    };
    Bytes bad_adler = patched(good_zlib, good_zlib.size() - 1, good_zlib.back() ^ 1);

    Bytes gz = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
    gz.insert(gz.end(), good_raw.begin(), good_raw.end());
    uint32_t crc = ~uzlib_crc32(aaaa.data(), 4, 0xffffffff);
    for (int i = 0; i < 4; ++i) gz.push_back(uint8_t(crc >> (8 * i)));
    for (int i = 0; i < 4; ++i) gz.push_back(i == 0 ? 4 : 0);

    BitWriter stored;
    stored.bits(1, 1).bits(0, 2);
    stored.out.insert(stored.out.end(), {3, 0, 0xfc, 0xff, 'x', 'y', 'z'});
    BitWriter bad_nlen;
    bad_nlen.bits(1, 1).bits(0, 2);
    bad_nlen.out.insert(bad_nlen.out.end(), {3, 0, 0xfc, 0xfe, 'x', 'y', 'z'});

    Bytes dyn_ok = dynamic_ok({{'h', 8}, {'i', 8}, {0xff, 8}}); // "hi"
    return {
        {"fixed block, copy distance 1", good_raw, -15, TINF_DONE, "aaaa"},
        {"zlib wrapper", good_zlib, 15, TINF_DONE, "aaaa"},
        {"gzip wrapper", gz, 31, TINF_DONE, "aaaa"},
        {"gzip length is not compared", patched(gz, gz.size() - 4, 99), 31, TINF_DONE, "aaaa"},
        {"stored block", stored.out, -15, TINF_DONE, "xyz"},
        {"zlib header check bits", patched(good_zlib, 1, 0x9d), 15, TINF_DATA_ERROR},
        {"zlib method 7", Bytes{0x77, 0x85}, 15, TINF_DATA_ERROR}, // (0x77*256+0x85)%31 == 0
        {"zlib window 2^16", Bytes{0x88, 0x98}, 15, TINF_DATA_ERROR}, // CINFO 8
        {"zlib preset dictionary", Bytes{0x78, 0xbb, 0, 0, 0, 1}, 15, TINF_DATA_ERROR},
        {"zlib header truncated", Bytes{0x78}, 15, TINF_DATA_ERROR},
        {"wrong Adler-32", bad_adler, 15, TINF_CHKSUM_ERROR},
        {"wrong CRC-32", patched(gz, gz.size() - 8, gz[gz.size() - 8] ^ 0x10), 31, TINF_CHKSUM_ERROR},
        {"gzip magic", patched(gz, 1, 0x8c), 31, TINF_DATA_ERROR},
        {"gzip method", patched(gz, 2, 7), 31, TINF_DATA_ERROR},
        {"gzip reserved flag", patched(gz, 3, 0x20), 31, TINF_DATA_ERROR},
        {"gzip name not terminated", Bytes{0x1f, 0x8b, 8, 8, 0, 0, 0, 0, 0, 3, 'a', 'b'}, 31,
            TINF_DATA_ERROR},
        {"gzip extra longer than input", Bytes{0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 3, 9, 0, 1}, 31,
            TINF_DATA_ERROR},
        {"gzip header CRC", Bytes{0x1f, 0x8b, 8, 2, 0, 0, 0, 0, 0, 3, 0x12, 0x34, 3, 0}, 31,
            TINF_CHKSUM_ERROR},
        {"distance before output start", fixed_copy(1), -15, TINF_DATA_ERROR},
        {"fixed distance code 30", fixed_copy(30), -15, TINF_DATA_ERROR},
        {"fixed length code 286", BitWriter().bits(1, 1).bits(1, 2).fixed_lit('a').fixed_lit(286).out, -15,
            TINF_DATA_ERROR},
        {"block type 3", BitWriter().bits(1, 1).bits(3, 2).bits(0, 13).out, -15, TINF_DATA_ERROR},
        {"stored length check", bad_nlen.out, -15, TINF_DATA_ERROR},
        {"empty input", Bytes{}, -15, TINF_DATA_ERROR},
        {"zlib stream without trailer", Bytes(good_zlib.begin(), good_zlib.end() - 4), 15, TINF_DATA_ERROR},
        {"dynamic: complete code", dyn_ok, -15, TINF_DONE, "hi"},
        {"dynamic: no end-of-block code", dynamic_block(257, 1, 0, 8, lengths_of_8(255, false)), -15,
            TINF_DATA_ERROR},
        {"dynamic: incomplete literal code", dynamic_block(257, 1, 0, 8, lengths_of_8(200, true)), -15,
            TINF_DATA_ERROR},
        {"dynamic: over-subscribed literal code", dynamic_block(257, 1, 0, 8, lengths_of_8(257, true)), -15,
            TINF_DATA_ERROR},
        {"dynamic: incomplete code-length code",
            BitWriter()
                .bits(1, 1)
                .bits(2, 2)
                .bits(0, 5)
                .bits(0, 5)
                .bits(0, 4)
                .bits(0, 9)
                .bits(1, 3)
                .bits(0, 8)
                .out,
            -15, TINF_DATA_ERROR},
        {"dynamic: over-subscribed code-length code",
            BitWriter()
                .bits(1, 1)
                .bits(2, 2)
                .bits(0, 5)
                .bits(0, 5)
                .bits(0, 4)
                .bits(1, 3)
                .bits(1, 3)
                .bits(1, 3)
                .bits(0, 3)
                .out,
            -15, TINF_DATA_ERROR},
        {"dynamic: repeat with nothing before", dynamic_block(257, 1, 0, 16, {{16, 0, 2}}), -15,
            TINF_DATA_ERROR},
        {"dynamic: zero run past the end",
            dynamic_block(257, 1, 0, 18, {{18, 127, 7}, {18, 127, 7}, {18, 0, 7}}), -15, TINF_DATA_ERROR},
        {"dynamic: 287 literal/length codes",
            BitWriter().bits(1, 1).bits(2, 2).bits(30, 5).bits(0, 5).bits(15, 4).out, -15, TINF_DATA_ERROR},
        {"dynamic: 31 distance codes",
            BitWriter().bits(1, 1).bits(2, 2).bits(0, 5).bits(30, 5).bits(15, 4).out, -15, TINF_DATA_ERROR},
        {"dynamic: header cut short", BitWriter().bits(1, 1).bits(2, 2).bits(0, 5).out, -15, TINF_DATA_ERROR},
    };
}

TEST(UzlibErrors, HandMadeStreams) {
    for (const Case &c : cases()) {
        for (size_t room : {size_t(1), size_t(4096)}) {
            auto r = inflate(c.data, c.wbits, Feed{room, 1, true});
            EXPECT_EQ(r.status, c.status) << c.name << ", room " << room;
            if (c.out) {
                EXPECT_EQ(std::string(r.out.begin(), r.out.end()), c.out) << c.name;
            }
            EXPECT_FALSE(r.overrun) << c.name;
            EXPECT_LE(r.consumed, c.data.size()) << c.name;
        }
    }
}

// A stream cut anywhere is an error, and the inflater stays inside both the
// input (each prefix sits in its own exactly-sized allocation, so a
// sanitizer build catches any over-read) and the output room.
TEST(UzlibErrors, EveryTruncationIsAnError) {
    const std::vector<std::pair<Bytes, int>> streams = {
        {zlib_wrap(fixed_copy(0), {'a', 'a', 'a', 'a'}), 15},
        {zlib_wrap(dynamic_ok({{'h', 8}, {'i', 8}, {0xff, 8}}), {'h', 'i'}), 15},
        {zlib_wrap(Bytes{1, 2, 0, 0xfd, 0xff, 'o', 'k'}, {'o', 'k'}), 15}, // stored
    };
    for (auto &[full, wbits] : streams) {
        for (size_t n = 0; n < full.size(); ++n) {
            auto prefix = std::make_unique<uint8_t[]>(n ? n : 1);
            memcpy(prefix.get(), full.data(), n);
            auto r = inflate(prefix.get(), n, wbits, Feed{2, 1, false});
            EXPECT_EQ(r.status, TINF_DATA_ERROR) << "cut at " << n;
            EXPECT_LE(r.consumed, n);
        }
    }
}

TEST(UzlibErrors, ResultsAreSticky) {
    for (auto &[data, want] :
        std::vector<std::pair<Bytes, int>>{{fixed_copy(0), TINF_DONE}, {fixed_copy(1), TINF_DATA_ERROR}}) {
        uzlib_uncomp d{};
        uzlib_uncompress_init(&d, nullptr, 0);
        uint8_t out[16];
        d.source = data.data();
        d.source_limit = data.data() + data.size();
        d.dest_start = d.dest = out;
        d.dest_limit = out + sizeof out;
        EXPECT_EQ(uzlib_uncompress_chksum(&d), want);
        EXPECT_EQ(uzlib_uncompress_chksum(&d), want);
    }
}

TEST(UzlibErrors, ExactRoomFinishesInOneCall) {
    // Output that exactly fills the room still reaches the end of the stream,
    // and bytes after the stream are left unread.
    Bytes z = zlib_wrap(fixed_copy(0), {'a', 'a', 'a', 'a'});
    size_t stream_len = z.size();
    z.insert(z.end(), {1, 2, 3});
    uzlib_uncomp d{};
    uzlib_uncompress_init(&d, nullptr, 0);
    d.source = z.data();
    d.source_limit = z.data() + z.size();
    ASSERT_EQ(uzlib_zlib_parse_header(&d), 15);
    uint8_t out[4];
    d.dest_start = d.dest = out;
    d.dest_limit = out + 4;
    EXPECT_EQ(uzlib_uncompress_chksum(&d), TINF_DONE);
    EXPECT_EQ(d.dest, out + 4);
    EXPECT_EQ(d.source, z.data() + stream_len);
}

TEST(UzlibErrors, FullBufferIsNeverOverrun) {
    // Calling again without more room (at a waiting literal and inside a
    // copy) returns TINF_OK and writes nothing.
    Bytes raw = fixed_copy(0); // "a", then a copy of 3
    uzlib_uncomp d{};
    uzlib_uncompress_init(&d, nullptr, 0);
    d.source = raw.data();
    d.source_limit = raw.data() + raw.size();
    uint8_t out[8];
    memset(out, 0xCC, sizeof out);
    d.dest_start = d.dest = out;
    for (size_t room : {0, 0, 1, 1, 2, 2, 4}) {
        d.dest_limit = out + room;
        int st = uzlib_uncompress_chksum(&d);
        EXPECT_EQ(st, room == 4 ? TINF_DONE : TINF_OK) << room;
        EXPECT_EQ(d.dest, out + room);
        EXPECT_EQ(out[room], 0xCC) << "wrote past the room at " << room;
    }
    EXPECT_EQ(memcmp(out, "aaaa", 4), 0);
}

TEST(UzlibChecksums, KnownValuesAndContinuation) {
    const std::string check = "123456789";
    EXPECT_EQ(~uzlib_crc32(check.data(), 9, 0xffffffff), 0xCBF43926u);
    EXPECT_EQ(uzlib_adler32("Wikipedia", 9, 1), 0x11E60398u);
    // Long runs of 0xff stress the deferred modulo; pieces continue the sum.
    Bytes ff(100000, 0xff);
    EXPECT_EQ(uzlib_adler32(ff.data(), unsigned(ff.size()), 1), adler(ff));
    uint32_t a = uzlib_adler32(ff.data(), 7000, 1);
    EXPECT_EQ(uzlib_adler32(ff.data() + 7000, 93000, a), adler(ff));
    uint32_t c = uzlib_crc32(check.data(), 4, 0xffffffff);
    EXPECT_EQ(~uzlib_crc32(check.data() + 4, 5, c), 0xCBF43926u);
}

} // namespace
