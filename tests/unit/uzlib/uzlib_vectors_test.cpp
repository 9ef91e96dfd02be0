// Inflater against python3's zlib: every level, strategy and wrapper inflates
// to the original bytes, in one go and with the output grown (and moved) in
// small steps as zlib.decompress does.
#include "tests/unit/uzlib/uzlib_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

using uzlib_test::Feed;
using uzlib_test::inflate;

struct Input {
    std::string name;
    std::vector<uint8_t> data;
};
struct Stream {
    unsigned input, level, strategy;
    int wbits;
    std::vector<uint8_t> data;
};
struct Vectors {
    std::vector<Input> inputs;
    std::vector<Stream> streams;
};

// Reads the file written by make_vectors.py.
const Vectors &vectors() {
    static Vectors v = [] {
        Vectors v;
        FILE *f = fopen(UZLIB_VECTORS, "rb");
        if (!f) return v;
        std::vector<uint8_t> all;
        uint8_t buf[65536];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) all.insert(all.end(), buf, buf + n);
        fclose(f);
        size_t at = 4;
        auto u8 = [&] { return all[at++]; };
        auto u32 = [&] {
            uint32_t x;
            memcpy(&x, &all[at], 4);
            at += 4;
            return x;
        };
        auto bytes = [&](size_t n) {
            std::vector<uint8_t> b(all.begin() + long(at), all.begin() + long(at + n));
            at += n;
            return b;
        };
        for (uint32_t n = u32(); n--;) {
            Input in;
            in.data = bytes(u32());
            auto name = bytes(u8());
            in.name.assign(name.begin(), name.end());
            v.inputs.push_back(std::move(in));
        }
        for (uint32_t n = u32(); n--;) {
            Stream s;
            s.input = u8();
            s.level = u8();
            s.strategy = u8();
            s.wbits = int8_t(u8());
            s.data = bytes(u32());
            v.streams.push_back(std::move(s));
        }
        return v;
    }();
    return v;
}

std::string describe(const Stream &s) {
    return vectors().inputs[s.input].name + ", level " + std::to_string(s.level) + ", strategy " +
        std::to_string(s.strategy) + ", wbits " + std::to_string(s.wbits);
}

// Every stream inflates to its input with the given way of feeding output;
// first_room 0 in `feed` here means room for the whole output.
void check_all(Feed feed, size_t max_input = SIZE_MAX) {
    const Vectors &v = vectors();
    ASSERT_GT(v.streams.size(), 900u) << "vectors missing: " << UZLIB_VECTORS;
    for (const Stream &s : v.streams) {
        const auto &want = v.inputs[s.input].data;
        if (want.size() > max_input) continue;
        Feed f = feed;
        if (!f.step) f.first_room = want.size() + 1;
        if (want.size() > 20000) f.move_every = 16; // keeps the copying linear enough
        auto r = inflate(s.data, s.wbits, f);
        ASSERT_EQ(r.status, TINF_DONE) << describe(s);
        ASSERT_TRUE(r.out == want) << describe(s) << ": output differs";
        ASSERT_EQ(r.consumed, s.data.size()) << describe(s);
    }
}

TEST(UzlibVectors, WholeOutputAtOnce) {
    // Room for everything from the start: one call.
    check_all(Feed{0, 0, false});
}

TEST(UzlibVectors, GrowBy256AndMove) {
    // As zlib.decompress: start at the input size rounded to 16, grow by 256,
    // and the buffer moves every time.
    check_all(Feed{0, 256, true});
}

TEST(UzlibVectors, GrowByOneByte) {
    // Resumption at every output byte, including inside copies and stored blocks.
    check_all(Feed{1, 1, false}, 16 * 1024);
}

TEST(UzlibVectors, GrowByOneByteLarge) {
    // The large input with the buffer moved every 4 KiB, one byte of room each call.
    const Vectors &v = vectors();
    for (const Stream &s : v.streams) {
        bool pick = s.strategy >= 100 || s.level == 0 || (s.strategy == 0 && (s.level == 1 || s.level == 9));
        if (v.inputs[s.input].name != "large" || !pick) continue;
        auto r = inflate(s.data, s.wbits, Feed{1, 1, true, 4096});
        ASSERT_EQ(r.status, TINF_DONE) << describe(s);
        ASSERT_TRUE(r.out == v.inputs[s.input].data) << describe(s);
    }
}

} // namespace
