# Big-integer benchmark: multiplication, division, powers and conversion to
# text of numbers with hundreds to thousands of digits.
def run(rounds):
    total = 0
    for r in range(rounds):
        a = 3 ** (3000 + r % 50)
        b = 7 ** (1500 + r % 50) + 12345
        p = a * b
        q, m = divmod(p, b + 1)
        s = str(p)
        t = int(s[: len(s) // 2])
        f = 1
        for i in range(2, 160):
            f *= i
        total += len(s) + (q % 1000003) + m % 97 + t % 89 + len(str(f)) + (a * a * a) % b % 101
    return total
print(run(3600))
