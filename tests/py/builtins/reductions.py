# min, max, sum, all, any, sorted and next.
print(max([1, 3, 2]), min([4, 2, 8]), max("hello"), min(3, 1, 2))
print(max([1, 3, 3.0], key=abs), min(2, 1, 1.0), max([], default=5))
print(min([-4, 2], key=abs), max([(1, "b"), (1, "c"), (0, "z")]))
for args in ([[]], [1]):
    try:
        max(*args)
    except (ValueError, TypeError) as e:
        print(type(e).__name__)
print(sum([1, 2, 3]), sum([1, 2], 10), sum([0.5, 1]), sum([]), sum([[1], [2]], []))
print(all([]), all([1, 0]), all(x > 0 for x in [1, 2]), any([]), any([0, "x"]))
print(sorted([3, 1, 2]), sorted([3, 1, 2], reverse=True), sorted("cab"))
print(sorted([-3, 2, -1], key=abs), sorted((5, 4), key=lambda v: -v))
calls = []
def key(v):
    calls.append(v)
    return v
sorted([7], key=key)
print(len(calls))
sorted([1, 2, 3, 4], key=key)
print(len(calls))  # once per item
try:
    sorted([1], None)
except TypeError:
    print("TypeError")
it = iter([1, 2])
print(next(it), next(it))
try:
    next(it)
except StopIteration:
    print("StopIteration")
def gen():
    yield 1
    return "done"
g = gen()
next(g)
try:
    next(g)
except StopIteration as e:
    print("StopIteration", e.value)
