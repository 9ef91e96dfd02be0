# oracle: python3
# Bound methods kept in variables, attributes, containers and arguments and
# called later: the same results, errors and object passed as self as a
# direct method call.
def attempt(fn):
    try:
        return fn()
    except Exception as e:
        return type(e).__name__


class Acc:
    def __init__(self):
        self.items = []

    def add(self, v, times=1, *, tag=""):
        for _ in range(times):
            self.items.append(str(v) + tag)
        return len(self.items)

    def fail(self, v):
        raise KeyError(v)

    def count_down(self, n):
        return 0 if n == 0 else 1 + self.down(n - 1)

    def gen(self, n):
        for i in range(n):
            yield i * len(self.items)

    @classmethod
    def make(cls, n):
        a = cls()
        a.add(n)
        return a

    @staticmethod
    def twice(v):
        return v * 2


def forms():
    a = Acc()
    add = a.add
    r = [add(1), add(2, 2), add(3, tag="!"), add(v=4), add(5, times=2, tag="?")]
    r.append(attempt(lambda: add()))
    r.append(attempt(lambda: add(1, 2, 3)))
    r.append(attempt(lambda: add(1, nope=2)))
    args = (6, 1)
    r.append(add(*args))
    r.append(add(7, **{"tag": "#"}))
    return r, a.items


def stored_in_attributes_and_lists():
    a = Acc()
    a.down = a.count_down  # an instance member holding a bound method
    holder = [a.add, Acc().add]
    r = [a.down(5), holder[0]("x"), holder[1]("y"), holder[1]("z")]
    table = {"add": a.add}
    r.append(table["add"]("w", 2))
    return r, a.items


def exceptions():
    a = Acc()
    f = a.fail
    r = [attempt(lambda: f(1))]
    try:
        f("k")
    except KeyError as e:
        r.append(e.args)
    return r


def classmethods_and_statics():
    make = Acc.make
    twice = Acc.twice
    a = make(9)
    return [a.items, twice(21), type(make(1)).__name__]


def generators_from_bound():
    a = Acc()
    a.add(1)
    a.add(2)
    g = a.gen
    return [list(g(4)), sum(g(3))]


def callbacks():
    seen = []

    class Button:
        def __init__(self, name):
            self.name = name

        def press(self, how):
            seen.append((self.name, how))
            return self.name

    def fire(cb, how):
        return cb(how)

    buttons = [Button("a"), Button("b")]
    handlers = [b.press for b in buttons]
    r = [fire(h, i) for i, h in enumerate(handlers)]
    r.append(list(map(buttons[0].press, ["m1", "m2"])))
    return r, seen


def deep_bound_recursion():
    a = Acc()
    a.down = a.count_down
    return a.down(30)


CASES = [
    forms,
    stored_in_attributes_and_lists,
    exceptions,
    classmethods_and_statics,
    generators_from_bound,
    callbacks,
    deep_bound_recursion,
]

for case in CASES:
    print(case.__name__, attempt(case))
