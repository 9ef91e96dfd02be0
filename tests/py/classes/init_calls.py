# oracle: python3
# Class calls: __init__ runs with the call's arguments and its result must be
# None; what the call returns, raises and leaves behind is the same whatever
# the class and its __init__ look like.
import gc


def attempt(fn):
    try:
        return fn()
    except Exception as e:
        return "%s: %s" % (type(e).__name__, e)


def error_type(fn):
    # Argument-binding messages are worded differently from python3's.
    try:
        return fn()
    except Exception as e:
        return type(e).__name__


class Point:
    def __init__(self, x, y=0, *, scale=1):
        self.x = x * scale
        self.y = y * scale

    def __repr__(self):
        return "Point(%r, %r)" % (self.x, self.y)


class Rebinds:
    def __init__(self, v):
        self.v = v
        self = None  # the call still gives the new instance


class ReturnsValue:
    def __init__(self, v):
        return v


class Raises:
    def __init__(self, v):
        if v < 0:
            raise ValueError("negative %d" % v)
        self.v = v


class NoInit:
    pass


class Base:
    def __init__(self, v):
        self.base = v


class Derived(Base):
    def __init__(self, v):
        super().__init__(v * 2)
        self.derived = v


class Inherits(Base):
    pass


class WithNew:
    def __new__(cls, v):
        o = super().__new__(cls)
        o.made_by_new = True
        return o

    def __init__(self, v):
        self.v = v


class NewReturnsOther:
    def __new__(cls, v):
        return v

    def __init__(self, v):
        raise AssertionError("not called")


class ListChild(list):
    def __init__(self, n):
        super().__init__(range(n))
        self.n = n


def decorate(f):
    def wrapper(self, *args, **kw):
        f(self, *args, **kw)
        self.wrapped = True
    return wrapper


class Decorated:
    @decorate
    def __init__(self, v):
        self.v = v


def make_closure_class(k):
    class Closed:
        def __init__(self, v):
            self.v = v + k
    return Closed


class Tree:
    def __init__(self, depth):
        self.kids = [Tree(depth - 1) for _ in range(2)] if depth else []

    def size(self):
        return 1 + sum(k.size() for k in self.kids)


class StaticInit:
    @staticmethod
    def __init__(*args):
        StaticInit.seen = len(args)


class Counter:
    made = 0

    def __init__(self, step):
        Counter.made += step


def arguments():
    return [repr(Point(1, 2)), repr(Point(3)), repr(Point(1, 2, scale=3)), repr(Point(x=5, y=1)),
            error_type(lambda: Point()), error_type(lambda: Point(1, 2, 3)), error_type(lambda: Point(1, z=2))]


def results():
    r = [Rebinds(4).v, attempt(lambda: ReturnsValue(None).__class__.__name__)]
    r.append(attempt(lambda: ReturnsValue(5)))
    r.append(attempt(lambda: ReturnsValue("s")))
    return r


def exceptions():
    r = [Raises(1).v, attempt(lambda: Raises(-2))]
    try:
        Raises(-3)
    except ValueError as e:
        r.append(str(e))
    r.append(Raises(7).v)
    return r


def kinds():
    d = Derived(3)
    w = WithNew(2)
    lc = ListChild(3)
    dec = Decorated(9)
    c = make_closure_class(10)(1)
    return [type(NoInit()).__name__, (d.base, d.derived), Inherits(4).base,
            (w.v, w.made_by_new), NewReturnsOther(8), (list(lc), lc.n), (dec.v, dec.wrapped), c.v,
            Tree(4).size()]


def init_replaced_after_use():
    class C:
        def __init__(self, v):
            self.v = v
    r = [C(1).v]
    def other(self, v):
        self.v = -v
    C.__init__ = other
    r.append(C(2).v)
    del C.__init__
    r.append(hasattr(C(), "v"))
    C.__init__ = lambda self, v: setattr(self, "v", v * 100)
    r.append(C(4).v)
    return r


def static_and_counted():
    StaticInit(1, 2)
    r = [StaticInit.seen]
    for i in range(5):
        Counter(i)
    r.append(Counter.made)
    return r


def in_generators_and_comprehensions():
    def gen(n):
        for i in range(n):
            yield Point(i, -i)
    pts = list(gen(4))
    more = [Point(i, y=i) for i in range(3)]
    total = sum(p.x for p in (Point(i, 1) for i in range(100)))
    return [repr(pts[-1]), repr(more[-1]), total]


def many_instances():
    # Instances made in the loop stay alive and intact through collections.
    keep = []
    for i in range(3000):
        keep.append(Point(i, i + 1))
        if i % 500 == 0:
            gc.collect()
    return [sum(p.x for p in keep), sum(p.y for p in keep), repr(keep[1234])]


CASES = [
    arguments,
    results,
    exceptions,
    kinds,
    init_replaced_after_use,
    static_and_counted,
    in_generators_and_comprehensions,
    many_instances,
]

for case in CASES:
    print(case.__name__, attempt(case))
