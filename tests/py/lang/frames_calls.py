# Calls between bytecode functions: results, exceptions through several
# frames, globals of other modules, closures, finally/with on the way out,
# binding errors, and calls from generators and from native code (the
# expected output is what python3 prints).
WHERE = "main"

# Functions whose globals are another dict, as a module's would be.
other = {"WHERE": "other"}
exec("""
def where():
    return WHERE

def fail(x):
    raise ValueError(WHERE + " " + str(x))

def call_back(f, *args):
    return WHERE + ":" + f(*args)
""", other)
where, fail, call_back = other["where"], other["fail"], other["call_back"]

def here():
    return WHERE

# Globals follow the called function's and come back afterwards,
# also when the call raises.
def mixed():
    out = [here(), where(), here()]
    try:
        fail(1)
    except ValueError as e:
        out.append(str(e))
    out.append(here())
    out.append(call_back(here))
    out.append(call_back(lambda: WHERE))
    return out
print(mixed(), WHERE)

# exec with a globals dict of its own, calling functions of this module.
g = {"here": here, "where": where, "WHERE": "exec"}
exec("def f():\n    return WHERE + '/' + here() + '/' + where()\nr = f()", g)
print(g["r"], here())

# Results and exceptions through several frames.
def depth(n):
    if n == 0:
        raise LookupError("bottom")
    return depth(n - 1) + 1

def catch_at(n):
    try:
        return depth(n)
    except LookupError as e:
        return "caught " + str(e)
print([catch_at(n) for n in range(4)])

# finally and with run as the exception and the return leave each frame.
log = []
class Ctx:
    def __init__(self, name):
        self.name = name
    def __enter__(self):
        log.append("enter " + self.name)
        return self
    def __exit__(self, t, v, tb):
        log.append("exit " + self.name + " " + (t.__name__ if t else "-"))
        return False

def inner(mode):
    with Ctx("inner"):
        try:
            if mode == "raise":
                raise IndexError("x")
            return "returned"
        finally:
            log.append("finally inner")

def outer(mode):
    try:
        return inner(mode)
    except IndexError:
        log.append("handled in outer")
        return "handled"
    finally:
        log.append("finally outer")
print(outer("return"), outer("raise"))
print(log)

# Binding errors are raised at the call, in the caller.
def two(a, b):
    return a + b
def kw(a, *, b=2):
    return a * b
for args in [(), (1,), (1, 2, 3)]:
    try:
        two(*args)
    except TypeError:
        print("TypeError", len(args))
print(two(1, 2), two(b=3, a=4), kw(3), kw(3, b=5))

# Closures over cells, called with and without keywords.
def counter(start):
    n = start
    def step(k=1):
        nonlocal n
        n += k
        return n
    return step
c = counter(10)
print(c(), c(5), c(k=2), [counter(i)(i) for i in range(4)])

def adder(k):
    return lambda v: v + k
print([adder(k)(10) for k in range(3)])

# Recursion after a failed call left frames behind.
def fact(n):
    return 1 if n <= 1 else n * fact(n - 1)
print(fact(10), fact(20))

# Calls made by generators and by native code calling back.
def gen(n):
    for i in range(n):
        yield two(i, i)
print(list(gen(4)), sorted([3, 1, 2], key=lambda v: -two(v, 0)))
print(list(map(lambda v: fact(v), range(6))))

def gen_fail():
    yield 1
    fail(2)
try:
    for v in gen_fail():
        print("got", v)
except ValueError as e:
    print("gen", e)

# Methods and bound methods.
class Acc:
    def __init__(self):
        self.total = 0
    def add(self, v):
        self.total += v
        return self
    def twice(self, v):
        return self.add(v).add(v)
a = Acc()
m = a.twice
for i in range(5):
    m(i)
print(a.total, Acc().twice(3).total)

# Frames of every shape: 0 to 8 parameters, many locals, nested handlers,
# defaults; each local starts unbound, each call starts clean.
def p0():
    return "p0"
def p4(a, b, c, d):
    return a - b + c - d
def p7(a, b, c, d, e, f, g):
    return [a, b, c, d, e, f, g]
def p8(a, b, c, d, e, f, g, h):
    return a + b + c + d + e + f + g + h
def many_locals(x):
    v1 = x + 1; v2 = v1 + 1; v3 = v2 + 1; v4 = v3 + 1; v5 = v4 + 1; v6 = v5 + 1
    v7 = v6 + 1; v8 = v7 + 1; v9 = v8 + 1; v10 = v9 + 1; v11 = v10 + 1; v12 = v11 + 1
    v13 = v12 + 1; v14 = v13 + 1; v15 = v14 + 1; v16 = v15 + 1; v17 = v16 + 1
    if x > 100:
        late = 1
    try:
        return late
    except NameError:
        return v17
def nested_handlers(x):
    try:
        try:
            try:
                return 10 // x
            except ZeroDivisionError:
                raise KeyError(x)
            finally:
                pass
        except LookupError:
            return "lookup"
    finally:
        pass
def defaults(a, b=2, *, c=3):
    return (a, b, c)
print(p0(), p4(1, 2, 3, 4), p7(*range(7)), p8(1, 2, 3, 4, 5, 6, 7, 8))
print([many_locals(x) for x in (0, 200)], nested_handlers(0), nested_handlers(5))
print(defaults(1), defaults(1, 5), defaults(1, c=9), defaults(b=1, a=0))
