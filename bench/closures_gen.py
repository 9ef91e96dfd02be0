# Closure and generator benchmark: counters and adders made by closures,
# generator pipelines and generator expressions.
def make_counter():
    n = 0
    def inc(k):
        nonlocal n
        n += k
        return n
    return inc

def make_adder(k):
    return lambda v: v + k

def gen_range(n):
    i = 0
    while i < n:
        yield i
        i += 1

def pairs(src):
    prev = None
    for v in src:
        if prev is not None:
            yield prev, v
        prev = v

total = 0
for r in range(560):
    c = make_counter()
    adders = [make_adder(i) for i in range(10)]
    for i in range(3000):
        total += adders[i % 10](c(1))
    total += sum(a * b for a, b in pairs(gen_range(6000)))
    total += sum(x for x in gen_range(5000) if x % 3)
print(total)
