// Inflation throughput of our inflater against zlib's inflate on the same
// zlib streams: text-like data, binary data with short matches, and long runs.
#include "lib/uzlib/uzlib.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A linear congruential generator modulo 2^32. The low 8 bits are dropped because they repeat with
// short periods, and callers take the result modulo small numbers.
uint32_t next(uint32_t &s) {
    s = s * 1103515245u + 12345u;
    return s >> 8;
}

// The seed depends only on kind, so each run gets the same bytes. The size is checked before each
// append, so the result can exceed 1 MiB by part of the last word or run.
Bytes make_input(int kind) {
    static const char *words[] = {"orrery", "planet", "moon", "orbit", "gear", "brass", "dial", "the", "of",
        "and", "wheel", "axle", "tooth", "sun"};
    Bytes b;
    uint32_t s = 12345 + uint32_t(kind);
    while (b.size() < 1 << 20) {
        if (kind == 0) { // text
            // 14 is the number of entries in words and must change with it.
            const char *w = words[next(s) % 14];
            b.insert(b.end(), w, w + strlen(w));
            b.push_back(next(s) % 9 ? ' ' : '\n');
        } else if (kind == 1) { // binary: small alphabet, short matches
            b.push_back(uint8_t(next(s) % 40));
        } else { // long runs
            b.insert(b.end(), 1 + next(s) % 500, uint8_t(next(s)));
        }
    }
    return b;
}

Bytes compress(const Bytes &in, int level) {
    // n goes in as the capacity, the worst case for this input size, and comes back as the real
    // length, to which out is then cut.
    uLongf n = compressBound(uLong(in.size()));
    Bytes out(n);
    compress2(out.data(), &n, in.data(), uLong(in.size()), level);
    out.resize(n);
    return out;
}

struct Data {
    Bytes plain, packed;
};
// Built on first use and kept, since the library may call a benchmark function several times while
// it settles the iteration count. Both inflaters thus read the same level 6 stream. kind must be 0
// to 2.
const Data &data(int kind) {
    static Data d[3];
    if (d[kind].plain.empty()) {
        d[kind].plain = make_input(kind);
        d[kind].packed = compress(d[kind].plain, 6);
    }
    return d[kind];
}

// grow 0: the whole output room at once; otherwise grow by that many bytes
// (the buffer is preallocated so only the call pattern differs).
void BM_uzlib(benchmark::State &st) {
    const Data &d = data(int(st.range(0)));
    size_t grow = size_t(st.range(1));
    Bytes out(d.plain.size());
    uzlib_uncomp u;
    for (auto _ : st) {
        // The state is consumed by a run, so each iteration starts again from a cleared struct and
        // the head of the stream.
        memset(&u, 0, sizeof u);
        uzlib_uncompress_init(&u, nullptr, 0);
        u.source = d.packed.data();
        u.source_limit = d.packed.data() + d.packed.size();
        uzlib_zlib_parse_header(&u);
        u.dest_start = u.dest = out.data();
        size_t room = grow ? grow : out.size();
        u.dest_limit = out.data() + room;
        int r;
        // TINF_OK means the output limit was reached before the end of the stream. With grow 256
        // the limit moves 256, 512, 768 and so on, capped at the buffer's end.
        while ((r = uzlib_uncompress_chksum(&u)) == TINF_OK) {
            room = std::min(room + grow, out.size());
            u.dest_limit = out.data() + room;
        }
        if (r != TINF_DONE || memcmp(out.data(), d.plain.data(), out.size()) != 0)
            st.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(d.plain.size()));
}

void BM_zlib(benchmark::State &st) {
    const Data &d = data(int(st.range(0)));
    Bytes out(d.plain.size());
    for (auto _ : st) {
        // The zeroed struct leaves the allocator hooks null, which makes zlib use its default
        // ones.
        z_stream z{};
        inflateInit(&z);
        z.next_in = const_cast<unsigned char *>(d.packed.data());
        z.avail_in = unsigned(d.packed.size());
        z.next_out = out.data();
        z.avail_out = unsigned(out.size());
        // With room for the whole output, one Z_FINISH call must reach Z_STREAM_END; other results
        // count as failure.
        int r = inflate(&z, Z_FINISH);
        inflateEnd(&z);
        if (r != Z_STREAM_END) st.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(d.plain.size()));
}

// Arguments: data kind (0 text, 1 binary, 2 runs), growth step.
BENCHMARK(BM_uzlib)->ArgsProduct({{0, 1, 2}, {0}})->Args({0, 256})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zlib)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
