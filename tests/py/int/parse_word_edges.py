# oracle: python3
# int() of texts whose values lie around the machine-word edges of the parse
# (2^26, the small-int range, 2^32, 2^63, 2^64) in several bases, with signs,
# underscores and spaces: each result must equal the value built by arithmetic
# and behave as that value.
def digits(v, base):
    out = ""
    while True:
        v, d = divmod(v, base)
        out = "0123456789abcdefghijklmnopqrstuvwxyz"[d] + out
        if v == 0:
            return out

edges = [2**26, 2**30, 2**31, 2**32, 2**52, 2**62, 2**63, 2**64, 2**65]
for base in (2, 8, 10, 16, 36):
    for e in edges:
        for v in (e - 2, e - 1, e, e + 1):
            for sign in (1, -1):
                text = ("-" if sign < 0 else "") + digits(v, base)
                r = int(text, base)
                w = sign * v
                print(base, text, r == w, type(r) is int, hash(r) == hash(w), r + 1 == w + 1, r * 3 - w * 3, r // 7 == w // 7)

# Prefixes, underscores, spaces and leading zeros on the way across 2^63.
for text in ["0x7fff_ffff_ffff_ffff", "0x8000_0000_0000_0000", "-0x8000000000000000", "-0x8000000000000001",
             " 9223372036854775807 ", "+9_223_372_036_854_775_808", "0o1777777777777777777777", "0b1" + "0" * 63,
             "000000000000000000009223372036854775807", "18446744073709551615", "18446744073709551616"]:
    r = int(text, 0) if text.strip()[:3].lstrip("+-")[:2] in ("0x", "0o", "0b") else int(text)
    print(repr(text), r, str(r), -r)

# Literals take the same path.
print(9223372036854775807 + 1, -9223372036854775808 - 1, 4294967296 * 4294967296, 67108864 - 1, 1073741824 - 1)
