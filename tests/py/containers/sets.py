# Sets and frozensets: construction, operators, methods, hashing, printing.
s = {3, 1, 2}
print(sorted(s), len(s), 2 in s, 5 in s, 5 not in s, bool(s), bool(set()))
print(set(), frozenset(), set([1, 1, 1]), frozenset([5]))
print({x % 3 for x in range(10)} == {0, 1, 2})
a = {1, 2, 3, 4}
b = {3, 4, 5}
print(sorted(a | b), sorted(a & b), sorted(a - b), sorted(a ^ b))
print(a < b, {1} < a, a <= a, a < a, a >= {1, 2}, a > {1, 2}, a == {4, 3, 2, 1}, a != b)
print(frozenset({1, 2}) == {1, 2}, {1, 2} == frozenset({1, 2}), {1} == [1])
fs = frozenset([1, 2, 3])
print(type(fs | {9}).__name__, type({9} | fs).__name__, hash(fs) == hash(frozenset([3, 2, 1])))
d = {fs: "x"}
print(d[frozenset([1, 2, 3])])
c = set(a)
c |= b
c &= {1, 5, 9}
print(sorted(c))
c -= {1}
print(sorted(c))
c ^= {5, 6}
print(sorted(c))
f2 = fs
f2 |= {7}
print(sorted(f2), sorted(fs), f2 is fs)
e = set()
e.add(1); e.add(1); e.add("a")
print(sorted(e, key=str))
e.discard(99); e.discard(1)
print(e)
try:
    e.remove(42)
except KeyError as err:
    print("KeyError")
print(e.pop(), e)
try:
    e.pop()
except KeyError as err:
    print("KeyError")
try:
    hash({1})
except TypeError:
    print("TypeError unhashable")
try:
    {[1]}
except TypeError:
    print("TypeError list")
try:
    {1} | [2]
except TypeError:
    print("TypeError or")
x = {1, 2, 3}
print(sorted(x.union([4], (5,))), sorted(x.intersection([2, 3, 9], {3})), sorted(x.difference([1], {2})))
print(sorted(x.symmetric_difference([3, 4, 4])), x.isdisjoint([7]), x.isdisjoint([3]))
print(x.issubset([1, 2, 3, 4]), x.issuperset([1, 1]), x.issubset(x), x.issuperset(range(5)))
y = set(x); y.update([7], "a"); print(sorted(y, key=str))
y.intersection_update({1, 7, "a"}); print(sorted(y, key=str))
y.difference_update(y); print(y)
z = {1, 2}; z.symmetric_difference_update([2, 3, 3]); print(sorted(z))
print(sorted(z - z), z ^ z, z.copy() == z, z.copy() is z)
print(frozenset(fs) is fs, sorted(fs.copy()), x.__contains__(2))
w = set(range(100))
for i in range(0, 100, 2):
    w.remove(i)
print(len(w), sum(w), sorted(w)[:5])
big = set(range(1000)) - set(range(10, 1000))
print(sorted(big))
nested = {frozenset([1]), frozenset([1])}
print(nested)
s3 = {None}
print(s3, {"a"}, {(1, 2)})
try:
    frozenset([1]).add(2)
except AttributeError:
    print("AttributeError")
it = iter({5})
print(next(it), list(it))
print(sorted({n * n for n in [1, -1, 2]}))
