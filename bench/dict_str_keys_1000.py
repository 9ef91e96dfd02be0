# String-key benchmark (1000 keys): a dict and a set of words made at run time,
# filled, then probed with hits and misses; the same total work at each size.
def words(n, seed):
    out = []
    x = seed
    for i in range(n):
        x = (x * 1103515245 + 12345) % 2147483648
        out.append("w" + str(x % 1000003) + "_" + str(i))
    return out

def run(n):
    keys = words(n, 7)
    d = {}
    for i, k in enumerate(keys):
        d[k] = i
    s = set(keys)
    hits = 0
    for k in keys:
        hits += d[k] & 1
    for i in range(n):
        k = "x" + str(i)
        if k in d:
            hits += 1
        if k in s:
            hits += 1
    for k in keys:
        if k in s:
            hits += 1
    for k in keys[::2]:
        del d[k]
    return hits + len(d)

total = 0
for r in range(1600):
    total += run(1000)
print(total)
