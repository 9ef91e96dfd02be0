# oracle: python3
# Names loaded as globals stay right while what they resolve to changes:
# every case loads its names first (so any remembered result exists), then
# changes a global, the built-ins or a globals dict, and loads again.
import builtins
import gc


def attempt(fn):
    try:
        return fn()
    except Exception as e:
        return type(e).__name__


def uses_abs():
    return abs(-2)


def global_shadows_builtin_later():
    global abs
    r = [uses_abs()]
    abs = lambda v: "mine"
    r.append(uses_abs())
    del abs
    r.append(uses_abs())
    return r


def value_changes_in_place():
    global counter
    counter = 1
    def read():
        return counter
    r = [read()]
    for i in range(3):
        counter = counter + 10
        r.append(read())
    return r


def deleted_then_missing():
    global transient
    transient = "here"
    def read():
        return transient
    r = [read()]
    del transient
    r.append(attempt(read))
    transient = "back"
    r.append(read())
    del globals()["transient"]
    r.append(attempt(read))
    return r


def missing_then_defined():
    def read():
        return later_name
    r = [attempt(read), attempt(read)]
    globals()["later_name"] = 5
    r.append(read())
    del globals()["later_name"]
    r.append(attempt(read))
    return r


def builtins_attribute_changed():
    r = [uses_len()]
    saved = builtins.len
    builtins.len = lambda v: -1
    try:
        r.append(uses_len())
    finally:
        builtins.len = saved
    r.append(uses_len())
    return r


def uses_len():
    return len("abc")


def builtins_attribute_added():
    def read():
        return brand_new_builtin
    r = [attempt(read)]
    builtins.brand_new_builtin = "b"
    r.append(read())
    global brand_new_builtin
    brand_new_builtin = "g"
    r.append(read())
    del brand_new_builtin
    r.append(read())
    del builtins.brand_new_builtin
    r.append(attempt(read))
    return r


SOURCE = """
def f():
    return (abs(-1), len([1, 2]), name)
"""


def exec_with_own_dicts():
    d1 = {"name": "d1"}
    d2 = {"name": "d2", "abs": lambda v: "d2abs"}
    exec(SOURCE, d1)
    exec(SOURCE, d2)
    r = [d1["f"](), d2["f"](), d1["f"]()]
    d1["len"] = lambda v: "d1len"
    r.append(d1["f"]())
    r.append(d2["f"]())
    del d2["abs"]
    r.append(d2["f"]())
    d1["name"] = "changed"
    r.append(d1["f"]())
    return r


def fresh_dicts_in_turn():
    # Dicts made and dropped in turn may take each other's memory; each one's
    # own names count (abs is loaded before len).
    r = []
    d = None
    for i in range(12):
        d = None
        gc.collect()
        d = {"name": i}
        if i % 2:
            d["len"] = lambda v, i=i: "own%d" % i
        exec(SOURCE, d)
        r.append(d["f"]())
        r.append(d["f"]())
    return r


def copied_globals():
    d = {"name": "orig"}
    exec(SOURCE, d)
    r = [d["f"]()]
    c = d.copy()
    c["abs"] = lambda v: "copy"
    exec(SOURCE, c)
    r.append(c["f"]())
    r.append(d["f"]())
    return r


def copy_in_place_of_dropped_dict():
    # A copy of globals that define abs, made where dropped globals that
    # lacked it were (tried a few times: where memory goes is not fixed).
    r = []
    for i in range(6):
        d0 = {"abs": str}
        r.append(eval("(abs(-1), len(''))", d0))
        d1 = {}
        r.append(eval("abs(-1)", d1))
        d1 = None
        gc.collect()
        c = d0.copy()
        r.append(eval("abs(-1)", c))
    return r


def exec_globals_and_locals():
    g = {"name": "g"}
    loc = {"name": "l", "abs": lambda v: "local abs"}
    exec("r = (abs(-4), name)\ndef f():\n    return (abs(-4), name)\nr2 = f()", g, loc)
    return [loc["r"], loc["r2"]]


def eval_sees_changes():
    g = {}
    r = [eval("abs(-5)", g)]
    g["abs"] = lambda v: "eval abs"
    r.append(eval("abs(-5)", g))
    return r


def class_body_names():
    class C:
        x = abs(-6)
        abs = lambda v: "class abs"
        y = abs(-6)
        def m(self):
            return abs(-6)
    return [C.x, C.y, C().m()]


def many_names():
    # More names than a small cache holds, each changed once.
    names = ["g%d" % i for i in range(80)]
    for i, n in enumerate(names):
        globals()[n] = i
    src = "def read():\n    return [" + ", ".join(names) + "]\n"
    exec(src, globals())
    first = read()
    for i, n in enumerate(names):
        if i % 7 == 0:
            globals()[n] = -i
        if i % 11 == 0:
            del globals()[n]
    second = attempt(read)
    for i, n in enumerate(names):
        globals()[n] = i * 2
    third = read()
    return [sum(first), second, sum(third)]


def many_new_globals_after_load():
    def read():
        return min(3, 4)
    r = [read()]
    for i in range(40):
        globals()["filler%d" % i] = i
    r.append(read())
    globals()["min"] = max
    r.append(read())
    del globals()["min"]
    r.append(read())
    return r


def function_of_other_globals():
    d = {}
    exec("def f():\n    return abs(-7)\n", d)
    f = d["f"]
    r = [f(), uses_abs()]
    d["abs"] = str
    r.append(f())
    r.append(uses_abs())
    return r


def generator_globals():
    d = {"k": 1}
    exec("def gen():\n    while True:\n        yield (k, abs(-1))\n", d)
    g = d["gen"]()
    r = [next(g)]
    d["k"] = 2
    d["abs"] = lambda v: "gen abs"
    r.append(next(g))
    return r


CASES = [
    global_shadows_builtin_later,
    value_changes_in_place,
    deleted_then_missing,
    missing_then_defined,
    exec_with_own_dicts,
    fresh_dicts_in_turn,
    copied_globals,
    copy_in_place_of_dropped_dict,
    exec_globals_and_locals,
    eval_sees_changes,
    class_body_names,
    many_names,
    many_new_globals_after_load,
    function_of_other_globals,
    generator_globals,
    # Last: once the built-ins change, they stay changed for the program;
    # two cases again with changed built-ins.
    builtins_attribute_changed,
    builtins_attribute_added,
    global_shadows_builtin_later,
    exec_with_own_dicts,
]

for case in CASES:
    print(case.__name__, attempt(case))
