# Loops with else/break/continue, unpacking targets, comprehensions, lists, tuples and dicts.
print([x * 2 for x in range(5) if x % 2 == 0])
print([(x, y) for x in range(3) for y in range(x)])
print({k: k * k for k in range(4)})
print(list(x for x in "abc"))
print([[i * j for j in range(3)] for i in range(3)])
for i in range(3):
    pass
else:
    print("else ran", i)
for i in range(5):
    if i == 2: break
else:
    print("not reached")
print(i)
n = 0
while n < 10:
    n += 1
    if n % 3: continue
    print("n", n)
else:
    print("while else")
a, *b, c = range(6); print(a, b, c)
(x, y), z = (1, 2), 3; print(x, y, z)
for k, v in [(1, 2), (3, 4)]: print(k + v, end=" ")
print()
print(list(enumerate("ab", 1)), list(zip("ab", [1, 2, 3])), list(map(abs, [-1, 2])), list(filter(None, [0, 1, 2])))
print(list(reversed([1, 2, 3])), any(x > 2 for x in [1, 3]), all([]))
x = 10
print([x for x in range(3)], x)
d = {"a": 1, "b": 2}
d["c"] = 3; del d["a"]
print(sorted(d), sorted(d.values()), d.get("z"), d.get("z", 0), "b" in d, len(d))
print(d.pop("b"), d.setdefault("q", 5), sorted(d.items()))
d.update({"r": 1}, s=2); print(sorted(d.keys()))
d2 = dict(a=1); d2.update([("b", 2)]); print(sorted(d2.items()), sorted(dict.fromkeys([1, 2], 0).items()))
print(d2.popitem() in [("a", 1), ("b", 2)], len(d2))
d3 = {1: "i", 1.0: "f", True: "t"}; print(d3)
d4 = {(1, 2): "t", None: 0, "s": 1}; print(d4[(1, 2)], d4[None])
print({} == {}, {1: 2} == {1: 2}, {1: 2} != {1: 3})
try: d.pop("nope")
except KeyError as e: print("KeyError", e.args)
dd = {}
for w in ["the", "cat", "the", "hat", "the"]: dd[w] = dd.get(w, 0) + 1
print(sorted(dd.items()))
l = [3, 1, 2]
l.append(4); l.extend([5, 6]); l.insert(0, 0); l.remove(3); print(l, l.pop(), l.pop(0), l)
l.reverse(); print(l, l.index(2), l.count(2), len(l))
l.sort(); print(l, l + [9], l * 2, [0] * 3, 2 in l, 7 not in l)
l2 = l.copy(); l2.clear(); print(l, l2, l == [1, 2, 4, 5], [1, 2] < [1, 3], [1] < [1, 0])
try: l.remove(99)
except ValueError as e: print("ValueError")
try: l[10]
except IndexError: print("IndexError")
l[-1] = 50; del l[0]; print(l)
nested = [[1], [2]]; nested[0].append(3); print(nested)
print(list(range(10, 0, -3)), len(range(0, 10, 3)), range(5)[2], 3 in range(5))
t = (1, 2, 3); print(t + (4,), t * 2, len(t), (1,), ())
