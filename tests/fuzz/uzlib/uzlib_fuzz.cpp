// Fuzz target for the inflater: arbitrary bytes in the zlib, gzip and raw
// wrappers, inflated with the output room grown in small steps (the buffer
// moving whenever it must grow past its capacity) and bounded in size. With
// UZLIB_FUZZ_ZLIB it also inflates the same bytes with zlib and traps on any
// disagreement in status or output. `make fuzz` runs it under libFuzzer;
// `make test` replays the seeds in corpus/ (written by make_corpus.py).
//
// The first input byte picks the wrapper (low two bits: zlib, gzip, raw,
// raw) and the growth step (next two bits: 1, 7, 256 or 4096 bytes).
#include "lib/uzlib/uzlib.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef UZLIB_FUZZ_ZLIB
#include <zlib.h>
#endif

namespace {

constexpr size_t kSteps[4] = {1, 7, 256, 4096};
constexpr size_t kMaxOutputs[4] = {64 << 10, 256 << 10, 1 << 20, 1 << 20}; // per step
constexpr int kWbits[4] = {15, 31, -15, -15};

struct Outcome {
    int status; // TINF_DONE, an error, or TINF_OK when the output bound was reached
    std::vector<unsigned char> out;
};

Outcome run_ours(const unsigned char *src, size_t n, int wbits, size_t step, size_t max_out) {
    auto *d = static_cast<uzlib_uncomp *>(calloc(1, sizeof(uzlib_uncomp)));
    uzlib_uncompress_init(d, nullptr, 0);
    // The input in its own allocation so that any over-read is caught.
    auto *in = static_cast<unsigned char *>(malloc(n ? n : 1));
    memcpy(in, src, n);
    d->source = in;
    d->source_limit = in + n;
    Outcome o{TINF_OK, {}};
    int st = wbits >= 16 ? uzlib_gzip_parse_header(d) : wbits >= 0 ? uzlib_zlib_parse_header(d) : 0;
    if (st < 0) {
        o.status = st;
    } else {
        size_t room = step, cap = step;
        auto *buf = static_cast<unsigned char *>(malloc(cap));
        d->dest_start = d->dest = buf;
        d->dest_limit = buf + room;
        for (;;) {
            st = uzlib_uncompress_chksum(d);
            if (d->source > d->source_limit || d->dest > d->dest_limit) __builtin_trap();
            size_t produced = size_t(d->dest - d->dest_start);
            if (st != TINF_OK || room >= max_out) {
                o.status = st;
                o.out.assign(buf, buf + produced);
                break;
            }
            if (produced != room) __builtin_trap(); // TINF_OK only when full
            room += step;
            if (room > cap) { // move: stale reads of the freed buffer are caught
                cap = room * 2;
                auto *grown = static_cast<unsigned char *>(malloc(cap));
                memcpy(grown, buf, produced);
                free(buf);
                buf = grown;
            }
            d->dest_start = buf;
            d->dest = buf + produced;
            d->dest_limit = buf + room;
        }
        free(buf);
    }
    free(in);
    free(d);
    return o;
}

#ifdef UZLIB_FUZZ_ZLIB
// zlib's verdict: 1 done, 0 output bound reached, -1 error, -2 gzip length
// mismatch only (which ours does not check).
int run_zlib(const unsigned char *src, size_t n, int wbits, size_t max_out, std::vector<unsigned char> &out) {
    static unsigned char buf[1 << 20];
    z_stream z{};
    if (inflateInit2(&z, wbits) != Z_OK) abort();
    z.next_in = const_cast<unsigned char *>(src);
    z.avail_in = unsigned(n);
    z.next_out = buf;
    z.avail_out = unsigned(max_out);
    int st = inflate(&z, Z_FINISH);
    out.assign(buf, buf + (max_out - z.avail_out));
    int verdict = st == Z_STREAM_END ? 1 : z.avail_out == 0 ? 0 : -1;
    if (verdict < 0 && z.msg && strcmp(z.msg, "incorrect length check") == 0) verdict = -2;
    inflateEnd(&z);
    return verdict;
}
#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    if (size < 1) return 0;
    int wbits = kWbits[data[0] & 3];
    size_t step = kSteps[(data[0] >> 2) & 3], max_out = kMaxOutputs[(data[0] >> 2) & 3];
    Outcome o = run_ours(data + 1, size - 1, wbits, step, max_out);
    if (o.status != TINF_OK && o.status != TINF_DONE && o.status != TINF_DATA_ERROR &&
        o.status != TINF_CHKSUM_ERROR)
        __builtin_trap();
#ifdef UZLIB_FUZZ_ZLIB
    std::vector<unsigned char> ref;
    int z = run_zlib(data + 1, size - 1, wbits, max_out, ref);
    if (z == 0 || o.status == TINF_OK) return 0; // a bound was reached: not comparable
    bool ours_done = o.status == TINF_DONE;
    if (z == 1 && (!ours_done || o.out != ref)) __builtin_trap();
    if (z == -1 && ours_done) __builtin_trap();
    if (z == -2 && (!ours_done || o.out != ref)) __builtin_trap();
#endif
    return 0;
}
