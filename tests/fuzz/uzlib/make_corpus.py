#!/usr/bin/env python3
"""Writes the seed corpus of the inflater fuzz target (committed in corpus/):
small inputs compressed by zlib in each wrapper, with the levels and
strategies taken in turn, plus truncated and bit-flipped copies. Each file is
led by the selector byte the target reads (wrapper in bits 0-1, growth step
in bits 2-3).   make_corpus.py [OUT_DIR]   (default: corpus beside this file)"""
import os
import sys
import zlib

WRAPPERS = {15: 0, 31: 1, -15: 2}
INPUTS = [b"", b"a", b"hello hello hello hello", bytes(range(256)), b"x" * 700,
          b"The quick brown fox jumps over the lazy dog. " * 6]
SETTINGS = [(level, strategy) for level in (0, 1, 6, 9)
            for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_HUFFMAN_ONLY, zlib.Z_FIXED)]


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    n = 0

    def write(selector, blob):
        nonlocal n
        with open(os.path.join(out_dir, "seed%03d" % n), "wb") as f:
            f.write(bytes([selector]) + blob)
        n += 1

    for data in INPUTS:
        for wbits, sel in WRAPPERS.items():
            level, strategy = SETTINGS[n % len(SETTINGS)]
            c = zlib.compressobj(level, zlib.DEFLATED, wbits, 9, strategy)
            blob = c.compress(data) + c.flush()
            step = (n % 4) << 2
            write(sel | step, blob)
            if len(blob) > 8:
                write(sel | step, blob[: len(blob) // 2])  # truncated
                flipped = bytearray(blob)
                flipped[len(blob) // 3] ^= 0x10
                write(sel | step, bytes(flipped))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus"))
