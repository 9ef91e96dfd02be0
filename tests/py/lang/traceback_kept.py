# Tracebacks read long after the raise: the functions that raised may be gone
# and their memory reused, the traceback may be deep, shared or read twice;
# every entry still names its file, line and function.
import gc
import traceback


def show(e, limit=None):
    traceback.print_exception(e, limit=limit)


# The raising function is deleted and collected before the traceback is read.
def make_failer():
    def failer(n):
        if n:
            return failer(n - 1)
        raise KeyError("gone")
    return failer


f = make_failer()
try:
    f(2)
except KeyError as e:
    kept = e
del f
gc.collect()
junk = [[i] * 3 for i in range(300)]
show(kept)
show(kept)

# A deep traceback: every frame is recorded; the limits pick the ends.
def down(n):
    if n == 0:
        raise ValueError("bottom")
    return down(n - 1)


try:
    down(40)
except ValueError as e:
    deep = e
text = traceback.format_exception(deep)[0]
print(text.count("in down"), text.count("line 36, in down"), text.count("line 35, in down"))
show(deep, 2)
show(deep, -2)

# Re-raised from a handler and through finally: entries of every frame.
def middle():
    try:
        down(1)
    except ValueError:
        raise
    finally:
        pass


def outer():
    try:
        middle()
    except ValueError as e:
        raise RuntimeError("wrapped") from e


try:
    outer()
except RuntimeError as e:
    show(e)

# Code compiled under another file name, and a traceback moved to another
# exception.
src = "def g():\n    x = 1\n    return x // 0\n"
ns = {}
exec(compile(src, "other.py", "exec"), ns)
try:
    ns["g"]()
except ZeroDivisionError as e:
    first = e
second = OSError("second")
second.__traceback__ = first.__traceback__
show(second)
show(first)
