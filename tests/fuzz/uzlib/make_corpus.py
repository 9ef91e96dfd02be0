#!/usr/bin/env python3
"""Writes a seed corpus for the inflater fuzz target: small inputs compressed
by zlib at several levels and strategies, in each wrapper, each file led by
the selector byte the target reads (wrapper in bits 0-1, growth step in bits 2-3)."""
import os
import sys
import zlib

WRAPPERS = {15: 0, 31: 1, -15: 2}
INPUTS = [b"", b"a", b"hello hello hello hello", bytes(range(256)) * 3, b"x" * 3000,
          b"The quick brown fox jumps over the lazy dog. " * 20]


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    n = 0
    for data in INPUTS:
        for wbits, sel in WRAPPERS.items():
            for level in (0, 1, 6, 9):
                for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_HUFFMAN_ONLY, zlib.Z_FIXED):
                    c = zlib.compressobj(level, zlib.DEFLATED, wbits, 9, strategy)
                    blob = c.compress(data) + c.flush()
                    with open(os.path.join(out_dir, "seed%04d" % n), "wb") as f:
                        f.write(bytes([sel | ((n % 4) << 2)]) + blob)
                    n += 1


if __name__ == "__main__":
    main(sys.argv[1])
