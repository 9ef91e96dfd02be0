// zlib (RFC 1950) and gzip (RFC 1952) stream headers in front of DEFLATE data.
#include "lib/uzlib/uzlib.h"

namespace {

// Reads header bytes from the source, never past its limit.
struct HeaderReader {
    const unsigned char *p, *end;
    bool ok = true;
    unsigned byte() {
        if (p >= end) {
            ok = false;
            return 0;
        }
        return *p++;
    }
    bool skip(unsigned n) {
        if (unsigned(end - p) < n) return ok = false;
        p += n;
        return true;
    }
    // Skips a zero-terminated field.
    void skip_string() {
        while (ok && byte() != 0) {
        }
    }
};

constexpr unsigned kGzipHcrc = 2, kGzipExtra = 4, kGzipName = 8, kGzipComment = 16;

} // namespace

int uzlib_zlib_parse_header(uzlib_uncomp *d) {
    HeaderReader h{d->source, d->source_limit};
    unsigned cmf = h.byte(), flg = h.byte();
    bool dict = flg & 0x20; // back-references into a preset dictionary: not supported
    if (!h.ok || (cmf * 256 + flg) % 31 != 0 || (cmf & 15) != 8 || (cmf >> 4) > 7 || dict)
        return TINF_DATA_ERROR;
    d->source = h.p;
    d->checksum_type = TINF_CHKSUM_ADLER;
    d->checksum = 1;
    return int(cmf >> 4) + 8;
}

int uzlib_gzip_parse_header(uzlib_uncomp *d) {
    HeaderReader h{d->source, d->source_limit};
    const unsigned char *begin = d->source;
    if (h.byte() != 0x1f || h.byte() != 0x8b || h.byte() != 8) return TINF_DATA_ERROR;
    unsigned flg = h.byte();
    if (flg & 0xe0) return TINF_DATA_ERROR; // reserved flags must be clear
    h.skip(6); // MTIME, XFL, OS
    if (flg & kGzipExtra) {
        unsigned xlen = h.byte();
        xlen |= h.byte() << 8;
        h.skip(xlen);
    }
    if (flg & kGzipName) h.skip_string();
    if (flg & kGzipComment) h.skip_string();
    if (!h.ok) return TINF_DATA_ERROR;
    if (flg & kGzipHcrc) {
        uint32_t crc = ~uzlib_crc32(begin, unsigned(h.p - begin), 0xffffffffu);
        unsigned stored = h.byte();
        stored |= h.byte() << 8;
        if (!h.ok) return TINF_DATA_ERROR;
        if (stored != (crc & 0xffff)) return TINF_CHKSUM_ERROR;
    }
    d->source = h.p;
    d->checksum_type = TINF_CHKSUM_CRC;
    d->checksum = 0xffffffffu;
    return TINF_OK;
}
