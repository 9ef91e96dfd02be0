"""zlib.decompress and hashlib against python3: streams that python3's zlib
makes at every level, strategy and wrapper (zlib, gzip, raw), corrupted
trailers and headers; SHA-1 and SHA-256 digests over many lengths fed in
one piece or in chunks.

zlib errors are ValueError with the status here (python3: zlib.error), so
those cases carry their expected line."""
import zlib

PRELUDE = '''
import zlib, hashlib

def unz(hexdata, wbits):
    return bytes(zlib.decompress(bytes.fromhex(hexdata), wbits))

def status(hexdata, wbits=0):
    try:
        zlib.decompress(bytes.fromhex(hexdata), wbits)
    except ValueError as e:
        return e.args[0]

def chunked(name, data, step):
    h = hashlib.new(name)
    for i in range(0, len(data), step):
        h.update(data[i:i + step])
    first = h.digest()
    return first == h.digest(), first
'''

WRAPPERS = {15: 15, 31: 31, -15: -15}  # zlib, gzip, raw DEFLATE


def payload(rng):
    # Sizes keep each batch of programs within the board's memory: random
    # bytes do not compress, so they stay small.
    kind = rng.randrange(4)
    n = rng.choice([0, 1, 15, 16, 17, 255, 256, 257, 1000, 4000, 20000])
    if kind == 0:
        return bytes(n)
    if kind == 1:
        return bytes(rng.randrange(256) for _ in range(min(n, 600)))
    if kind == 2:
        words = [b"sensor", b"value", b"42", b"\n", b"temperature", b" "]
        return b"".join(rng.choice(words) for _ in range(n // 4 + 1))[:n]
    return bytes((i * 7) % 251 for i in range(n))


def compress(data, level, strategy, wbits):
    c = zlib.compressobj(level, zlib.DEFLATED, wbits, 8, strategy)
    return c.compress(data) + c.flush()


def CASES(rng, count=90):
    cases = []
    strategies = [zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE, zlib.Z_FIXED]
    for i in range(count):
        data = payload(rng)
        level = i % 10
        wbits = list(WRAPPERS)[i % 3]
        blob = compress(data, level, rng.choice(strategies), wbits)
        cases.append("unz(%r, %d)" % (blob.hex(), 0 if wbits == 15 and i % 2 else wbits))
    # The zlib and gzip trailers are checked; a bad header byte is a data error.
    data = b"hello, board" * 20
    z = bytearray(compress(data, 6, zlib.Z_DEFAULT_STRATEGY, 15))
    z[-1] ^= 1
    cases.append(("status(%r)" % z.hex(), "-4"))
    g = bytearray(compress(data, 6, zlib.Z_DEFAULT_STRATEGY, 31))
    g[-5] ^= 0x80
    cases.append(("status(%r, 31)" % g.hex(), "-4"))
    bad_header = bytearray(compress(data, 6, zlib.Z_DEFAULT_STRATEGY, 15))
    bad_header[0] = 0x79
    cases.append(("status(%r)" % bad_header.hex(), "-3"))
    cases.append(("status(%r, 0)" % z[:len(z) // 2].hex(), "-3"))
    cases.append(("status('')", "-3"))
    for name in ("sha1", "sha256"):
        for n in (0, 1, 3, 55, 56, 63, 64, 65, 127, 128, 1000, 5000):
            data = bytes((j * 31 + n) % 256 for j in range(n))
            cases.append("hashlib.new(%r, %r).digest()" % (name, data))
            cases.append("chunked(%r, %r, %d)" % (name, data, rng.choice([1, 7, 64, 100])))
        cases.append("hashlib.new(%r).digest_size" % name)
    cases.append(("hashlib.new('md5')", "!ValueError"))
    cases.append("hashlib.new(5)")
    cases.append("hashlib.new('sha1').update(5)")
    cases.append(("type(zlib.decompress(%r)).__name__" % compress(bytes(1000), 9, 0, 15), "'bytearray'"))
    cases.append("zlib.decompress(5)")
    return cases
