# oracle: python3
# sum() of generators: the running total, errors of the addition and of the
# generator, generators left suspended or finished, nested sums, delegation,
# other globals and generators whose state changes while they are summed.
def attempt(fn):
    try:
        return fn()
    except Exception as e:
        return type(e).__name__

def count(n, step=1):
    i = 0
    while i < n:
        yield i * step
        i += 1

def evens(src):
    for v in src:
        if v % 2 == 0:
            yield v

def scaled(src, k):
    yield from (v * k for v in src)

# Totals: small integers, past the small range, floats, mixed, negatives.
print(sum(count(10)), sum(x for x in count(10) if x % 3), sum(count(0)))
print(sum(count(5, 1 << 29)), sum(count(5, 1 << 62)), sum(count(4, -(1 << 30))))
print(sum(x / 4 for x in range(9)), sum(v for v in (1, 2.5, True, -3)))
print(sum(evens(count(20))), sum(scaled(evens(count(20)), 3)))
print(sum(a * b for a, b in zip(count(6), count(6, 2))))

# Items whose addition is their own: __add__/__radd__, and lists (the total
# of an addition that does not start from an integer is the first item's).
class Money:
    def __init__(self, v):
        self.v = v
    def __radd__(self, other):
        return Money(self.v + (other if isinstance(other, int) else other.v))
    def __add__(self, other):
        return Money(self.v + (other if isinstance(other, int) else other.v))
print(sum(Money(i) for i in range(5)).v)
print(attempt(lambda: sum([i] for i in range(3))))

# An addition that fails is the call's error; the generator stays where it
# yielded and can be resumed.
def mixed():
    yield 1
    yield "a"
    yield 5
    yield 7
g = mixed()
print(attempt(lambda: sum(g)), next(g), sum(g))

# Errors of the generator: its own exceptions, finally code on the way out,
# StopIteration raised inside it.
def failing(n):
    try:
        for i in range(n):
            yield i
        raise KeyError(n)
    finally:
        print("finally", n)
print(attempt(lambda: sum(failing(3))))
def stops():
    yield 1
    raise StopIteration
print(attempt(lambda: sum(stops())))
def catches():
    try:
        yield 1
        yield 2
    except Exception as e:
        print("not reached", e)
print(sum(catches()))

# Many errors handled in the same frame (each call's state is released).
def quiet(n):
    for i in range(n):
        yield i
    raise KeyError(n)
lost = 0
for i in range(3000):
    try:
        sum(quiet(2) if i % 2 else mixed())
    except (KeyError, TypeError):
        lost += 1
print("handled", lost)

# Partly used, finished, returning a value, sent into first.
g = count(6)
next(g)
print(sum(g), sum(g), list(g))
def returns():
    yield 4
    return 99
print(sum(returns()))

# The addition changes the generator: closes it, takes items from it, throws
# into it, or sums it again while it is suspended.
class Closer:
    def __init__(self, gen):
        self.gen = gen
    def __radd__(self, other):
        self.gen.close()
        return other + 100
def closing():
    yield 1
    yield holder
    yield 1000
holder = None
g = closing()
holder = Closer(g)
print(sum(g))
class Taker:
    def __radd__(self, other):
        return other + next(taken) * 10
def taking():
    yield 1
    yield Taker()
    yield 3
    yield 4
taken = taking()
print(sum(taken))
class Again:
    def __radd__(self, other):
        return other + sum(again)
def summing_again():
    yield Again()
    yield 5
    yield 6
again = summing_again()
print(sum(again))

# A generator summing itself is already executing.
def itself():
    yield sum(me)
me = itself()
print(attempt(lambda: next(me)))

# Sums inside summed generators, in recursion, in generators resumed by
# native code and in class bodies.
def tree(n):
    if n == 0:
        return 1
    return sum(tree(n - 1) for _ in range(3))
print(tree(6))
def outer():
    for i in range(4):
        yield sum(count(i))
print(sum(outer()), list(outer()), list(map(lambda n: sum(count(n)), range(5))))
class Table:
    total = sum(x * x for x in range(10))
print(Table.total)

# Generators of another module's globals, summed from here and from there.
other = {"BASE": 1000}
exec("""
def based(n):
    for i in range(n):
        yield BASE + i
def total_there(gen):
    return sum(gen) + BASE
""", other)
BASE = 1
print(sum(other["based"](3)), other["total_there"](count(3)), other["total_there"](other["based"](2)), BASE)

# A name sum that is not the built-in one.
def local_sum():
    sum = lambda g: "mine"
    return sum(count(3))
print(local_sum(), sum(count(3), 10), sum(count(3), 0.5))
