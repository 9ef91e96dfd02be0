"""struct and binascii against python3: pack, unpack, pack_into and
unpack_from over random formats of every code, byte order and repeat count;
hexlify, unhexlify, Base64 both ways and CRC-32 over random data.

Not generated from python3 (documented differences): codes l and L in the
native layout (8 bytes in a 64-bit python3, 4 here); floats that single
precision cannot hold (values here are exact in binary16 and binary32);
errors, which python3 raises as struct.error and binascii.Error where these
modules raise RuntimeError, ValueError or OverflowError as their cases say;
a zero repeat count in the native layout, which aligns nothing here (python3
aligns to the code); pack_into, which leaves the bytes of a native alignment
gap as they were; unhexlify, which skips whitespace between digit pairs."""

PRELUDE = '''
import struct, binascii

def into(fmt, size, offset, *vals):
    buf = bytearray(b'\\xaa' * size)
    struct.pack_into(fmt, buf, offset, *vals)
    return bytes(buf)

def catch(f, *args, **kw):
    try:
        f(*args, **kw)
    except Exception as e:
        return type(e).__name__
'''

RANGES = {"b": (-128, 127), "B": (0, 255), "h": (-32768, 32767), "H": (0, 65535),
          "i": (-2 ** 31, 2 ** 31 - 1), "I": (0, 2 ** 32 - 1), "l": (-2 ** 31, 2 ** 31 - 1),
          "L": (0, 2 ** 32 - 1), "q": (-2 ** 63, 2 ** 63 - 1), "Q": (0, 2 ** 64 - 1)}
FLOATS = ["0.5", "-2.25", "1.0", "0.0", "-0.0", "3.75", "1024.0", "float('inf')", "-65504.0"]


def value(rng, code):
    if code in "efd":
        return rng.choice(FLOATS)
    if code == "s":
        return repr(bytes(rng.randrange(256) for _ in range(rng.randrange(6))))
    lo, hi = RANGES[code]
    pick = rng.random()
    if pick < 0.2:
        return str(lo)
    if pick < 0.4:
        return str(hi)
    if pick < 0.5:
        return "True"
    return str(rng.randint(lo, hi))


def fmt_and_values(rng):
    prefix = rng.choice(["<", ">", "!", "@", ""])
    codes = "bBhHiIqQefdxs" + ("" if prefix in "@" else "lL")
    items, vals = [], []
    for _ in range(rng.randrange(1, 5)):
        code = rng.choice(codes)
        count = rng.choice(["", "", "1", "2", "3"] + (["0"] if prefix in ("<", ">", "!") else []))
        items.append(count + code)
        n = 1 if code == "s" else 0 if code == "x" else int(count or "1")
        vals += [value(rng, code) for _ in range(n)]
    return prefix + "".join(items), vals


