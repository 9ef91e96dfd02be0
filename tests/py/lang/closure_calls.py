# oracle: python3
# Calls of closures and plain functions in their commonest forms and beside
# them: the closed-over cells and the arguments land in the right locals, and
# every other form (defaults, keywords, *args, own cells, many parameters,
# wrong counts) binds as before. Also unpacking of tuples and other sequences.
def attempt(fn):
    try:
        return fn()
    except Exception as e:
        return type(e).__name__

def make(k, m):
    def none():
        return k
    def one(a):
        return (k, a)
    def two(a, b):
        return (k, m, a, b)
    def three(a, b, c):
        return (a, b, c, k)
    def defaults(a, b=5):
        return (k, a, b)
    def star(*args):
        return (k, args)
    def kwonly(a, *, b):
        return (k, a, b)
    def many(a, b, c, d, e):
        return (k, a + b + c + d + e)
    def own_cell(a):
        def inner():
            return a + k
        return inner()
    def counter(step):
        nonlocal k
        k += step
        return k
    return none, one, two, three, defaults, star, kwonly, many, own_cell, counter

none, one, two, three, defaults, star, kwonly, many, own_cell, counter = make(10, 20)
print(none(), one(1), two(1, 2), three(1, 2, 3))
print(defaults(1), defaults(1, 2), defaults(b=3, a=4), star(), star(1, 2))
print(kwonly(1, b=2), many(1, 2, 3, 4, 5), own_cell(5))
print(counter(1), counter(2), none(), one(0))
for fn, args in [(none, (1,)), (one, ()), (one, (1, 2)), (two, (1,)), (three, (1, 2, 3, 4)),
                 (kwonly, (1, 2)), (many, (1, 2, 3, 4)), (defaults, ())]:
    print(attempt(lambda: fn(*args)))
print(attempt(lambda: one(b=1)), attempt(lambda: one(1, a=2)), one(a=7))

# Plain functions with no, one, two and three parameters, recursion through
# them, and a frame with a handler.
def p0():
    return "p0"
def p1(a):
    return a if a < 2 else p1(a - 1) + p1(a - 2)
def p2(a, b):
    return a * b
def p3(a, b, c):
    try:
        return a // b + c
    except ZeroDivisionError:
        return "div"
    finally:
        pass
print(p0(), p1(15), p2(6, 7), p3(7, 2, 1), p3(1, 0, 1))
print(attempt(lambda: p0(1)), attempt(lambda: p2(1)), attempt(lambda: p3(1, 2)))

# Lambdas over loop variables and over parameters, called many times.
adders = [(lambda v, i=i: v + i) for i in range(5)]
muls = [(lambda k: lambda v: v * k)(i) for i in range(5)]
print([f(10) for f in adders], [f(10) for f in muls])
total = 0
for i in range(3000):
    total += muls[i % 5](adders[i % 5](i))
print(total)

# Unpacking: tuples of the right and wrong length, lists, strings, tuple
# subclasses, iterators, nested targets.
class Pair(tuple):
    pass
for seq in [(1, 2), (1, 2, 3), (1,), (), [3, 4], "xy", Pair((5, 6)), iter((7, 8)), range(2)]:
    def unpack():
        a, b = seq
        return (a, b)
    print(attempt(unpack))
(a, (b, c)), d = (1, (2, 3)), 4
print(a, b, c, d)
a, *rest = (1, 2, 3)
print(a, rest)
pairs = [(i, i * i) for i in range(5)]
print(sum(x * y for x, y in pairs), [y - x for x, y in pairs])

# Four to eight parameters, many locals, nested handlers: the frame's sizes
# take more than one byte to describe.
def p4(a, b, c, d):
    return a - b + c - d
def p7(a, b, c, d, e, f, g):
    return [a, b, c, d, e, f, g]
def p8(a, b, c, d, e, f, g, h):
    return a + b + c + d + e + f + g + h
def many_locals(n):
    v0 = v1 = v2 = v3 = v4 = v5 = v6 = v7 = v8 = v9 = n
    w0 = w1 = w2 = w3 = w4 = w5 = w6 = w7 = w8 = w9 = n + 1
    return v0 + v9 + w0 + w9, attempt(lambda: unbound_later)
def handlers(x):
    try:
        try:
            try:
                return 10 // x
            except ZeroDivisionError:
                return "inner"
        finally:
            pass
    except TypeError:
        return "outer"
def hanoi(n, a, b, c):
    return 0 if n == 0 else hanoi(n - 1, a, c, b) + 1 + hanoi(n - 1, c, b, a)
print(p4(1, 2, 3, 4), p7(*range(7)), p8(*range(8)), many_locals(3))
print(handlers(2), handlers(0), handlers("s"), hanoi(10, 1, 2, 3))
print(attempt(lambda: p4(1, 2, 3)), attempt(lambda: p7(*range(8))), attempt(lambda: p8(*range(7))))
