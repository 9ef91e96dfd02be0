// Test driver for the inflater: runs a whole stream the way zlib.decompress
// does, growing (and optionally moving) the output buffer whenever it fills,
// and checks that nothing is written past the room it was given.
#pragma once

#include "lib/uzlib/uzlib.h"

#include <cstring>
#include <memory>
#include <vector>

namespace uzlib_test {

// How output room is handed out: first_room bytes (0: the input size rounded
// up to 16), then step more each time the inflater reports the buffer full;
// with move, every move_every-th growth copies the output to a new buffer and
// poisons the old one.
struct Feed {
    size_t first_room;
    size_t step;
    bool move;
    unsigned move_every = 1;
};

struct Result {
    int status; // final status (header error, error or TINF_DONE)
    std::vector<uint8_t> out; // bytes produced
    size_t consumed = 0; // input bytes used, header and trailer included
    bool overrun = false; // wrote past the room given
};

constexpr size_t kMaxOutput = 1 << 21;
constexpr size_t kCanary = 16;
constexpr uint8_t kCanaryByte = 0xCC;

inline int parse_header(uzlib_uncomp *d, int wbits) {
    if (wbits >= 16) return uzlib_gzip_parse_header(d);
    if (wbits >= 0) return uzlib_zlib_parse_header(d);
    return TINF_OK;
}

inline Result inflate(const uint8_t *src, size_t n, int wbits, Feed f) {
    auto d = std::make_unique<uzlib_uncomp>();
    memset(d.get(), 0, sizeof *d);
    uzlib_uncompress_init(d.get(), nullptr, 0);
    d->source = src;
    d->source_limit = src + n;
    Result r{parse_header(d.get(), wbits), {}};
    if (r.status < 0) return r;

    size_t room = f.first_room ? f.first_room : (n + 15) & ~size_t(15);
    auto buf = std::make_unique<std::vector<uint8_t>>(room + kCanary, kCanaryByte);
    d->dest_start = d->dest = buf->data();
    d->dest_limit = buf->data() + room;
    for (unsigned growths = 0;; ++growths) {
        r.status = uzlib_uncompress_chksum(d.get());
        size_t produced = size_t(d->dest - d->dest_start);
        for (size_t i = room; i < room + kCanary; ++i)
            if ((*buf)[i] != kCanaryByte) r.overrun = true;
        if (r.status != TINF_OK || r.overrun || room >= kMaxOutput) {
            r.out.assign(buf->data(), buf->data() + produced);
            break;
        }
        if (produced != room || !f.step) { // TINF_OK must mean the buffer is full
            r.status = 99;
            break;
        }
        room += f.step;
        if (f.move && growths % f.move_every == 0) {
            auto moved = std::make_unique<std::vector<uint8_t>>(room + kCanary, kCanaryByte);
            memcpy(moved->data(), buf->data(), produced);
            memset(buf->data(), 0xAA, buf->size());
            buf = std::move(moved);
        } else {
            buf->resize(room + kCanary, kCanaryByte);
        }
        d->dest_start = buf->data();
        d->dest = buf->data() + produced;
        d->dest_limit = buf->data() + room;
    }
    r.consumed = size_t(d->source - src);
    return r;
}

inline Result inflate(const std::vector<uint8_t> &src, int wbits, Feed f) {
    return inflate(src.data(), src.size(), wbits, f);
}

} // namespace uzlib_test
