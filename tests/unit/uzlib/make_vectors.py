#!/usr/bin/env python3
"""Writes the inflater's test vectors: inputs compressed by python3's zlib at
every level and strategy in the zlib, gzip and raw wrappers, plus streams with
flushes and a gzip member that uses every optional header field.

Output (little-endian):
  b"UZV1", u32 input count, then per input: u32 length, bytes, u8 name length, name;
  u32 stream count, then per stream: u8 input index, u8 level, u8 strategy,
  i8 wbits, u32 length, bytes.
Strategies 0-4 are zlib's; 100 = sync flushes, 101 = full flushes,
200 = gzip header with FEXTRA, FNAME, FCOMMENT and FHCRC.
"""
import random
import struct
import sys
import zlib

SYNC_FLUSHES, FULL_FLUSHES, GZIP_ALL_FIELDS = 100, 101, 200


def text(rng, n):
    words = ("orrery planet moon orbit gear brass dial year day sun star "
             "the of and to in is a wheel axle tooth").split()
    out = []
    size = 0
    while size < n:
        w = rng.choice(words)
        out.append(w)
        size += len(w) + 1
    return " ".join(out).encode()[:n]


def inputs():
    rng = random.Random(1)
    big = bytearray()
    while len(big) < 150000:  # text, runs and noise, with matches up to 32 KiB back
        kind = rng.randrange(3)
        if kind == 0:
            big += text(rng, rng.randrange(100, 3000))
        elif kind == 1 and len(big) > 40000:
            back = rng.randrange(1, 32768)
            start = len(big) - back
            big += big[start:start + rng.randrange(3, 400)]
        else:
            big += bytes(rng.randrange(256) for _ in range(rng.randrange(1, 300)))
    return [
        ("empty", b""),
        ("one byte", b"A"),
        ("text", text(rng, 6000)),
        ("random", bytes(rng.randrange(256) for _ in range(5000))),
        ("repetitive", b"abc" * 4000 + b"\0" * 5000),
        ("large", bytes(big)),
    ]


def compress(data, level, strategy, wbits, flush_mode=None):
    c = zlib.compressobj(level, zlib.DEFLATED, wbits, 9, strategy)
    if flush_mode is None:
        return c.compress(data) + c.flush()
    out = bytearray()
    for i in range(0, len(data), 1000):
        out += c.compress(data[i:i + 1000]) + c.flush(flush_mode)
    return bytes(out + c.flush())


def gzip_all_fields(data):
    header = bytearray(b"\x1f\x8b\x08\x1e") + struct.pack("<I", 12345) + b"\x00\x03"
    extra = b"AB\x02\x00xy"
    header += struct.pack("<H", len(extra)) + extra
    header += b"name.txt\x00" + b"a comment\x00"
    header += struct.pack("<H", zlib.crc32(header) & 0xFFFF)
    body = compress(data, 6, zlib.Z_DEFAULT_STRATEGY, -15)
    return bytes(header) + body + struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)


def main(path):
    ins = inputs()
    streams = []
    for index, (_, data) in enumerate(ins):
        for wbits in (15, 31, -15):
            for level in range(10):
                for strategy in range(5):
                    streams.append((index, level, strategy, wbits, compress(data, level, strategy, wbits)))
            streams.append((index, 6, SYNC_FLUSHES, wbits, compress(data, 6, 0, wbits, zlib.Z_SYNC_FLUSH)))
            streams.append((index, 1, FULL_FLUSHES, wbits, compress(data, 1, 0, wbits, zlib.Z_FULL_FLUSH)))
        streams.append((index, 6, GZIP_ALL_FIELDS, 31, gzip_all_fields(data)))
    out = bytearray(b"UZV1") + struct.pack("<I", len(ins))
    for name, data in ins:
        out += struct.pack("<I", len(data)) + data + struct.pack("<B", len(name)) + name.encode()
    out += struct.pack("<I", len(streams))
    for index, level, strategy, wbits, blob in streams:
        out += struct.pack("<BBBbI", index, level, strategy, wbits, len(blob)) + blob
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1])
