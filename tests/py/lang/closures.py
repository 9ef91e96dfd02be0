# Closures, nonlocal and global bindings, default-argument capture.
def make_counter():
    n = 0
    def inc(k=1):
        nonlocal n
        n += k
        return n
    return inc
c1, c2 = make_counter(), make_counter()
c1(); c1(5)
print(c1(), c2())

def outer():
    x = 1
    def mid():
        def inner():
            return x + 1
        return inner
    x = 10  # the cell is read when inner runs, not when it is made
    return mid()()
print(outer())

late = [lambda: i for i in range(3)]
bound = [lambda i=i: i * i for i in range(4)]
print([f() for f in late], [f() for f in bound])

def shared():
    v = []
    def push(x):
        v.append(x)
    def get():
        return v
    return push, get
push, get = shared()
push(1); push(2)
print(get())

def swap_nonlocal():
    a, b = 1, 2
    def swap():
        nonlocal a, b
        a, b = b, a
    swap()
    return a, b
print(swap_nonlocal())

g = 5
def set_global():
    global g
    g = 7
    def read():
        return g
    return read
r = set_global()
print(g, r())

def adder(n):
    return lambda x: x + n
add3 = adder(3)
print(add3(4), adder(-1)(1), (lambda *a, **k: (a, sorted(k)))(1, z=2))

def unbound():
    try:
        print(y)
    except NameError as e:
        print(type(e).__name__)
    y = 1
unbound()

def deco(fn):
    calls = [0]
    def wrapper(*a, **k):
        calls[0] += 1
        return fn(*a, **k), calls[0]
    return wrapper
@deco
def add(a, b):
    return a + b
print(add(1, 2), add(b=3, a=4))
