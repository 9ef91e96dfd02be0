# tuple.count and tuple.index, with slice-style bounds and the missing case.
t = (1, 2, 3, 2, 1, "a", (1,), None)
for v in (1, 2, 3, 4, "a", (1,), None, 1.0, True):
    print(repr(v), t.count(v))
for args in [(2,), (2, 2), (1, -4), (3, 0, 3), (1, 1), ("a", -100, 100), (None, 7), ((1,), 0, -1)]:
    print(args, t.index(*args))
for args in [(3, 3), (4,), (1, 1, 4), (2, 4, 2), (None, 0, -1), (1, 100)]:
    try:
        t.index(*args)
        print(args, "found")
    except ValueError as e:
        print(args, "ValueError", e)
print(().count(1))
try:
    ().index(1)
except ValueError:
    print("empty ValueError")
for bad in [(), (1, 2, 3, 4)]:
    try:
        t.index(*bad)
    except TypeError:
        print("TypeError", len(bad))
try:
    t.index(1, "x")
except TypeError:
    print("TypeError bound")
