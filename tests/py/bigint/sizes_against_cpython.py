# Big-integer arithmetic and conversion to text from one digit to thousands,
# in every base the formatting offers; expected output comes from python3.
x = 1
for k in range(44):
    x = x * 1103515245 + 12345 if k % 2 else x * 7 ** (k * 3) + 1
    for v in (x, -x):
        s = str(v)
        print(len(s), s[:12], s[-12:], int(s) == v, hex(v)[-8:], oct(v)[-8:], bin(v)[-8:],
              "{:,}".format(v)[-10:], "{:_x}".format(v)[-10:])
    y = x // 3 ** (k + 1) + k + 1
    q, r = divmod(x, y)
    print(q * y + r == x, 0 <= r < y, str(q)[-8:], str(x * y)[-8:], str(x - y * y)[:8])
for v in (0, 1, -1, 9, 10, 9999, 10000, 10 ** 20, -10 ** 20 + 1, 2 ** 100 - 1):
    print(str(v), "{:,}".format(v))
