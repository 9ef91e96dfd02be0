# Generators: next/send/throw/close, return values, yield from and generator expressions.
def gen(n):
    for i in range(n):
        got = yield i
        if got:
            print("got", got)
    return "done"

it = gen(3)
print(next(it), it.send("hi"), next(it))
try:
    next(it)
except StopIteration as e:
    print("stop", e.value)
try:
    next(it)
except StopIteration as e:
    print("stop again", e.value)

def guarded():
    try:
        yield 1
        yield 2
    except ValueError as e:
        print("caught", e)
        yield 99
    finally:
        print("finally")
it = guarded()
print(next(it), it.throw(ValueError("x")))
it.close()
it.close()  # closing twice is harmless

def on_exit():
    try:
        yield 1
    except GeneratorExit:
        print("exit seen")
        raise
it = on_exit(); next(it); it.close()

def refuses():
    try:
        yield 1
    except GeneratorExit:
        yield 2
it = refuses(); next(it)
try:
    it.close()
except RuntimeError:
    print("RuntimeError on close")

def delegate():
    r = yield from gen(2)
    print("r", r)
    yield from [7, 8]
    yield from (c for c in "ab")
print(list(delegate()))

def echo():
    while True:
        x = yield
        print("echo", x)
def front():
    yield from echo()
f = front(); next(f); f.send(1); f.send(2)

def thrower():
    yield from guarded()
t = thrower(); next(t)
print(t.throw(ValueError("through")))
t.close()

started = gen(1)
try:
    started.send(5)
except TypeError:
    print("TypeError on first send")
try:
    gen(1).throw(KeyError("k"))
except KeyError as e:
    print("KeyError", e.args)

once = (x * x for x in range(4))
print(sum(once), sum(once), list(x for x in range(3) if x))

def fib():
    a, b = 0, 1
    while True:
        yield a
        a, b = b, a + b
f = fib()
print([next(f) for _ in range(12)])

def running():
    yield me.send(None)
me = running()
try:
    next(me)
except ValueError:
    print("ValueError: generator already executing")
