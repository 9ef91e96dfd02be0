# getattr/hasattr/setattr/delattr, globals/locals, dir, isinstance/issubclass.
print(getattr(int, "__name__"), getattr(1, "missing", 5))
append = getattr([], "append")
print(callable(append))
try:
    getattr(1, "missing")
except AttributeError:
    print("AttributeError")
try:
    getattr(1, 2)
except TypeError:
    print("TypeError")
print(hasattr([], "append"), hasattr(1, "missing"))
for args in ((int, "x", 1), (int, "x")):
    try:
        (setattr if len(args) == 3 else delattr)(*args)
    except (AttributeError, TypeError):
        print("read-only")

g = globals()
g["made_here"] = 42
print(made_here, globals() is g, locals() is g)
def f():
    return globals() is g
print(f())
print("made_here" in dir(), "append" in dir([]), "start" in dir(range(1)))

print(isinstance(1, int), isinstance(True, int), isinstance(1, str), isinstance("a", (int, str)))
print(isinstance([], list), isinstance(range(1), range), isinstance(1.0, (int,)))
print(issubclass(KeyError, LookupError), issubclass(KeyError, Exception), issubclass(KeyError, ValueError))
print(issubclass(bool, int), issubclass(int, bool), issubclass(ZeroDivisionError, ArithmeticError))
for args in ((1, 2), (1, int)):
    try:
        (isinstance if args[0] == 1 and args[1] == 2 else issubclass)(*args)
    except TypeError:
        print("TypeError")
