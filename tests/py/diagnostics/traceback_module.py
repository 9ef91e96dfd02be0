# traceback.print_exception and format_exception: limits, a given or absent
# traceback, chains, a file, and the exception left as it was.
import sys
import traceback


def inner():
    raise ValueError("inner fault")


def outer():
    try:
        inner()
    except ValueError:
        raise KeyError("outer fault")


try:
    outer()
except KeyError as e:
    err = e

text = traceback.format_exception(err)
print(type(text).__name__, len(text))
print(text[0], end="")
print("--- limit=1")
traceback.print_exception(err, limit=1)
print("--- limit=-1")
traceback.print_exception(err, limit=-1)
print("--- no traceback")
traceback.print_exception(err, None, None)
print("--- limit=0 prints every entry")
print(traceback.format_exception(err, limit=0) == text)
print("--- chain=False")
traceback.print_exception(err, chain=False)
print(type(err.__context__).__name__, err.__traceback__ is not None)
print("--- the traceback of another exception")
try:
    inner()
except ValueError as e2:
    traceback.print_exception(err, err, e2.__traceback__, chain=False)
print("--- tb given with limit 0 shows none")
traceback.print_exception(err, err, err.__traceback__, limit=0, chain=False)


class Sink:
    def __init__(self):
        self.parts = []

    def write(self, s):
        self.parts.append(s)


for args, kw in [((err, err), {}), ((err,), {"tb": None}), ((5,), {}), ((err, err, 7), {}),
                 ((err,), {"file": Sink()})]:
    try:
        traceback.format_exception(*args, **kw)
    except (TypeError, ValueError) as e:
        print(type(e).__name__)
print("--- to a stream")
traceback.print_exception(err, None, None, chain=False, file=sys.stdout)
try:
    traceback.print_exception(err, file=5)
except OSError:
    print("OSError for a file that cannot be written")
