# oracle: python3
# Attributes loaded from classes themselves (`Base.method(self)`, class and
# static methods, plain values), repeated so that a remembered answer is
# used, while the classes' dictionaries change.
log = []


def attempt(fn):
    try:
        return fn()
    except AttributeError as e:
        return "AttributeError"


class A:
    v = 5

    def f(self):
        return "A.f"

    @classmethod
    def c(cls):
        return "c of " + cls.__name__

    @staticmethod
    def s(x):
        return x * 2


class B(A):
    def f(self):
        return "B.f+" + A.f(self)


def round_of_loads():
    for i in range(2):
        b = B()
        log.append((b.f(), A.f(b), B.f(b), A.c(), B.c(), A.s(i), B.s(i), A.v, B.v,
                    A.__name__, B.__name__, attempt(lambda: A.missing), attempt(lambda: B.missing)))


round_of_loads()
A.f = lambda self: "new A.f"
round_of_loads()
del B.f
round_of_loads()
A.f = classmethod(lambda cls, *args: "f as class method of %s, %d args" % (cls.__name__, len(args)))
round_of_loads()
A.f = staticmethod(lambda *args: "f as static method, %d args" % len(args))
round_of_loads()
A.s = 7
B.missing = "now here"
log.append((A.s, B.s, attempt(lambda: A.missing), B.missing))
for entry in log:
    print(entry)
