# oracle: python3
# Attribute stores on instances keep going to the right place while the class
# gains and loses what acts on them (__setattr__, properties with setters,
# descriptors); every store is repeated, so a remembered answer is tested too.
log = []


class P:
    @property
    def p(self):
        return "p"


class Desc:
    def __set__(self, obj, value):
        log.append(("desc set", value))

    def __get__(self, obj, cls):
        return "desc"


def stores(o, name, values):
    for v in values:
        setattr(o, name, v)
        log.append((name, o.__dict__.get(name)))


q = P()
stores(q, "a", [1, 2])
P.__setattr__ = lambda self, n, v: log.append(("hook", n, v))
stores(q, "b", [3, 4])
del P.__setattr__
stores(q, "c", [5, 6])
P.__setattr__ = lambda self, n, v: log.append(("hook again", n, v))
stores(q, "a", [7, 8])
del P.__setattr__
P.d = property(lambda self: "d", lambda self, v: log.append(("setter", v)))
stores(q, "d", [9, 10])
P.e = Desc()
stores(q, "e", [11, 12])
del P.d
stores(q, "d", [13, 14])


class Plain:
    pass


r = Plain()
for i in range(3):
    r.x = i
    r.y = -i
log.append(sorted(r.__dict__.items()))
log.append(sorted(q.__dict__.items()))
for entry in log:
    print(entry)
