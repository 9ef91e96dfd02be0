# range, enumerate, zip, map, filter and reversed.
r = range(10, 0, -3)
print(len(r), list(r), r, range(0), range(3), range(1, 9, 2))
print(range(2, 20, 3)[1], range(2, 20, 3)[-1], r.start, r.stop, r.step)
print(bool(range(0)), bool(range(1)), range(0, 3) == range(3), range(0) == range(5, 1))
print(range(1, 2, 5) == range(1, 3, 7), range(0, 6, 2) == range(0, 6, 3))
print(3 in range(5), 7 in range(5), sum(range(101)), -1 in range(1 << 30), 9 in range(0, 10, 3))
for bad in ((0, 5, 0), ()):
    try:
        range(*bad)
    except (ValueError, TypeError) as e:
        print(type(e).__name__)
try:
    range(3)[3]
except IndexError:
    print("IndexError")
big = range(2147483632, 2147483647, 8)
print(list(big))

print(list(enumerate("abc")), list(enumerate("ab", start=5)), list(enumerate([], 1)))
print(list(zip([1, 2, 3], "ab")), list(zip()), list(zip("xy", "ab", [0, 1])))
print(list(map(pow, [2, 3], [2, 2])), list(map(abs, [-1, 2])), list(map(str, range(3))))
print(list(filter(None, [0, 1, "", "x", []])), list(filter(lambda v: v % 2, range(6))))
print(list(reversed([1, 2, 3])), list(reversed("abc")), list(reversed(range(3))), list(reversed(())))
e = enumerate("xy")
print(next(e), next(e), list(e))
try:
    list(map(abs, ["x"]))
except TypeError:
    print("TypeError")
