# Sorting benchmark (4000 items): sorted, reversed, many-equal and random
# data, plain, reversed and with a key; the same total work at each size.
def data(n, seed):
    x = seed
    out = []
    for i in range(n):
        x = (x * 1103515245 + 12345) % 2147483648
        out.append(x % 100000)
    return out

def run(n, seed):
    rnd = data(n, seed)
    inputs = [list(range(n)), list(range(n, 0, -1)), [v % 5 for v in rnd], rnd]
    total = 0
    for items in inputs:
        a = sorted(items)
        b = sorted(items, reverse=True)
        c = sorted(items, key=lambda v: -v)
        d = list(items)
        d.sort(key=str)
        total += a[0] + b[0] + c[0] + d[0]
    del inputs, a, b, c, d
    words = [str(v) for v in rnd]
    words.sort()
    pairs = [(v % 10, v) for v in rnd]
    pairs.sort()
    return total + len(words[0]) + pairs[0][1]

total = 0
for r in range(200):
    total += run(4000, r)
print(total)
