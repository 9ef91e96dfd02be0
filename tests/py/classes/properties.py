# Properties, descriptors, staticmethod/classmethod, __getattr__,
# __setattr__/__delattr__ and the instance dictionary.
class Temp:
    def __init__(self):
        self._c = 0
    def _get(self):
        return self._c
    def _set(self, v):
        if v < -273:
            raise ValueError("too cold")
        self._c = v
    def _del(self):
        print("deleting")
        self._c = None
    celsius = property(_get, _set, _del)
    fahrenheit = property(lambda self: self._c * 9 // 5 + 32)
t = Temp()
t.celsius = 100
print(t.celsius, t.fahrenheit)
try:
    t.celsius = -300
except ValueError as e:
    print("ValueError", e)
try:
    t.fahrenheit = 5
except AttributeError:
    print("AttributeError: no setter")
try:
    del t.fahrenheit
except AttributeError:
    print("AttributeError: no deleter")
del t.celsius
print(t._c)
object.__setattr__(t, "fahrenheit", "shadow")
print(t.fahrenheit)

class Ro:
    x = property(None)
try:
    Ro().x
except AttributeError:
    print("AttributeError: unreadable")

class K:
    n = 0
    @staticmethod
    def s(a, b):
        return a + b
    @classmethod
    def c(cls, v):
        cls.n += v
        return cls.__name__
class K2(K):
    pass
print(K.s(1, 2), K().s(3, 4), K.c(1), K2().c(10), K.n, K2.n)

class Desc:
    def __get__(self, obj, owner):
        return ("get", owner.__name__)
    def __set__(self, obj, value):
        obj.__dict__  # reading is allowed
        object.__setattr__(obj, "_stored", value)
class UsesDesc:
    d = Desc()
u = UsesDesc()
print(u.d)
u.d = 42
print(u._stored)

class Named:
    def __set_name__(self, owner, name):
        self.where = (owner.__name__, name)
class Owner:
    field = Named()
print(Owner.field.where)

class Dyn:
    def __init__(self):
        self.real = 1
    def __getattr__(self, name):
        if name.startswith("x"):
            return "dyn:" + name
        raise AttributeError(name)
d = Dyn()
print(d.real, d.xyz, hasattr(d, "nope"), getattr(d, "q", "default"))

class Guard:
    def __init__(self):
        self.log = []
    def __setattr__(self, name, value):
        if name != "log":
            self.log.append(name)
        object.__setattr__(self, name, value)
    def __delattr__(self, name):
        self.log.append("del " + name)
        object.__delattr__(self, name)
g = Guard()
g.a = 1
g.b = 2
del g.a
print(g.log, g.b, hasattr(g, "a"))
try:
    del g.zz
except AttributeError:
    print("AttributeError: del missing")
try:
    object.__setattr__(3, "x", 1)
except TypeError:
    print("TypeError: object.__setattr__ on int")
try:
    object.__setattr__(g, 3, 1)
except TypeError:
    print("TypeError: attribute name not str")

class Plain:
    pass
pl = Plain()
pl.a = 1
dd = pl.__dict__
print(dd)
try:
    dd["b"] = 2
except TypeError:
    print("TypeError: __dict__ copy is read-only")
del pl.a
print(pl.__dict__)
try:
    del pl.a
except AttributeError:
    print("AttributeError: del missing")
