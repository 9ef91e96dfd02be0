# oracle: python3
# A list extended by itself, by tuples and by empty containers (one copy of
# the source's items, taken before the list grows), and list() of lists,
# tuples, subclasses and other iterables.
a = [1, 2, 3]
a += a
print(a)
a += (4, 5)
a.extend(a)
a.extend((6,))
a += []
a += ()
print(a, len(a))
b = []
for i in range(10):
    b += b + [i]
    b.extend(b[:1])
print(len(b), b[:5], b[-3:])
t = tuple(range(50))
c = list(t)
c += t
print(len(c), c[49], c[50], c[-1], list(t) is not t)


class L(list):
    pass


src = L([1, 2])
copy = list(src)
copy.append(3)
print(copy, src, type(copy).__name__, list((1, 2)), list(), list(range(3)), list("ab"), list({1: 2}))
