# OrderedDict past the small linear size: insert, look up, delete, re-insert,
# move_to_end, popitem, copy and equality keep python3's results; the output
# is compared with python3's (the .exp was made by it).
from collections import OrderedDict


def key(i):
    # A mix of key kinds: small ints, strings, tuples, floats equal to ints.
    k = i % 4
    if k == 0:
        return i
    if k == 1:
        return "k" + str(i)
    if k == 2:
        return (i, "t")
    return i * 1.5


def digest(d):
    # Order-sensitive summary of the entries.
    h = 0
    for k, v in d.items():
        for c in repr(k):
            h = (h * 31 + ord(c)) % 1000000007
        h = (h * 31 + v) % 1000000007
    return len(d), h


for n in (3, 7, 8, 9, 13, 40, 300):
    d = OrderedDict()
    for i in range(n):
        d[key(i)] = i
    # Overwriting keeps the position.
    for i in range(0, n, 5):
        d[key(i)] = i + 1000
    found = sum(1 for i in range(n) if key(i) in d)
    missing = sum(1 for i in range(n, 2 * n) if key(i) in d)
    # Equal keys of other types find the entry (1.0 == 1, 3.0 == 2 * 1.5).
    alias = (2.0 in d, d.get(0.0), d.get(6.0))
    for i in range(1, n, 3):
        del d[key(i)]
    try:
        del d[key(1)]
    except KeyError:
        gone = True
    # Re-inserted keys go to the end.
    for i in range(1, n, 6):
        d[key(i)] = -i
    if n > 4:
        d.move_to_end(key(0))
        d.move_to_end(key(3), last=False)
    last = d.popitem() if d else None
    print(n, found, missing, alias, gone, digest(d), last, list(d)[:6])
    c = d.copy()
    c[key(5 * n)] = 5
    print(c == d, len(c), c.pop(key(5 * n)), c == d, c == dict(d), list(c) == list(d))

# Many deletions and re-insertions reuse the index without losing entries.
d = OrderedDict((i, i) for i in range(64))
for r in range(20):
    for i in range(r, 64, 3):
        d.pop(i, None)
    for i in range(r, 64, 2):
        d[i] = r
print(digest(d), list(d)[:8], list(d)[-8:])

# String keys, as class and keyword maps hold them.
d = OrderedDict()
for i in range(500):
    d["name" + str(i * 7 % 500)] = i
print(digest(d), d["name7"], d.get("name9999"), "name35" in d)
d.clear()
d["a"] = 1
print(list(d.items()), len(d), d.get(0.0), 0 in d)

# Unhashable keys raise as python3.
big = OrderedDict((i, i) for i in range(20))
for bad in ([1], {}):
    try:
        big[bad] = 1
    except TypeError:
        print("TypeError")
