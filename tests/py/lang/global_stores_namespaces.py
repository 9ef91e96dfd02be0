# oracle: python3
# Stores to globals (module code's names, `global` statements, exec'd code)
# land in the right dict while the globals change shape: each case loads the
# names first (so any remembered slot exists), then stores, deletes, grows
# the dict or switches dicts, and loads again.
def attempt(fn):
    try:
        return fn()
    except Exception as e:
        return type(e).__name__

# Module code: a loop storing and loading the same names.
total = 0
for i in range(2000):
    total += i
print(total, i)

# A class body's names are its own, even when a global of the name exists.
x = "global"
class C:
    print(x)
    x = "class"
    y = x
    for k in range(3):
        x = x + str(k)
print(x, C.x, C.y, C.k)

# Deleted, then stored again; stored after the dict grew past many new keys.
a = 1
a = 2
del a
print(attempt(lambda: a))
a = 3
print(a)
b = 10
for n in range(200):
    globals()["extra_%d" % n] = n
    b = b + 1
print(b, extra_199)
for n in range(200):
    del globals()["extra_%d" % n]
b = b * 2
print(b)

# `global` statements in functions, interleaved with module stores.
counter = 0
def bump(n):
    global counter
    for _ in range(n):
        counter = counter + 1
    return counter
print(bump(5), counter)
counter = 100
print(bump(2), counter)
def drop():
    global counter
    del counter
drop()
print(attempt(lambda: counter))
print(bump(0) if False else attempt(lambda: bump(1)))
counter = 7
print(bump(1))

# Stores through globals() and through a function's globals seen by the module.
g = 1
globals()["g"] = 2
print(g)
def set_g(v):
    global g
    g = v
set_g(3)
print(g)
g = 4
print(globals()["g"])

# exec with one dict (its code stores as module code does) and with separate
# locals (stores go to the locals, the globals keep their value).
shared = {"v": 1}
code = "for j in range(3):\n    v = v + j\nw = v"
exec(code, shared)
exec(code, shared)
print(shared["v"], shared["w"], shared["j"])
glob, loc = {"v": 1}, {}
exec(code, glob, loc)
print(glob["v"], loc["v"], loc["w"])
exec("v = 5", glob, loc)
print(glob["v"], loc["v"])
v = "mine"
exec("v = v * 2", {"v": "theirs"})
print(v)

# Fresh dicts at the address of freed ones.
for r in range(30):
    d = {"q": r}
    exec("q = q + 1\nq = q + 1", d)
    if d["q"] != r + 2:
        print("wrong", r, d["q"])
print("fresh dicts ok")
