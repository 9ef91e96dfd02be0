# An OrderedDict under long runs of deletions, re-insertions and moves to
# either end (removed entries are left as holes and squeezed out later):
# order, lookups, popitem, copy, equality and iteration after each phase
# match python3's (the .exp was made by it).
from collections import OrderedDict


def digest(d):
    h = 0
    for k, v in d.items():
        for c in repr(k):
            h = (h * 31 + ord(c)) % 1000000007
        h = (h * 31 + v) % 1000000007
    return len(d), h


x = 12345


def rnd(n):
    global x
    x = (x * 1103515245 + 12345) % 2147483648
    return (x >> 8) % n


for size in (6, 9, 50, 700):
    d = OrderedDict()
    for i in range(size):
        d["s" + str(i) if i % 2 else i] = i
    for phase in range(6):
        for step in range(size * 2):
            i = rnd(size)
            k = "s" + str(i) if i % 2 else i
            op = rnd(7)
            if op < 3:
                if k in d:
                    del d[k]
            elif op < 5:
                d[k] = step
            elif op == 5:
                if k in d:
                    d.move_to_end(k)
            else:
                if k in d:
                    d.move_to_end(k, last=False)
        first = next(iter(d)) if d else None
        last = list(d)[-1] if d else None
        print(size, phase, digest(d), first, last, d.copy() == d, OrderedDict(reversed(list(d.items()))) == d)
    while len(d) > size // 3:
        d.popitem()
    print(size, "popped", digest(d), list(d)[:5])
    d.clear()
    d[1] = 1
    print(size, "cleared", list(d.items()))
