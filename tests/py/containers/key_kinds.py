# oracle: python3
# Hash tables settle many key comparisons by the kind of key (small int,
# interned or plain str, plain tuple): keys of one kind that are equal to a
# key of another kind must still be found, and keys that only look alike
# must not. Each pair is tried in dicts, sets, frozensets and OrderedDicts,
# small and large (among filler keys of every kind), by every access path.
from collections import OrderedDict, namedtuple

P = namedtuple("P", "x y")


class S(str):
    pass


class Like:
    # Equal to (and hashing as) another value.
    def __init__(self, v):
        self.v = v

    def __eq__(self, other):
        return self.v == other

    def __hash__(self):
        return hash(self.v)

    def __repr__(self):
        return "Like(%r)" % (self.v,)


def runtime(s):
    return "".join(list(s))  # a str made at run time, not interned


big = 2**40
pairs = [
    # (stored key, looked-up key)
    (1, True),
    (True, 1),
    (1, 1.0),
    (2.0, 2),
    (0, -0.0),
    (0, False),
    (big, 2**40),
    (2**30 - 1, 2**30 - 1),
    (-(2**30), -(2**30)),
    (2**30, 2**30),
    ("abc", runtime("abc")),
    (runtime("abc"), "abc"),
    (runtime("key_x"), runtime("key_x")),
    ("ab", S("ab")),
    (S("ab"), "ab"),
    ("", runtime("")),
    ((1, 2), (1, 2)),
    ((1, 2), (True, 2)),
    ((1, 2), (1, 2.0)),
    ((1.0, 2.0), (1, 2)),
    ((1, True), (1, 1)),
    ((1, 2), P(1, 2)),
    (P(1, 2), (1, 2)),
    ((), ()),
    ((big, 1), (2**40, 1)),
    ((1, "a"), (1, runtime("a"))),
    ((runtime("xy"), 3), ("xy", 3)),
    (((1, 2), 3), ((1, 2), 3)),
    (((1, 2), 3), ((True, 2.0), 3)),
    ((1, (2, (3, 4))), (1, (2, (3, 4)))),
    (7, Like(7)),
    (Like(7), 7),
    ("q", Like("q")),
    ((3, 4), Like((3, 4))),
    (Like((3, 4)), (3, 4)),
    # equal-looking but different
    (1, "1"),
    ("1", 1),
    ((1, 2), (2, 1)),
    ((1, 2), (1, 2, 3)),
    ((1, 2, 3), (1, 2)),
    ((1,), 1),
    (1, (1,)),
    (("a",), "a"),
    ("a", ("a",)),
    ((), ""),
    ("", ()),
    (0, ""),
    ((0, 0), (0, -1)),
    ((2**30 - 1, 0), (-(2**30), 0)),
    ((1, "a"), (1, "b")),
    ((1, "ab"), (1, "abc")),
    (runtime("abcd"), runtime("abce")),
    (7, Like(8)),
]

fillers = list(range(-40, 260, 3)) + ["f%d" % i for i in range(60)] + [(i, i + 1) for i in range(60)]
fillers += [(i, "f%d" % i) for i in range(20)] + [2.5, -7.25, 2**35, None]


def mapping_case(make, stored, probe, extra):
    d = make()
    for f in extra:
        if f != stored:
            d[f] = "filler"
    d[stored] = "here"
    out = [probe in d, d.get(probe, "absent")]
    try:
        out.append(d[probe])
    except KeyError:
        out.append("KeyError")
    d[probe] = "set"
    out.append(len(d))
    out.append(d[stored])
    try:
        del d[probe]
        out.append("deleted")
    except KeyError:
        out.append("KeyError")
    out.append(stored in d)
    out.append(d.pop(probe, "gone"))
    return out


def set_case(make, stored, probe, extra):
    s = set(f for f in extra if f != stored)
    s.add(stored)
    out = [probe in s]
    fs = make(s)
    out.append(probe in fs)
    s.add(probe)
    out.append(len(s))
    s.discard(probe)
    out.append(stored in s)
    try:
        s.remove(probe)
        out.append("removed")
    except KeyError:
        out.append("KeyError")
    return out


for stored, probe in pairs:
    row = []
    for extra in ([], fillers):
        row.append(mapping_case(dict, stored, probe, extra))
        row.append(mapping_case(OrderedDict, stored, probe, extra))
        row.append(set_case(frozenset, stored, probe, extra))
    print(repr(stored), repr(probe), row)

# Many keys of one kind found again by equal keys made afresh.
grid = {(x, y): x * 100 + y for x in range(-20, 20) for y in range(-20, 20)}
print(sum(grid[(x, y)] for x in range(-20, 20) for y in range(-20, 20)))
print(sum(1 for x in range(-25, 25) for y in range(-25, 25) if (x, y) in grid))
cells = set(grid)
print(sum(1 for x in range(-25, 25) for y in range(-25, 25) if (x, float(y)) in cells))
words = {runtime("w%d" % i): i for i in range(500)}
print(sum(words["w%d" % i] for i in range(500)), sum(1 for i in range(600) if "w%d" % i in words))
# str keys of every short length, equal or differing in one character at any
# position, found (or not) by a str with the same text made afresh.
base = "abcdefghijklmnopqrstuvwxyz0123456789é€"
text_rows = []
for n in range(0, len(base) + 1):
    t = base[:n]
    d = {runtime(t): n}
    s = {runtime(t)}
    row = [d.get(runtime(t)), runtime(t) in s]
    for i in range(n):
        other = t[:i] + "#" + t[i + 1:]
        row.append((d.get(other), other in s))
    text_rows.append(row)
print(text_rows)
