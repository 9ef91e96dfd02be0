# oracle: python3
# Lists that are all small ints, all str or all floats, or all of one kind
# except for an item somewhere (big ints, floats, bools, a str subclass,
# another type) sort as python3 sorts them (equal zeros keep their order),
# and sorted() takes every kind of iterable.
big = 2**40
cases = [
    ("big last", [5, -3, 9, 0, big]),
    ("big first", [-big, 5, -3, 9, 0]),
    ("huge mixed", [3, 2**70, -1, -(2**65), 2**30, -(2**30), 2**30 - 1, -(2**30) - 1]),
    ("float last", [4, 1, 3, 2.5]),
    ("float first", [0.25, 4, -1, 3]),
    ("floats", [2.5, -0.5, 1.0, 0.0, -0.0, 1]),
    ("only floats", [0.0, -0.0, float("inf"), -1.5, float("-inf"), 0.0, -0.0, 2.25, -1.5] * 9),
    ("many floats", [((i * 37) % 101 - 50) / 4 if i % 9 else (-0.0 if i % 2 else 0.0) for i in range(300)]),
    ("many ints", [(i * 7919) % 1009 - 500 for i in range(300)] + [2**30 - 1, -(2**30)]),
    ("bools", [True, 0, False, 1, -1, True]),
    ("only bools", [True, False, True, False]),
    ("non-ascii", ["\u00e9", "e", "\u20ac", "z", "\U0001f600", "E", "", "ee"]),
]
for name, data in cases:
    print(name, sorted(data), sorted(data, reverse=True))
    print(name, "key", sorted(data, key=lambda v: -v if not isinstance(v, str) else v))


class S(str):
    pass


words = ["pear", S("apple"), "fig", S("fig"), "banana"]
print([type(w).__name__ for w in sorted(words)], sorted(words))
for bad in ([1, 2, 3, "x"], ["a", "b", 1], ["a", "b", None], [1, 2, (1,)], [(1,), 1]):
    for rev in (False, True):
        try:
            sorted(bad, reverse=rev)
            print("sorted", bad)
        except TypeError as e:
            print(type(e).__name__, len(bad), rev)

# sorted() of each kind of iterable, the source left as it was.
src_list = [3, 1, 2]
src_tuple = ("b", "c", "a")
print(sorted(src_list), src_list, sorted(src_tuple), src_tuple)
print(sorted(range(5, 0, -1)), sorted("hello"), sorted(b"bca"), sorted({3: "x", 1: "y"}))
print(sorted({4, 2, 9}), sorted(frozenset("zy")), sorted(v * v for v in range(-3, 3)))
print(sorted(iter([2, 1])), sorted(map(abs, [-2, 1, -3]), reverse=True), sorted([]), sorted(()))
