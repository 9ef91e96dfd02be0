# int() of long digit strings in several bases, with and without '_'
# separators and signs, checked against the values python3 gives.
x = 12345
digs = "0123456789abcdefghijklmnopqrstuvwxyz"
for base in (2, 3, 7, 8, 10, 16, 36):
    for n in (1, 3, 4, 5, 9, 40, 200, 1000):
        for neg in (False, True):
            x = (x * 6364136223846793005 + 1442695040888963407) % (1 << 64)
            v = (x ** (n // 8 + 1) >> 3) % (1 << (n * 5))
            m, out = v, ""
            while m:
                out = digs[m % base] + out
                m //= base
            out = out or "0"
            if len(out) > 6:
                out = out[:3] + "_" + out[3:]
            t = ("-" if neg else "") + out
            r = int(t, base)
            print(base, n, r % 1000000007, r == (-v if neg else v))
print(int("0000"), int("1_0000_0000"), int("99999"), int("-100000000000000000000"))
print(int("  +123456789012345678901234567890  "), int("0x_dead_beef_cafe_f00d", 16))
