# exit: 1
# An exception that escapes several calls is recorded at each call, with the
# line of the call, innermost last.
def fail(x):
    raise ValueError("failed " + str(x))

def level3(x):
    return fail(x)

def level2(x):
    total = 0
    total += level3(
        x)
    return total

def level1(x):
    return [level2(v) for v in (x,)]

print("start")
level1(7)
print("never")
