# Integer arithmetic across the small-integer limit and big integers that fit in 64 bits.
big = 1 << 40
small_max = 1073741823

# Floor division and modulo take the divisor's sign, in both representations.
for a, b in ((-7, 2), (7, -2), (7, 2), (-7, -2), (-big, 7), (big, -7), (-big - 3, big)):
    print(a // b, a % b, (a // b) * b + a % b == a)
print(divmod(-7, 2), divmod(7, -2))

# Crossing the small-integer limit and coming back.
n = small_max + 1
print(n, n == 1 << 30, n - 1, type(n - 1) is int, -(-small_max - 1))
print(small_max * small_max, (small_max * small_max) // small_max == small_max)
print(46341 * 46341, 65536 * 65536, -65536 * 65536)

# Powers and shifts.
print(2 ** 10, 2 ** 62, 0 ** 0, 2 ** -1, (-3) ** 3)
print(1 << 31, 1 << 62, -1 >> 100, -5 >> 1, big >> 39, -big >> 3, (1 << 62) >> 61)

# Bitwise operations use two's complement semantics.
print(-1 & 255, -big | 1, ~0, ~(-big), ~big, big ^ (big + 5), (big - 1) & 0xFF00)

# Comparisons between small and big values.
print(big > small_max, -big < -small_max, big == 2 ** 40, big != big + 1, max(big, 3), min(-big, 0))
print(sorted([big, -1, 3, -big, 0]))

# Conversions to and from text.
print(int("123456789012"), int("-0x1_0", 0), int("  -42  "), int("z", 36), int("0b1", 16), int("00", 0))
print(hex(big), oct(255), bin(10), hex(-big), str(-big), repr(10 ** 18))
print(int(-2.5), int(7.9), int(True), abs(-big), abs(-5))

# Integers and floats mix.
print(7 / 2, 1 / 4, 3 + 0.5, 10 // 4.0, big / big, True + True)

# Errors.
for expr in (lambda: 1 // 0, lambda: 1 % 0, lambda: big // 0, lambda: 5 / 0, lambda: 1 << -1,
             lambda: int("12x"), lambda: int("5", 37), lambda: int("01", 0), lambda: int(float("nan")),
             lambda: int(float("inf")), lambda: int([]), lambda: 1 + "a"):
    try:
        expr()
        print("no error")
    except Exception as e:
        print(type(e).__name__)
