# Attribute lookup across bases, class vs instance attributes, super() in
# its two-argument form, isinstance/issubclass and class objects.
class A:
    x = 1
    def f(self):
        return "A.f"
    def who(self):
        return "A"
class B(A):
    pass
class D:
    def f(self):
        return "D.f"
    def g(self):
        return "D.g"
    def who(self):
        return "D"
class E(B, D):
    pass
e = E()
print(B().x, e.f(), e.g(), e.who())

class Base:
    def who(self):
        return "Base"
class L(Base):
    pass
class R(Base):
    def who(self):
        return "R"
class M(L, R):
    pass
print(M().who())  # depth first: Base (through L) before R

class P:
    count = 0
    tags = []
    def __init__(self):
        P.count += 1
p1 = P()
p2 = P()
p1.count = 100
print(P.count, p1.count, p2.count)
p1.tags.append("shared")
print(p2.tags)
del p1.count
print(p1.count)
P.extra = "added"
print(p2.extra, hasattr(p2, "missing"), getattr(p2, "missing", "dflt"))
setattr(p2, "dyn", 5)
print(p2.dyn, sorted(p2.__dict__.keys()))
delattr(p2, "dyn")
print(hasattr(p2, "dyn"))

class S1:
    def __init__(self, v):
        self.v = v
    def show(self):
        return "S1(%s)" % self.v
class S2(S1):
    def __init__(self, v, w):
        super(S2, self).__init__(v)
        self.w = w
    def show(self):
        return "S2[" + super(S2, self).show() + ", %s]" % self.w
s = S2(1, 2)
print(s.show(), s.v, s.w)

print(isinstance(s, S1), isinstance(s, S2), isinstance(s, (int, S1)), isinstance(3, S1))
print(issubclass(S2, S1), issubclass(S1, S2), issubclass(S2, (int, S1)), issubclass(E, D))
try:
    issubclass(s, S1)
except TypeError:
    print("TypeError: issubclass arg 1")
try:
    isinstance(s, 3)
except TypeError:
    print("TypeError: isinstance arg 2")

print(type(s) is S2, type(s).__name__, S2.__name__, S2.__bases__, E.__bases__)
print(type(S2) is type, S1, repr(S1))
print(S1.show(S1(9)))

T = type("T", (S1,), {"k": 3, "show": lambda self: "T" + str(self.v)})
t = T(4)
print(t.show(), t.k, T.__name__, isinstance(t, S1))
for bad in [(1, (), {}), ("N", [], {}), ("N", (), []), ("N", (1,), {})]:
    try:
        type(*bad)
    except TypeError:
        print("TypeError", type(bad[0]).__name__)
try:
    type(1, 2)
except TypeError:
    print("TypeError: type takes 1 or 3 arguments")
try:
    class Bad(len):
        pass
except TypeError:
    print("TypeError: not an acceptable base")

def make():
    class Local:
        def m(self):
            return "local"
    return Local
print(make()().m())

class WithBody:
    a = 1
    b = a + 1
    def m(self):
        return self.b
    lst = [i for i in range(3)]
print(WithBody().m(), WithBody.lst)

try:
    class Broken:
        raise ValueError("in body")
except ValueError as err:
    print("caught", err)
after = "module locals intact"
print(after)
