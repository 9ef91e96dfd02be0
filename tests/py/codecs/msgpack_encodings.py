# MessagePack: the encodings the packer picks, decoding of every kind, hooks and errors.
import msgpack, io
def p(x, **kw):
    b = io.BytesIO(); msgpack.pack(x, b, **kw); return b.getvalue().hex()
for v in (0, 127, -1, -31, -32, 128, -129, 32768, 2**30-1, "abc", "a"*32, b"ab", [1,2], (1,), {"a":1}, None, False, True, 1.5, msgpack.ExtType(5, b"xy"), msgpack.ExtType(5, b"abc")):
    print(repr(v)[:20], p(v))
print(len(p(bytearray(300))))
def u(h, **kw):
    return msgpack.unpack(io.BytesIO(bytes.fromhex(h)), **kw)
print(u("cb3ff8000000000000"), u("920102"), u("920102", use_list=False))
e = u("d4ff41"); print(e.code, e.data)
print(u("d4ff41", ext_hook=lambda c, d: (c, d)))
for h in ("c1", "", "a361", "a1ff"):
    try: u(h)
    except Exception as ex: print(h, type(ex).__name__)
for f in (lambda: p(2**30), lambda: p({1,2}), lambda: p({1,2}, default=lambda s: {3}), lambda: msgpack.ExtType(128, b"")):
    try: f()
    except Exception as ex: print(type(ex).__name__)
print(p({1,2}, default=list))
x = msgpack.ExtType(1, b"")
try: x.code = 200
except AttributeError: print("AttributeError")
def mk():
    y = 1
    def cl(o): return y
    return cl
try: p({1}, default=mk())
except ValueError: print("closure ValueError")
