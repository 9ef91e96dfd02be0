# Integer arithmetic beyond 64 bits: sums, products, floor division and
# modulo with Python's signs, powers, shifts and two's-complement bitwise ops.
print(2 ** 100, -(2 ** 100), 3 ** 200)
f = 1
for i in range(1, 51):
    f *= i
print(f)
print(f // (f // 3), f % 1000007, f // -(10 ** 20), f % -(10 ** 20))
print(divmod(2 ** 40, 7), divmod(-(2 ** 40), 7), divmod(2 ** 40, -7))
big = [2 ** 70, -(2 ** 70), 3 ** 45, -(3 ** 45), 2 ** 64 - 1, 12345]
for a in big:
    for b in big:
        print(a + b, a - b, a * b, a // b, a % b, divmod(a, b))
for a in big:
    print(a & 0xff, a | 1, a ^ -1, a & -(2 ** 40), a | -(2 ** 90), a ^ (2 ** 100 - 1), ~a)
    print(a >> 1, a >> 17, a >> 64, a >> 200, a << 1, a << 100)
print(-1 >> 100, -5 >> 1, 1 << 31, (1 << 31) >> 31, -(2 ** 80) >> 79)
print((2 ** 80) ** 3, (-7) ** 21, 10 ** 30 - 10 ** 30, 0 ** 0, (2 ** 40) ** 0)
print(2 ** 64 > 2 ** 63, -(2 ** 64) < 5, 2 ** 64 == 2 ** 64, 2 ** 30 == 1 << 30, 2 ** 65 != 2 ** 65)
print(abs(-(2 ** 70)), -(-(2 ** 70)), +(2 ** 70), bool(2 ** 70), -(-1073741824))
x = 2 ** 90
x += 1
x *= 3
x //= 7
x %= 10 ** 20
x <<= 5
x >>= 3
x |= 2 ** 70
x ^= 5
x &= 2 ** 72 - 1
print(x)
a = 1
b = 0
for i in range(300):
    a, b = a + b, a
print(a, b, a % b, a // b)
