# exit: 1
# Exceptions from class calls: one raised in __init__ has an entry for
# __init__ and for each call on the way, with the line of each call; an
# __init__ that returns a value is reported at the class call.
import sys


class Checked:
    def __init__(self, v):
        self.v = check(v)


def check(v):
    if v < 0:
        raise ValueError("negative")
    return v


class Bad:
    def __init__(self, v):
        return v


def make(v):
    return Checked(
        v)


try:
    make(-2)
except ValueError as e:
    sys.print_exception(e)
try:
    Bad(1)
except TypeError as e:
    sys.print_exception(e)
print(make(3).v)
make(-1)