def CASES(rng, count=300):
    cases = []
    for _ in range(count):
        fmt, vals = fmt_and_values(rng)
        args = ", ".join([repr(fmt)] + vals)
        cases.append("struct.calcsize(%r)" % fmt)
        cases.append("struct.pack(%s)" % args)
        cases.append("struct.unpack(%r, struct.pack(%s))" % (fmt, args))
        if fmt[:1] in "<>!":
            off = rng.randrange(4)
            cases.append("into(%r, struct.calcsize(%r) + 6, %d%s)" % (fmt, fmt, off, "".join(", " + v for v in vals)))
            cases.append("struct.unpack_from(%r, b'\\x00' * %d + struct.pack(%s), %d)" % (fmt, off, args, off))
    for _ in range(60):
        data = bytes(rng.randrange(256) for _ in range(rng.randrange(40)))
        cases.append("binascii.hexlify(%r)" % data)
        cases.append("binascii.unhexlify(%r)" % data.hex())
        cases.append("binascii.b2a_base64(%r)" % data)
        cases.append("binascii.b2a_base64(%r, newline=False)" % data)
        cases.append("binascii.a2b_base64(binascii.b2a_base64(%r))" % data)
        cases.append("binascii.crc32(%r)" % data)
        cases.append("binascii.crc32(%r, binascii.crc32(%r))" % (data[len(data) // 2:], data[:len(data) // 2]))
    cases += [
        "struct.calcsize('<bi')", "struct.calcsize('bi')", "struct.calcsize('@ib')", "struct.calcsize('3s2x')",
        "struct.pack('<q', -1)", "struct.pack('3s', b'ab')", "struct.pack('2s', b'abc')", "struct.pack('2x')",
        "struct.pack('<e', 1.9999)", "struct.pack('<e', 1e6)", "struct.unpack('<e', b'\\x00\\x7c')",
        ("struct.unpack('<e', b'\\x01\\x00')", "(5.960465e-08,)"),
        "struct.unpack_from('<H', b'\\x01\\x02\\x03', offset=-2)",
        ("into('bi', 10, 1, 1, 2)", r"b'\xaa\x01\xaa\xaa\xaa\x02\x00\x00\x00\xaa'"),
        ("struct.calcsize('h0i')", "2"),
        "binascii.hexlify(b'\\x01\\xff', '-')", ("binascii.unhexlify('01 ff')", r"b'\x01\xff'"),
        "binascii.a2b_base64(b'Y Q\\n==')", "binascii.a2b_base64(b'YQ==garbage')", "binascii.a2b_base64(b'')",
        "binascii.crc32(b'', 5)", "binascii.crc32(b'123456789')",
        ("catch(struct.calcsize, 'b i')", "'ValueError'"),
        ("catch(struct.pack, 'B', 256)", "'OverflowError'"),
        ("catch(struct.pack, 'B', -1)", "'OverflowError'"),
        ("catch(struct.pack, 'I', -1)", "'OverflowError'"),
        ("catch(struct.pack, 'i', 2**31)", "'OverflowError'"),
        # Element range edges, packed and unpacked, in both byte orders.
        "struct.pack('<bBhHiI', -128, 255, -32768, 65535, -2**30, 2**30 - 1)",
        "struct.pack('>bBhHiI', 127, 0, 32767, 0, 2**30 - 1, 0)",
        "struct.unpack('<bBhHiI', b'\\x80\\xff\\x00\\x80\\xff\\xff\\x00\\x00\\x00\\x80\\xff\\xff\\xff\\xff')",
        "struct.unpack('>bhi', b'\\xff\\xff\\xfe\\xff\\xff\\xff\\xfd')",
        ("catch(struct.pack, 'b', 128)", "'OverflowError'"),
        ("catch(struct.pack, 'b', -129)", "'OverflowError'"),
        ("catch(struct.pack, 'h', 32768)", "'OverflowError'"),
        ("catch(struct.pack, 'h', -32769)", "'OverflowError'"),
        ("catch(struct.pack, 'H', 65536)", "'OverflowError'"),
        ("catch(struct.pack, 'H', -1)", "'OverflowError'"),
        ("catch(struct.pack, 'bb', 1)", "'ValueError'"),
        ("catch(struct.pack, 'b', 1, 2)", "'ValueError'"),
        ("catch(struct.pack, 'b', 'x')", "'TypeError'"),
        ("catch(struct.pack, 5)", "'TypeError'"),
        ("catch(struct.unpack, '<I', b'\\x01\\x02')", "'RuntimeError'"),
        # Layouts whose size does not fit a machine word (packing would write past its buffer).
        ("catch(struct.pack, '536870912q', 1)", "'OverflowError'"),
        ("catch(struct.calcsize, '1073741823q')", "'OverflowError'"),
        ("catch(struct.unpack, '<600000000i600000000i', b'')", "'OverflowError'"),
        ("catch(struct.unpack_from, '<H', b'\\x01\\x02\\x03', -4)", "'RuntimeError'"),
        ("catch(struct.pack_into, '<I', bytearray(3), 0, 1)", "'RuntimeError'"),
        ("catch(binascii.a2b_base64, b'YQ')", "'ValueError'"),
        ("catch(binascii.a2b_base64, b'YWJjZ')", "'ValueError'"),
        ("catch(binascii.unhexlify, '0')", "'ValueError'"),
        "catch(binascii.b2a_base64, 'abc')", "catch(binascii.crc32, 'abc')",
    ]
    return cases
