# exit: 1
# An uncaught exception raised from another prints both tracebacks, innermost call last.
def inner(d):
    return d["missing"]

def outer():
    try:
        inner({})
    except KeyError as e:
        raise ValueError("lookup failed") from e

def handled():
    try:
        1 / 0
    except ZeroDivisionError:
        print("handled")

handled()
print("start")
outer()
print("never")
