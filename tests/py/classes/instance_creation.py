# oracle: python3
# Instances made again and again (a class may remember how its instances are
# made) while the class's __init__, __new__ and __del__ come and go; each
# case makes two instances before and after every change.
import gc

log = []


def make_two(make):
    for _ in range(2):
        try:
            o = make()
            log.append((type(o).__name__, sorted(getattr(o, "__dict__", {}).items())))
        except TypeError as e:
            log.append("TypeError")


class A:
    def __init__(self, v):
        self.v = v


make_two(lambda: A(1))
A.__init__ = lambda self, v: setattr(self, "w", v * 2)
make_two(lambda: A(2))
del A.__init__
make_two(lambda: A())
make_two(lambda: A(3))  # no __init__ now: arguments refused


def init_again(self, v):
    self.again = v


A.__init__ = init_again
make_two(lambda: A(4))


class N:
    def __init__(self):
        self.k = 1


make_two(lambda: N())
N.__new__ = lambda cls: "made by __new__"
make_two(lambda: N())
del N.__new__
make_two(lambda: N())


class B:
    def __init__(self):
        self.n = len(log)


make_two(lambda: B())
B.__del__ = lambda self: None
make_two(lambda: B())
del B.__del__
make_two(lambda: B())


class Base:
    def __init__(self, v):
        self.base = v


class Sub(Base):
    pass


make_two(lambda: Sub(7))
Base.__init__ = lambda self, v: setattr(self, "changed", v)
make_two(lambda: Sub(8))
Sub.__init__ = lambda self, v: setattr(self, "own", v)
make_two(lambda: Sub(9))
make_two(lambda: Base(10))


class S:
    @staticmethod
    def __init__(*args):
        log.append(("static init", len(args)))


make_two(lambda: S())


# Calls with unpacked or keyword arguments, and calls from built-in code.
class K:
    def __init__(self, a, b=0):
        self.a, self.b = a, b


args = (1,)
make_two(lambda: K(*args, b=2))
make_two(lambda: K(**{"a": 3}))
log.append([sorted(k.__dict__.items()) for k in map(K, [4, 5])])
K.__init__ = lambda self, *a, **kw: setattr(self, "got", (a, sorted(kw.items())))
make_two(lambda: K(*args, b=2))
log.append([sorted(k.__dict__.items()) for k in map(K, [6])])
del K.__init__
make_two(lambda: K(*()))
make_two(lambda: K(*args))

gc.collect()
for entry in log:
    print(entry)
