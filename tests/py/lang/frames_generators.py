# Generators driven by for loops, mixed with send/next, delegation, other
# globals, exceptions out of them and StopIteration inside them (the expected
# output is what python3 prints).
def count(n):
    i = 0
    while i < n:
        got = yield i
        if got is not None:
            i = got
        i += 1
    return "done"

print([v for v in count(5)], list(count(0)))

# for, next and send interleaved on one generator.
g = count(10)
out = []
for v in g:
    out.append(v)
    if v == 2:
        out.append(g.send(6))
    if v == 8:
        break
out.append(next(g))
out.append(list(g))
print(out)

# A finished generator yields nothing more.
g = count(2)
print(list(g), list(g), [v for v in g])

# Delegation inside a generator that a for loop drives.
def outer():
    yield "start"
    r = yield from count(3)
    yield r
    for v in count(2):
        yield v * 10
print(list(outer()))

# Exceptions: from the generator's body, from a function it calls, through
# its own handler, and StopIteration raised inside it.
def failing(at):
    for v in count(5):
        if v == at:
            raise ValueError("at " + str(at))
        yield v

def helper(v):
    if v == 3:
        raise KeyError(v)
    return v

def calling():
    for v in count(5):
        try:
            yield helper(v)
        except KeyError:
            yield "handled"

def stopping():
    yield 1
    raise StopIteration

got = []
try:
    for v in failing(2):
        got.append(v)
except ValueError as e:
    got.append(str(e))
print(got, list(calling()))
try:
    for v in stopping():
        print("stopping gave", v)
except RuntimeError as e:
    print("RuntimeError", e)

# A generator cannot run while it is running.
def self_iter():
    yield 1
    for v in me:
        yield v
me = self_iter()
try:
    print(list(me))
except ValueError as e:
    print("ValueError")

# finally in a generator runs when its loop ends or it returns.
log = []
def guarded(n):
    try:
        for v in count(n):
            yield v
    finally:
        log.append("finally " + str(n))
print([v for v in guarded(2)], log)

# Globals of a generator defined with another globals dict.
g2 = {"K": 100}
exec("def scaled(src):\n    for v in src:\n        yield v * K", g2)
K = 1
print([v for v in g2["scaled"](count(3))], K)

# Nested for loops over generators, and generator expressions.
print([(a, b) for a in count(3) for b in count(a)], sum(x * x for x in count(10) if x % 2))

# Delegation chains driven by for, send and throw through yield from, the
# delegate's return value and exceptions out of a delegate.
def echo():
    got = []
    while True:
        v = yield len(got)
        if v is None:
            return got
        got.append(v)

def relay():
    r = yield from echo()
    yield ("echo returned", r)

def chain(n):
    if n == 0:
        yield from count(3)
        return "leaf"
    r = yield from chain(n - 1)
    yield r + str(n)
    return "up" + str(n)

g = relay()
print(next(g), g.send("a"), g.send("b"), next(g))
print([v for v in chain(3)])

def delegate_fails():
    yield 1
    raise LookupError("deep")

def outer_catch():
    try:
        yield from delegate_fails()
    except LookupError as e:
        yield "caught " + str(e)
    yield from (x * 2 for x in count(3))
print([v for v in outer_catch()])

def catcher():
    while True:
        try:
            yield "ready"
        except ValueError as e:
            yield "thrown " + str(e)

def wraps():
    yield from catcher()
g = wraps()
print(next(g), g.throw(ValueError("v")), next(g))
g.close()
print("closed")
