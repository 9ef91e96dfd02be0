# Shifts and the small-integer fast paths give exact results across the
# boundaries of the small (31-bit) and machine-word representations.
print(-1 << 31, (-1 << 31, -1))
for k in (29, 30, 31, 32, 33, 62, 63, 64, 65):
    for v in (1, -1, 3, -3):
        print(k, v << k, (v << k) >> k == v, -(v << k), (v << k) - 1, (v << k) + 1)
for a in (2 ** 30 - 1, -2 ** 30, 2 ** 31 - 1, -2 ** 31, 2 ** 32, -2 ** 63, 2 ** 64 - 1):
    print(a, a + 1, a - 1, a * 2, a * -2, a // 3, a % 7, -a, ~a, abs(a), a >> 1, a >> 31)
print(46341 * 46341, -46341 * 46341, 65536 * 65536, (-2) ** 31, 2 ** 31, (-2) ** 63, 3 ** 40)
x = 1
x <<= 31
print(x, type(x).__name__)
