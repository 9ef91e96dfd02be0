# property.getter, setter and deleter build new properties for decorators.
class Temp:
    def __init__(self):
        self._c = 0

    @property
    def celsius(self):
        return self._c

    @celsius.setter
    def celsius(self, value):
        if value < -273:
            raise ValueError("too cold")
        self._c = value

    @celsius.deleter
    def celsius(self):
        print("deleting")
        self._c = None

t = Temp()
t.celsius = 25
print(t.celsius)
try:
    t.celsius = -300
except ValueError as e:
    print("ValueError", e)
print(t.celsius)
del t.celsius
print(t.celsius)

class R:
    @property
    def x(self):
        return 1
    ro = x
    @x.getter
    def x(self):
        return 2

r = R()
print(r.x, r.ro)
try:
    r.ro = 5
except AttributeError:
    print("AttributeError")
p = property(None)
q = p.setter(print)
print(p is q, type(q).__name__)

def get(self):
    return "got"
class D:
    v = property(get, doc="text")
print(D().v)
for call in (lambda: property(get, fget=get), lambda: property(1, 2, 3, 4), lambda: p.getter()):
    try:
        call()
        print("no error")
    except TypeError:
        print("TypeError")
