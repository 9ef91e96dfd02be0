# exit: 1
# An exception that escapes several calls and a generator is recorded at
# each call, with the line of the call, innermost last.
def fail(x):
    raise ValueError("failed " + str(x))

def level3(x):
    return fail(x)

def produce(x):
    yield 1
    yield level3(x)

def level2(x):
    total = 0
    for v in produce(
            x):
        total += v
    return total

def level1(x):
    return [level2(v) for v in (x,)]

print("start")
level1(7)
print("never")
