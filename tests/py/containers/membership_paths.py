# oracle: python3
# `in`, `not in`, d[k] and d[k] = v take a short path for the built-in hash
# containers; subclasses that define their own methods must still be asked,
# and errors must be the same as on the general path.
from collections import OrderedDict


class CountingDict(dict):
    def __contains__(self, key):
        return key == "always"

    def __getitem__(self, key):
        return ("got", key)

    def __setitem__(self, key, value):
        dict.__setitem__(self, key, value * 10)


class PlainDict(dict):
    pass


class OddSet(set):
    def __contains__(self, key):
        return key % 2 == 1


class Box:
    def __init__(self, items):
        self.items = items

    def __contains__(self, key):
        return key in self.items


containers = [
    ("dict", {1: "a", "k": "b", (1, 2): "c"}),
    ("OrderedDict", OrderedDict([(1, "a"), ("k", "b"), ((1, 2), "c")])),
    ("set", {1, "k", (1, 2)}),
    ("frozenset", frozenset([1, "k", (1, 2)])),
    ("PlainDict", PlainDict({1: "a", "k": "b", (1, 2): "c"})),
    ("CountingDict", CountingDict({1: "a"})),
    ("OddSet", OddSet({2, 4})),
    ("Box", Box([1, "k"])),
    ("list", [1, "k", (1, 2)]),
    ("tuple", (1, "k", (1, 2))),
    ("str", "k1"),
]
probes = [1, 2, 3, "k", "always", (1, 2), (2, 1), 1.0, True]
for name, c in containers:
    row = []
    for p in probes:
        try:
            row.append((p in c, p not in c))
        except TypeError as e:
            row.append("TypeError")
    print(name, row)

for name, c in containers[:2] + containers[4:6]:
    out = []
    for k in [1, "k", (1, 2), 2]:
        try:
            out.append(c[k])
        except KeyError as e:
            out.append(("KeyError", e.args))
    c["new"] = 5
    out.append(c.get("new"))
    print(name, out)

# Unhashable keys raise TypeError on every path.
for name, c in containers[:5]:
    for op in ("in", "not in", "get", "set"):
        try:
            if op == "in":
                [1] in c
            elif op == "not in":
                [1] not in c
            elif op == "get":
                c[[1]]
            else:
                c[[1]] = 1
            print(name, op, "no error")
        except TypeError:
            print(name, op, "TypeError")

# The right operand is not a container.
for c in (5, None, 2.5):
    try:
        1 in c
    except TypeError:
        print(type(c).__name__, "TypeError")

# Stores reach a dict that a method holds, and a dict changed meanwhile.
d = {}
for i in range(300):
    d[i % 37] = d[i % 37] + i if i % 37 in d else i
print(sorted(d.items())[:5], len(d))
od = OrderedDict()
for i in range(40):
    od[str(i % 13)] = i
print(list(od.items()))

# A small OrderedDict refuses an unhashable key at once, so growing it later
# (when it starts hashing its keys) cannot fail on a key it already holds.
od = OrderedDict(a=1)
for bad in ([1], {}, (1, [2])):
    try:
        od[bad] = 2
        print("stored", bad)
    except TypeError:
        print("TypeError", type(bad).__name__)
for i in range(20):
    od[i] = i
print(len(od), list(od)[:4])
