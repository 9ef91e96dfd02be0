# collections: deque with and without maxlen (and the raise-on-full flag),
# named tuples, OrderedDict order, move_to_end and equality with dict.
from collections import deque, namedtuple, OrderedDict
d = deque((), 2)
d.append(1); d.append(2); d.append(3)
print(list(d), len(d), d[0], d[-1])
d3 = deque([1, 2, 3])
d3.appendleft(0); d3.extend(range(4, 12))
print(d3, d3.pop(), d3.popleft(), len(d3), 5 in d3, d3.maxlen)
d3[0] = 'x'
print(d3[0], d3, deque([1], maxlen=3))
try:
    deque().pop()
except IndexError:
    print('empty')
P = namedtuple('P', 'x y')
p = P(1, y=2)
print(p, p.x, p.y, p[0], p == (1, 2), isinstance(p, tuple), len(p), p._fields, p.count(1), tuple(p))
for bad in (lambda: P(1), lambda: P(1, 2, x=3), lambda: P(1, z=2)):
    try:
        bad()
    except TypeError:
        print('TypeError')
try:
    p.x = 5
except AttributeError:
    print('AttributeError')
Q = namedtuple('Q', ['a', 'b', 'c'])
print(Q(1, 2, 3), Q(*range(3)) < Q(0, 1, 5), type(Q(1,2,3)).__name__, sorted([Q(3,2,1), Q(1,2,3)]))
x, y = p
print(x, y, '%d-%d' % p, P(3, 4)._fields)
od = OrderedDict()
for k in 'zyxw':
    od[k] = ord(k)
del od['y']
od['y'] = 1
print(list(od), od, od.popitem(), list(od.items()))
od.move_to_end('z')
print(list(od.keys()))
od.move_to_end('z', last=False)
print(list(od.keys()), isinstance(od, dict))
try:
    {}.move_to_end(1)
except (TypeError, AttributeError):
    print('no move_to_end')
print({1: 2} == OrderedDict({1: 2}), OrderedDict({1: 2}) == {1: 2}, OrderedDict([(1, 2), (3, 4)]) == OrderedDict([(3, 4), (1, 2)]))
print(OrderedDict.fromkeys('abc', 0), OrderedDict(a=1).copy(), len(OrderedDict(zip('abc', range(3)))))
# The named tuple helpers and the rest of the deque methods.
P2 = namedtuple('P2', 'x, y')
p = P2(1, 2)
print(P2._fields, p._fields, sorted(p._asdict().items()), p._replace(y=5), P2._make([3, 4]), p.index(2), p.count(1))
try:
    p._replace(z=1)
except ValueError:
    print('ValueError')
try:
    P2._make([1])
except TypeError:
    print('TypeError')
print(p, repr(p), str(p), P2(x=9, y=8), p + (3,), p[:1], hash(p) == hash((1, 2)))
d = deque(range(6))
d.rotate(2); print(d)
d.rotate(-3); print(d)
d.extendleft('ab'); print(d, d.count(3), d.count('z'))
d.remove('a'); d.reverse(); print(d, len(d))
c = d.copy(); c.append(99); print(d, c)
try:
    d.remove('zz')
except ValueError:
    print('ValueError')
b = deque([1, 2, 3], 3); b.appendleft(0); b.rotate(1); print(b, b.maxlen, list(b), b[1], -1 in b)
e = deque(maxlen=2); e.extendleft([1, 2, 3]); print(e)

d = deque((), 2, 1)
d.append(1)
d.append(2)
try:
    d.append(3)
except IndexError:
    print('full', list(d))
