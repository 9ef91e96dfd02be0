# Tracebacks through sum() of generators: an error raised in the generator,
# in a generator it delegates to, and in the addition at the call.
import sys

def show(fn):
    try:
        fn()
    except Exception as e:
        sys.print_exception(e)

def items(n):
    for i in range(n):
        yield 10 // (n - 1 - i)

def delegating(n):
    yield from items(n)

def total(gen):
    return sum(gen)

def texts():
    yield 1
    yield "a"

show(lambda: total(items(3)))
show(lambda: total(delegating(2)))
show(lambda: total(x for x in delegating(2)))
show(lambda: total(texts()))
print(total(items(0)))
