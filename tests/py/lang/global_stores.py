# oracle: python3
# Stores to globals (module-level names and `global` statements) land in the
# globals dict that a later read, globals() or another function sees, while
# the dict gains, loses and regrows its keys between the stores.
import gc

log = []

# Module-level loop: the names are loaded and stored many times.
total = 0
for step in range(40):
    total += step
    if step == 10:
        del total
        total = 1000
    if step == 20:
        globals()["total"] = -5
    if step == 30:
        for k in range(60):
            globals()["filler_%d" % k] = k  # the table grows and moves
log.append(("loop", total, step))
for k in range(60):
    del globals()["filler_%d" % k]
# A store right after the table moved, with no load in between.
probe = 1
log.append(("probe", probe))
for k in range(100):
    globals()["more_%d" % k] = k
probe = 2
log.append(("probe moved", probe, globals()["probe"]))
for k in range(100):
    del globals()["more_%d" % k]
total += 1
log.append(("after removals", total, globals()["total"]))


def bump():
    global counter
    counter += 1
    return counter


counter = 0
seen = [bump(), bump()]
globals()["counter"] = 100
seen.append(bump())
del counter
try:
    bump()
except NameError as e:
    seen.append("NameError")
counter = 7
seen.append(bump())
log.append(("global statement", seen, counter))


def run_in(ns, src):
    exec(src, ns)
    return {k: v for k, v in ns.items() if k != "__builtins__"}


# Module-level code of exec'd source stores into the dict it was given; a
# dict that dies and a new one at its address get their own values.
src = """
v = 0
for i in range(5):
    v = v + i
    w = v * 2
"""
a = {}
log.append(("exec a", sorted(run_in(a, src).items())))
for r in range(4):
    d = {"v": r}
    log.append(("exec fresh", r, sorted(run_in(d, src).items())))
    del d
    gc.collect()
shared = {"v": 0}
run_in(shared, "v = 1")
copy = dict(shared)
run_in(shared, "v = 2")
log.append(("copy kept", copy["v"], shared["v"]))
ns = {}
run_in(ns, "x = 1\nx = 2")
ns.clear()
run_in(ns, "y = 3\nx = 4\nx = 5")
log.append(("cleared", sorted(k for k in ns if k != "__builtins__"), ns["x"]))

# Class bodies store into their own namespace, not the module's.
name_in_class = "module"


class Holder:
    name_in_class = "class"
    name_in_class = name_in_class + "!"


log.append(("class body", name_in_class, Holder.name_in_class))

for entry in log:
    print(entry)
