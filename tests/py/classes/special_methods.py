# Operators, printing, containers and calls mapped onto special methods.
class V:
    def __init__(self, x, y):
        self.x = x
        self.y = y
    def __repr__(self):
        return "V(%d, %d)" % (self.x, self.y)
    def __add__(self, o):
        return V(self.x + o.x, self.y + o.y)
    def __sub__(self, o):
        return V(self.x - o.x, self.y - o.y)
    def __mul__(self, k):
        if not isinstance(k, int):
            return NotImplemented
        return V(self.x * k, self.y * k)
    def __rmul__(self, k):
        return self * k
    def __neg__(self):
        return V(-self.x, -self.y)
    def __eq__(self, o):
        return isinstance(o, V) and self.x == o.x and self.y == o.y
    def __lt__(self, o):
        return (self.x, self.y) < (o.x, o.y)
    def __abs__(self):
        return self.x * self.x + self.y * self.y
    def __bool__(self):
        return self.x != 0 or self.y != 0

a = V(1, 2)
b = V(3, 4)
print(a + b, b - a, a * 3, 2 * a, -a, abs(b))
print(a == V(1, 2), a != V(1, 2), a == b, a != b, a < b, b < a)
print(bool(V(0, 0)), bool(a), not V(0, 0))
try:
    a * "x"
except TypeError:
    print("TypeError for V * str")

class Str:
    def __str__(self):
        return "str form"
    def __repr__(self):
        return "repr form"
class OnlyRepr:
    def __repr__(self):
        return "only repr"
s = Str()
print(s, str(s), repr(s), [s], OnlyRepr(), str(OnlyRepr()))

class Box:
    def __init__(self):
        self.items = {}
    def __getitem__(self, k):
        return self.items[k]
    def __setitem__(self, k, v):
        self.items[k] = v
    def __delitem__(self, k):
        del self.items[k]
    def __len__(self):
        return len(self.items)
    def __contains__(self, k):
        return k in self.items
    def __call__(self, a, b=10):
        return a + b
box = Box()
box["a"] = 1
box["b"] = 2
del box["a"]
print(len(box), box["b"], "b" in box, "a" in box, "a" not in box, bool(box))
print(box(1), box(1, b=2), callable(box), callable(a))
try:
    a()
except TypeError:
    print("TypeError: not callable")
try:
    box["zz"]
except KeyError as e:
    print("KeyError", e.args)

class Count:
    def __init__(self, n):
        self.n = n
        self.i = 0
    def __iter__(self):
        return self
    def __next__(self):
        if self.i >= self.n:
            raise StopIteration
        self.i += 1
        return self.i
print(list(Count(4)), [x * x for x in Count(3)], sum(Count(10)))

class Seq:
    def __getitem__(self, i):
        if i >= 3:
            raise IndexError
        return i * 10
print(list(Seq()))

class Acc:
    def __init__(self, v):
        self.v = v
    def __add__(self, o):
        return Acc(self.v + o)
class AccI(Acc):
    def __iadd__(self, o):
        self.v += o * 100
        return self
x = Acc(1)
y = x
x += 5
print(x.v, y.v, x is y)
x = AccI(1)
y = x
x += 5
print(x.v, x is y)

class H:
    pass
class HEq:
    def __eq__(self, o):
        return True
class HHash:
    def __init__(self, h):
        self.h = h
    def __hash__(self):
        return self.h
    def __eq__(self, o):
        return self.h == o.h
h = H()
print(hash(h) == hash(h), {h: 1}[h])
try:
    hash(HEq())
except TypeError:
    print("TypeError: unhashable")
print(hash(HHash(42)), {HHash(3): "three"}[HHash(3)])

class I:
    def __int__(self):
        return 7
    def __float__(self):
        return 2.5
print(int(I()), float(I()))
