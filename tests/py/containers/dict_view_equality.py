# Keys and items views compare equal to sets and to views of the same kind.
d = {1: "a", 2: "b", 3: "c"}
k = d.keys()
cases = [
    ({1, 2, 3}, True), ({1, 2}, False), ({1, 2, 3, 4}, False), ({1, 2, 4}, False),
    (frozenset([3, 2, 1]), True), ({3: 0, 2: 0, 1: 0}.keys(), True), ({1: 0}.keys(), False),
    ([1, 2, 3], False), ((1, 2, 3), False), (None, False), (d, False), (d.values(), False),
    (d.items(), False),
]
for other, want in cases:
    print(k == other, k != other, (k == other) == want)
print(k == k, {}.keys() == set(), {}.keys() == {0})
items = d.items()
icases = [
    ({(1, "a"), (2, "b"), (3, "c")}, True), ({(1, "a"), (2, "b"), (3, "x")}, False),
    ({(1, "a"), (2, "b")}, False), ({1, 2, 3}, False), ({(1, "a", 0), (2, "b"), (3, "c")}, False),
    ({3: "c", 1: "a", 2: "b"}.items(), True), ({3: "c", 1: "a", 2: "x"}.items(), False),
    (k, False),
]
for other, want in icases:
    print(items == other, (items == other) == want)
v = d.values()
print(v == v, v == d.values(), v == {"a", "b", "c"})
# the views read the live dict
d[4] = "d"
print(k == {1, 2, 3}, k == {1, 2, 3, 4})
del d[1]
print(items == {(2, "b"), (3, "c"), (4, "d")})
