# Classes deriving from built-in types and exceptions; __new__ and __init__.
class MyList(list):
    def total(self):
        return sum(self)
ml = MyList([1, 2])
ml.append(3)
print(len(ml), ml[0], ml[-1], ml.total(), isinstance(ml, list), 2 in ml, list(ml))
for v in ml:
    print("item", v)
ml[0] = 10
print(ml, str(ml), ml.total())

class Stack(list):
    def __init__(self, name):
        super(Stack, self).__init__()
        self.name = name
    def push(self, v):
        self.append(v)
st = Stack("s")
st.push(1)
st.push(2)
print(st.name, len(st), st.pop(), len(st))

class MyDict(dict):
    pass
md = MyDict(a=1)
md["b"] = 2
print(sorted(md.keys()), md["a"], len(md), isinstance(md, dict))

class AppError(Exception):
    pass
class DetailError(AppError):
    def __init__(self, code, text):
        super(DetailError, self).__init__(code, text)
        self.code = code
try:
    raise AppError("bad thing")
except Exception as e:
    print(type(e).__name__, e, e.args, repr(e), isinstance(e, AppError), isinstance(e, Exception))
try:
    raise DetailError(5, "detail")
except AppError as e:
    print(type(e).__name__, e.code, e.args, e)
try:
    raise AppError
except AppError as e:
    print("raised class", e.args)

class Custom(ValueError):
    def __str__(self):
        return "custom text"
try:
    raise Custom(1)
except ValueError as e:
    print(str(e), e.args)

class Singleton:
    _inst = None
    def __new__(cls):
        if cls._inst is None:
            cls._inst = super(Singleton, cls).__new__(cls)
        return cls._inst
    def __init__(self):
        print("init")
print(Singleton() is Singleton())

class Other:
    def __new__(cls, v):
        return v * 2
    def __init__(self, v):
        print("never")
print(Other(21))

class BadInit:
    def __init__(self):
        return 1
try:
    BadInit()
except TypeError:
    print("TypeError: __init__ returned a value")

class NeedsArgs:
    def __init__(self, a, b):
        self.a = a
try:
    NeedsArgs(1)
except TypeError:
    print("TypeError: missing argument")
try:
    object(1)
except TypeError:
    print("TypeError: object() takes no arguments")
print(type(object()).__name__)
try:
    object.__new__(int)
except TypeError:
    print("TypeError: object.__new__(int)")

class Counted:
    def __init__(self, *args, **kw):
        self.args = args
        self.kw = kw
c = Counted(1, 2, k=3)
print(c.args, c.kw)

try:
    class Conflict(list, dict):
        pass
except TypeError:
    print("TypeError: layout conflict")
