# Comparing and hashing containers nested deeper than the machine stack
# allows raises RuntimeError (the recursion limit) instead of overflowing the
# stack; shallow nesting still compares and hashes.
def nested_lists(n):
    a = []
    for i in range(n):
        a = [a]
    return a


def nested_tuples(n):
    t = (0,)
    for i in range(n):
        t = (t, i)
    return t


def nested_frozensets(n):
    f = frozenset()
    for i in range(n):
        f = frozenset([f, i])  # hashes f, so all of it
    return hash(f) == hash(f)


def attempt(f):
    try:
        return f()
    except RuntimeError:
        return "RuntimeError"


for n in (10, 3000):
    a, b = nested_lists(n), nested_lists(n)
    print(n, "lists", attempt(lambda: a == b), attempt(lambda: a != b), attempt(lambda: a < [b]), attempt(lambda: a in [b]))
    del a, b
    t, u = nested_tuples(n), nested_tuples(n)
    print(n, "tuples", attempt(lambda: t == u), attempt(lambda: t <= u), attempt(lambda: hash(t) == hash(u)),
          attempt(lambda: {t: 1}.get(u)), attempt(lambda: sorted([u, t]) == [t, u]))
    del t, u
    print(n, "frozensets", attempt(lambda: nested_frozensets(n)))
