# Sorting str, tuple, int and mixed keys on adversarial orders (sorted,
# reversed, organ pipe, sawtooth, few distinct values, random) with and
# without key and reverse: each result matches python3's (the .exp was made
# by it), including ties kept in input order and the errors raised.
x = 99


def rnd(n):
    global x
    x = (x * 1103515245 + 12345) % 2147483648
    return (x >> 8) % n


def shapes(n):
    yield "sorted", list(range(n))
    yield "reversed", list(range(n, 0, -1))
    yield "organ", list(range(n // 2)) + list(range(n // 2, 0, -1))
    yield "saw", [i % 17 for i in range(n)]
    yield "few", [rnd(3) for i in range(n)]
    yield "random", [rnd(10 * n) for i in range(n)]


def digest(items):
    h = 0
    for v in items:
        for c in repr(v):
            h = (h * 131 + ord(c)) % 1000000007
    return h


words = ["", "a", "ab", "abc", "b", "ba", "\u00e9", "\u00e9t\u00e9", "z\u20ac", "\U0001f600", "A", "Z"]
for n in (0, 1, 2, 31, 33, 70, 500):
    for name, data in shapes(n):
        as_str = [words[v % len(words)] + str(v % 7) for v in data]
        as_tuple = [(v % 5, words[v % 3], v) for v in data]
        nested = [((v % 3, v % 2), v % 4) for v in data]
        print(n, name,
              digest(sorted(data)), digest(sorted(data, reverse=True)),
              digest(sorted(as_str)), digest(sorted(as_str, reverse=True)),
              digest(sorted(as_tuple)), digest(sorted(as_tuple, reverse=True)),
              digest(sorted(nested)),
              digest(sorted(data, key=lambda v: (v % 4, -v))),
              digest(sorted(as_str, key=len)),
              digest(sorted(as_tuple, key=lambda t: t[0])))

# Tuples of different lengths, equal prefixes and mixed item kinds.
print(sorted([(1, 2), (1,), (), (1, 2, 0), (0, 9), (1, 2)]))
print(sorted([(1, "b"), (1, "a"), (0, "z"), (1, "a", 0)]))
print(sorted([("a", 1.5), ("a", 1), ("a", True), ("a", 0)]))
print(sorted(["b", "B", "aa", "a\u00e9", "a~", "a"]))
for bad in ([(1, "a"), (1, 2)], [(1, 2), ("a", 1)], ["a", 1], [(1, [2]), (1, (2,))]):
    try:
        sorted(bad)
        print("sorted", bad)
    except TypeError:
        print("TypeError", len(bad))
