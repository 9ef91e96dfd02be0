# super() without arguments (through the class cell), in class methods and
# across several levels, plus the with-statement methods.
class A:
    def f(self):
        return "A"
    @classmethod
    def make(cls):
        return cls.__name__
class B(A):
    def f(self):
        s = super()
        return "B" + s.f()
    @classmethod
    def make(cls):
        s = super()
        return "B:" + s.make()
class C(B):
    def f(self):
        s = super()
        return "C" + s.f()
print(C().f(), B.make(), C.make())
s = super(B, B())
print(repr(s)[:8], s.f())
try:
    super(1, B())
except TypeError:
    print("TypeError: super arg 1")
try:
    super(B, A())
except TypeError:
    print("TypeError: not a subclass")

class Plain:
    def go(self):
        s = super()
        s.__init__()
        return "object.__init__ reached"
print(Plain().go())

class Ctx:
    def __enter__(self):
        print("enter")
        return "value"
    def __exit__(self, kind, exc, tb):
        print("exit", kind is ValueError)
        return True
with Ctx() as v:
    print(v)
    raise ValueError("swallowed")
print("after")
