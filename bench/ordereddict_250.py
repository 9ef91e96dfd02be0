# OrderedDict benchmark (250 keys, 500 entries): built from int and string keys, every key
# looked up, a third deleted and re-inserted at the end, the rest probed; the
# same total work at each size, so the ratio stays flat when the cost per key
# does not grow with the size.
from collections import OrderedDict


def run(n):
    d = OrderedDict()
    for i in range(n):
        d[i * 7] = i
        d["s" + str(i)] = i
    hits = 0
    for i in range(n):
        hits += d[i * 7] & 1
        if ("s" + str(i)) in d:
            hits += 1
    for i in range(0, n, 3):
        del d[i * 7]
    for i in range(0, n, 3):
        d[i * 7] = -i
    d.move_to_end(0, last=False)
    for i in range(n, 2 * n):
        if i * 7 in d:
            hits += 1
    return hits + len(d)


total = 0
for r in range(8000):
    total += run(250)
print(total)
