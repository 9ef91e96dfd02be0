// DEFLATE decoding (RFC 1951): block headers, stored blocks, fixed and
// dynamic Huffman blocks, and the zlib/gzip trailers, resumable at any
// output byte.
//
// Phases of uzlib_uncomp::phase, in stream order:
//   kBlockHeader  read BFINAL/BTYPE and set up the block
//   kStored       copy `remaining` bytes of a stored block
//   kCodes        decode literals and copies; a literal without room waits
//                 in `literal`, an unfinished copy in `remaining`/`distance`
//   kTrailer      the final block has ended; check the trailer
//   kEnd          finished; `status` holds the result
#include "lib/uzlib/uzlib.h"
#include "lib/uzlib/uzlib_tree.h"

#include <cstring>

namespace {

using uzlib::build_tree;
using uzlib::TreeKind;

enum Phase : uint8_t { kBlockHeader, kStored, kCodes, kTrailer, kEnd };

// Internal results besides TINF_OK (output full) and the errors.
constexpr int kBlockEnd = 2;

constexpr uint16_t kLenBase[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59,
    67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLenExtra[29] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513,
    769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Order in which the code-length code lengths are sent.
constexpr uint8_t kClenOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the bit reader loads input words little-endian");

// The bit reader, held in locals while decoding (stores to the output would
// otherwise force reloads of state fields). Bits are consumed lowest first.
// Bits of tag above cnt may already hold the next input bits (a 4-byte load
// fetches more than it counts); refilling ORs the same bits in again, and
// src always points just past the counted bits.
struct Reader {
    uint32_t tag;
    uint32_t cnt;
    const unsigned char *src, *end;

    // Tops the buffer up to at least 24 bits while input lasts.
    void refill() {
        if (end - src >= 4 && cnt < 24) {
            uint32_t v;
            memcpy(&v, src, 4); // little-endian host: first byte lowest
            tag |= v << cnt;
            src += (31 - cnt) >> 3;
            cnt |= 24;
            return;
        }
        while (cnt <= 24 && src < end) {
            tag |= uint32_t(*src++) << cnt;
            cnt += 8;
        }
    }
    bool need(unsigned n) {
        if (cnt < n) refill();
        return cnt >= n;
    }
    uint32_t take(unsigned n) {
        uint32_t v = tag & ((1u << n) - 1);
        tag >>= n;
        cnt -= n;
        return v;
    }
    // n bits (n <= 16), or -1 when the input ends first.
    int bits(unsigned n) { return need(n) ? int(take(n)) : -1; }
    // Gives back whole buffered bytes so that src is the next unread byte.
    void unread_bytes() {
        take(cnt & 7);
        src -= cnt / 8;
        tag = 0;
        cnt = 0;
    }
};

// Bit-by-bit canonical decoding, for codes longer than the fast table.
template <class Tree>
int decode_slow(Reader &r, const Tree &t) {
    int code = 0, first = 0, index = 0;
    for (unsigned len = 1; len < 16 && len <= r.cnt; ++len) {
        code |= int(r.tag >> (len - 1)) & 1;
        int count = t.counts[len];
        if (code - first < count) {
            r.take(len);
            return t.symbols[index + code - first];
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
}

// Next symbol, or -1 for an unused code or input that ends inside a code.
template <class Tree>
inline int decode(Reader &r, const Tree &t) {
    if (r.cnt < 15) r.refill();
    unsigned e = t.fast[r.tag & ((1u << uzlib::fast_bits<Tree>)-1)];
    if (!e) return decode_slow(r, t);
    unsigned len = e & 15;
    if (len > r.cnt) return -1;
    r.take(len);
    return int(e >> 4);
}

// Copies len bytes from dist bytes back; the regions may overlap.
inline unsigned char *copy_match(unsigned char *out, unsigned dist, unsigned len) {
    const unsigned char *from = out - dist;
    if (dist >= 8) {
        while (len >= 8) {
            memcpy(out, from, 8);
            out += 8;
            from += 8;
            len -= 8;
        }
    }
    while (len--) *out++ = *from++;
    return out;
}

// Reads a dynamic block's code definitions into d->lt and d->dt.
int read_dynamic_trees(uzlib_uncomp *d, Reader &r) {
    int hlit = r.bits(5), hdist = r.bits(5), hclen = r.bits(4);
    if (hclen < 0) return TINF_DATA_ERROR;
    hlit += 257;
    hdist += 1;
    hclen += 4;
    if (hlit > 286 || hdist > 30) return TINF_DATA_ERROR;

    uint8_t lengths[286 + 30] = {};
    for (int i = 0; i < hclen; ++i) {
        int v = r.bits(3);
        if (v < 0) return TINF_DATA_ERROR;
        lengths[kClenOrder[i]] = uint8_t(v);
    }
    // The code-length code lives in the distance tree until the real one is built.
    uzlib_dist_tree &clen = d->dt;
    if (build_tree(clen, lengths, 19, TreeKind::CodeLengths) < 0) return TINF_DATA_ERROR;

    const int total = hlit + hdist;
    for (int i = 0; i < total;) {
        int sym = decode(r, clen);
        if (sym < 0) return TINF_DATA_ERROR;
        if (sym < 16) {
            lengths[i++] = uint8_t(sym);
            continue;
        }
        uint8_t value = 0;
        int rep;
        if (sym == 16) {
            if (i == 0) return TINF_DATA_ERROR; // nothing to repeat
            value = lengths[i - 1];
            rep = 3 + r.bits(2);
            if (rep < 3) return TINF_DATA_ERROR;
        } else if (sym == 17) {
            rep = 3 + r.bits(3);
            if (rep < 3) return TINF_DATA_ERROR;
        } else {
            rep = 11 + r.bits(7);
            if (rep < 11) return TINF_DATA_ERROR;
        }
        if (rep > total - i) return TINF_DATA_ERROR;
        while (rep--) lengths[i++] = value;
    }
    if (lengths[256] == 0) return TINF_DATA_ERROR; // no end-of-block code
    if (build_tree(d->lt, lengths, unsigned(hlit), TreeKind::Literals) < 0 ||
        build_tree(d->dt, lengths + hlit, unsigned(hdist), TreeKind::Distances) < 0)
        return TINF_DATA_ERROR;
    return TINF_OK;
}

// Starts the next block.
int read_block_header(uzlib_uncomp *d, Reader &r) {
    int head = r.bits(3);
    if (head < 0) return TINF_DATA_ERROR;
    d->final_block = head & 1;
    switch (head >> 1) {
        case 0: {
            r.take(r.cnt & 7);
            int len = r.bits(16), nlen = r.bits(16);
            if (nlen < 0 || len != (~nlen & 0xffff)) return TINF_DATA_ERROR;
            r.unread_bytes();
            d->remaining = uint32_t(len);
            d->phase = kStored;
            return TINF_OK;
        }
        case 1:
            d->fixed = 1;
            d->phase = kCodes;
            return TINF_OK;
        case 2:
            d->fixed = 0;
            d->phase = kCodes;
            return read_dynamic_trees(d, r);
        default:
            return TINF_DATA_ERROR;
    }
}

int copy_stored(uzlib_uncomp *d, Reader &r, unsigned char *&out, unsigned char *out_end) {
    uint32_t n = d->remaining;
    if (n > uint32_t(out_end - out)) n = uint32_t(out_end - out);
    bool short_input = n > uint32_t(r.end - r.src);
    if (short_input) n = uint32_t(r.end - r.src);
    memcpy(out, r.src, n);
    out += n;
    r.src += n;
    d->remaining -= n;
    if (!d->remaining) return kBlockEnd;
    return short_input ? TINF_DATA_ERROR : TINF_OK;
}

// Decodes literals and copies of a Huffman block until its end or until the
// output is full.
template <class Lit, class Dist>
int inflate_codes(uzlib_uncomp *d, Reader &r, unsigned char *&out_ref, unsigned char *out_end, const Lit &lt,
    const Dist &dt) {
    unsigned char *out = out_ref;
    const unsigned char *start = d->dest_start;
    int result;
    if (d->has_literal) {
        if (out == out_end) return TINF_OK;
        *out++ = d->literal;
        d->has_literal = 0;
    }
    if (d->remaining) {
        uint32_t room = uint32_t(out_end - out), n = d->remaining < room ? d->remaining : room;
        out = copy_match(out, d->distance, n);
        d->remaining -= n;
        if (d->remaining) {
            out_ref = out;
            return TINF_OK;
        }
    }
    for (;;) {
        int sym = decode(r, lt);
        if (sym < 256) {
            if (sym < 0) {
                result = TINF_DATA_ERROR;
                break;
            }
            if (out == out_end) {
                d->literal = uint8_t(sym);
                d->has_literal = 1;
                result = TINF_OK;
                break;
            }
            *out++ = uint8_t(sym);
            continue;
        }
        if (sym == 256) {
            result = kBlockEnd;
            break;
        }
        sym -= 257;
        if (sym >= 29) {
            result = TINF_DATA_ERROR;
            break;
        }
        unsigned len = kLenBase[sym], eb = kLenExtra[sym];
        if (eb) {
            if (!r.need(eb)) {
                result = TINF_DATA_ERROR;
                break;
            }
            len += r.take(eb);
        }
        int ds = decode(r, dt);
        if (ds < 0 || ds >= 30) {
            result = TINF_DATA_ERROR;
            break;
        }
        unsigned dist = kDistBase[ds];
        eb = kDistExtra[ds];
        if (eb) {
            if (!r.need(eb)) {
                result = TINF_DATA_ERROR;
                break;
            }
            dist += r.take(eb);
        }
        if (dist > size_t(out - start)) { // reaches before the start of the output
            result = TINF_DATA_ERROR;
            break;
        }
        size_t room = size_t(out_end - out);
        if (len > room) {
            out = copy_match(out, dist, unsigned(room));
            d->remaining = uint32_t(len - room);
            d->distance = dist;
            result = TINF_OK;
            break;
        }
        out = copy_match(out, dist, len);
    }
    out_ref = out;
    return result;
}

// Runs the phases until the output is full, the final block ends, or an error.
int inflate_blocks(uzlib_uncomp *d, Reader &r, unsigned char *&out, unsigned char *out_end) {
    for (;;) {
        int res;
        switch (d->phase) {
            case kBlockHeader:
                res = read_block_header(d, r);
                if (res < 0) return res;
                continue;
            case kStored:
                res = copy_stored(d, r, out, out_end);
                break;
            case kCodes:
                res = d->fixed ? inflate_codes(d, r, out, out_end, uzlib::fixed_lit, uzlib::fixed_dist)
                               : inflate_codes(d, r, out, out_end, d->lt, d->dt);
                break;
            default:
                return TINF_DONE;
        }
        if (res != kBlockEnd) return res;
        d->phase = d->final_block ? kTrailer : kBlockHeader;
        if (d->phase == kTrailer) return TINF_DONE;
    }
}

void update_checksum(uzlib_uncomp *d) {
    uint32_t produced = uint32_t(d->dest - d->dest_start);
    if (produced <= d->checked) return;
    const unsigned char *from = d->dest_start + d->checked;
    unsigned n = produced - d->checked;
    if (d->checksum_type == TINF_CHKSUM_ADLER)
        d->checksum = uzlib_adler32(from, n, d->checksum);
    else if (d->checksum_type == TINF_CHKSUM_CRC)
        d->checksum = uzlib_crc32(from, n, d->checksum);
    d->checked = produced;
}

// Reads the trailer after the final block: Adler-32 (big-endian) for zlib,
// CRC-32 and length (little-endian) for gzip.
int check_trailer(uzlib_uncomp *d, Reader &r) {
    r.unread_bytes();
    unsigned need = d->checksum_type == TINF_CHKSUM_ADLER ? 4 : d->checksum_type == TINF_CHKSUM_CRC ? 8 : 0;
    if (unsigned(r.end - r.src) < need) return TINF_DATA_ERROR;
    const unsigned char *p = r.src;
    r.src += need;
    if (d->checksum_type == TINF_CHKSUM_ADLER) {
        uint32_t want = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        return want == d->checksum ? TINF_DONE : TINF_CHKSUM_ERROR;
    }
    if (d->checksum_type == TINF_CHKSUM_CRC) {
        d->checksum = ~d->checksum;
        uint32_t want = uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        return want == d->checksum ? TINF_DONE : TINF_CHKSUM_ERROR; // length (p[4..7]) not compared
    }
    return TINF_DONE;
}

int uncompress(uzlib_uncomp *d, bool verify) {
    if (d->status) return d->status;
    Reader r{d->tag, d->bitcount, d->source, d->source_limit};
    if (r.end < r.src) r.end = r.src;
    unsigned char *out = d->dest;
    unsigned char *out_end = d->dest_limit > out ? d->dest_limit : out;
    int res = inflate_blocks(d, r, out, out_end);
    d->dest = out;
    update_checksum(d);
    if (res == TINF_DONE) {
        res = verify ? check_trailer(d, r) : TINF_DONE;
        d->phase = kEnd;
    }
    d->tag = r.tag;
    d->bitcount = r.cnt;
    d->source = r.src;
    if (res != TINF_OK) {
        d->status = res;
        d->phase = kEnd;
    }
    return res;
}

} // namespace

void uzlib_uncompress_init(uzlib_uncomp *d, void *, unsigned int) {
    d->checksum_type = TINF_CHKSUM_NONE;
    d->checksum = 0;
    d->tag = 0;
    d->bitcount = 0;
    d->checked = 0;
    d->remaining = 0;
    d->distance = 0;
    d->status = TINF_OK;
    d->phase = kBlockHeader;
    d->final_block = 0;
    d->fixed = 0;
    d->literal = 0;
    d->has_literal = 0;
}

int uzlib_uncompress_chksum(uzlib_uncomp *d) {
    return uncompress(d, true);
}

int uzlib_uncompress(uzlib_uncomp *d) {
    return uncompress(d, false);
}
