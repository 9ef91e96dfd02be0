// DEFLATE inflater (RFC 1951) with zlib (RFC 1950) and gzip (RFC 1952)
// framing, plus the Adler-32 and CRC-32 checksums.
//
// The whole compressed input is in memory ([source, source_limit)). Output
// goes to a caller-owned buffer and back-references are read from that
// buffer, so it must hold all output from dest_start on. Inflation stops
// whenever the buffer is full and resumes at the exact byte: the caller may
// then grow or move the buffer, set dest_start/dest/dest_limit keeping the
// write offset (dest - dest_start), and call again. The state keeps no
// pointers into the output or into itself.
//
// Use:
//   uzlib_uncomp d;  uzlib_uncompress_init(&d, nullptr, 0);
//   d.source = ...; d.source_limit = ...;
//   d.dest_start = d.dest = out; d.dest_limit = out + room;
//   uzlib_zlib_parse_header(&d) or uzlib_gzip_parse_header(&d) (or neither
//   for raw DEFLATE), then uzlib_uncompress_chksum(&d) until it is not TINF_OK.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Results.
#define TINF_OK 0 // output buffer full; grow it and call again
#define TINF_DONE 1 // final block ended and the trailer matched
#define TINF_DATA_ERROR (-3) // malformed header or data, or the input ended early
#define TINF_CHKSUM_ERROR (-4)

// Values of checksum_type.
#define TINF_CHKSUM_NONE 0
#define TINF_CHKSUM_ADLER 1
#define TINF_CHKSUM_CRC 2

// Canonical Huffman code: a direct lookup for codes of up to FastBits bits
// (entry = symbol << 4 | length, 0 for longer or unused codes) and the
// counts and length-sorted symbols for the rest.
struct uzlib_lit_tree {
    uint16_t fast[1 << 9];
    uint16_t counts[16];
    uint16_t symbols[288];
};
struct uzlib_dist_tree {
    uint16_t fast[1 << 8];
    uint16_t counts[16];
    uint16_t symbols[32];
};

struct uzlib_uncomp {
    // Set by the caller.
    const unsigned char *source; // next input byte
    const unsigned char *source_limit; // end of input
    unsigned char *dest_start; // start of the whole output
    unsigned char *dest; // next output byte
    unsigned char *dest_limit; // end of room for output
    int checksum_type; // set by the header parsers
    uint32_t checksum; // running checksum of the output

    // Inflater state.
    uint32_t tag; // bit buffer, next bit lowest
    uint32_t bitcount; // bits held in tag
    uint32_t checked; // output offset the checksum has covered
    uint32_t remaining; // bytes left in a stored block or in a pending copy
    uint32_t distance; // distance of the pending copy
    int32_t status; // sticky result once done or failed, else TINF_OK
    uint8_t phase; // where inflation resumes (see uzlib_inflate.cpp)
    uint8_t final_block; // the current block is the last
    uint8_t fixed; // the current block uses the fixed codes
    uint8_t literal; // a decoded literal waiting for room
    uint8_t has_literal;
    uzlib_lit_tree lt;
    uzlib_dist_tree dt;
};
static_assert(std::is_trivially_copyable_v<uzlib_uncomp> && std::is_standard_layout_v<uzlib_uncomp>,
    "the state is plain data the caller may allocate and zero");

// Prepares a zeroed or used state. Back-references always come from the
// output buffer: a dictionary is not supported, so dict must be null.
void uzlib_uncompress_init(uzlib_uncomp *d, void *dict, unsigned int dict_len);
// Parses a zlib header; returns the window size as log2 (8..15), or
// TINF_DATA_ERROR for a bad or truncated header, or one that asks for a
// preset dictionary (not supported). Selects the Adler-32 trailer.
int uzlib_zlib_parse_header(uzlib_uncomp *d);
// Parses a gzip member header (all optional fields); TINF_OK, TINF_DATA_ERROR,
// or TINF_CHKSUM_ERROR when the header CRC (FHCRC) does not match. Selects
// the CRC-32 trailer (its length field is read but not compared).
int uzlib_gzip_parse_header(uzlib_uncomp *d);
// Inflates until the output is full (TINF_OK), the stream and its trailer
// end (TINF_DONE), or an error. Truncated input gives TINF_DATA_ERROR; no
// byte at or past source_limit is read.
int uzlib_uncompress_chksum(uzlib_uncomp *d);
// The same without checking the trailer (TINF_DONE at the end of the final block).
int uzlib_uncompress(uzlib_uncomp *d);

// Checksum steps: continue a running value over more data. uzlib_adler32
// starts from 1; uzlib_crc32 updates the CRC register (no complementing:
// start from 0xFFFFFFFF and complement the result for the standard CRC-32).
uint32_t uzlib_adler32(const void *data, unsigned int length, uint32_t prev_sum);
uint32_t uzlib_crc32(const void *data, unsigned int length, uint32_t crc);
