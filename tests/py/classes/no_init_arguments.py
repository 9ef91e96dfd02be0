# oracle: python3
# A class without __init__ or __new__ of its own takes no arguments: a
# misspelt __init__ is reported at the call instead of leaving the instance
# without its attributes. Classes that have either, or a built-in base, take them.
class A:
    pass


class B:
    def __inti__(self, x):
        self.x = x


class C:
    def __new__(cls, *args):
        return object.__new__(cls)


class D(A):
    def __init__(self, v):
        self.v = v


class E(D):
    pass


class L(list):
    pass


cases = [
    ("A()", lambda: A()),
    ("A(1)", lambda: A(1)),
    ("A(k=2)", lambda: A(k=2)),
    ("B(5)", lambda: B(5)),
    ("C(1, 2)", lambda: C(1, 2)),
    ("D(3).v", lambda: D(3).v),
    ("E(4).v", lambda: E(4).v),
    ("L([1, 2])", lambda: L([1, 2])),
    ("type('T', (), {})(1)", lambda: type("T", (), {})(1)),
]
for text, make in cases:
    try:
        r = make()
        print(text, "->", r if isinstance(r, (int, list)) else type(r).__name__)
    except TypeError as e:
        print(text, "-> TypeError:", e)
