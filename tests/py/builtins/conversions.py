# Text and number conversions: bin/oct/hex, chr/ord, repr, abs, divmod, hash, id.
for n in (0, 5, -5, 255, 1 << 40):
    print(bin(n), oct(n), hex(n))

print(repr(chr(65)), repr(chr(0xE9)), len(chr(0x1F600)))
print(ord("A"), ord("é"), ord(b"\xff"), ord(chr(0x10FFFF)))
for bad in (0x110000, -1):
    try:
        chr(bad)
    except ValueError:
        print("ValueError", bad)
for bad in (b"ab", "", "xy"):
    try:
        ord(bad)
    except TypeError:
        print("TypeError", repr(bad))

print(repr("it's"), repr(b"b"), repr([1, "a"]), repr(None))
print(abs(-3), abs(2.5), abs(-(1 << 40)))
print(divmod(7, 2), divmod(-7, 2), divmod(7, -2))
print(hash(5) == hash(5), hash("abc") == hash("ab" + "c"))
print(id(None) == id(None), id([]) != 0)
print(callable(len), callable(1), callable(lambda: 0))
try:
    hex(1.5)
except TypeError:
    print("TypeError hex")
