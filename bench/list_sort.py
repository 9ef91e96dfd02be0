# List benchmark: build lists with append and comprehensions, sort them.
def build(n):
    seed = 12345
    out = []
    for _ in range(n):
        seed = (seed * 1103 + 12345) % 65521
        out.append(seed)
    return out
total = 0
for rnd in range(400):
    data = build(10000)
    data.sort()
    squares = sorted([v % 1000 for v in data], reverse=True)
    total += data[0] + data[-1] + squares[0] + len(squares)
print(total)
