# oracle: python3
# Property getters of every kind of callable, reached from every kind of
# caller: results, exceptions caught at each level, getters that use other
# getters, recursion, and getters running while the caller is suspended.
def make_getter():
    k = 7
    def g(self):
        return k + self.v
    return g


def gen_getter(self):
    yield self.v
    yield self.v + 1


class Base:
    def __init__(self, v):
        self.v = v

    closure = property(make_getter())
    builtin = property(id)
    generator = property(gen_getter)
    lam = property(lambda self: self.v * 3)
    kwonly = property(lambda self, *, k=5: k + self.v)
    defaults = property(lambda self, extra=9: extra + self.v)
    star = property(lambda *a: len(a))

    @property
    def twice(self):
        return self.lam + self.lam

    @property
    def failing(self):
        return 1 // (self.v - self.v)

    @property
    def depth(self):
        return 0 if self.v == 0 else 1 + Base(self.v - 1).depth


class Derived(Base):
    @property
    def lam(self):
        return -self.v


def attempt(fn):
    try:
        return fn()
    except Exception as e:
        return type(e).__name__


def read_all(o):
    return [o.closure, o.builtin == id(o), list(o.generator), o.lam, o.kwonly, o.defaults, o.star, o.twice]


def caught_in_caller(o):
    try:
        return o.failing
    except ZeroDivisionError:
        return "caught"


def finally_in_caller(o, log):
    try:
        return o.failing
    finally:
        log.append("finally ran")


def in_generator(objs):
    for o in objs:
        yield o.twice


def in_comprehension(objs):
    return [o.lam for o in objs if o.closure > 7]


log = []
b, d = Base(2), Derived(2)
print(read_all(b))
print(read_all(d))
print(caught_in_caller(b), attempt(lambda: b.failing))
print(attempt(lambda: finally_in_caller(d, log)), log)
print(list(in_generator([b, d, Base(5)])), in_comprehension([b, d, Base(0)]))
print(b.depth, Base(20).depth)
print(sorted([Base(3), Base(1), Base(2)], key=lambda o: o.lam)[0].v)
print(list(map(lambda o: o.twice, [b, d])))
Base.lam = property(lambda self: "replaced")
print(b.lam, d.lam, b.twice, d.twice)
del Derived.lam
print(d.lam)
