# Generator benchmark: chained generators, generator expressions and yield from.
def numbers(n):
    for i in range(n):
        yield i
def evens(src):
    for v in src:
        if v % 2 == 0:
            yield v
def scaled(src, k):
    yield from (v * k for v in src)
total = 0
for _ in range(52):
    total += sum(scaled(evens(numbers(200000)), 3))
print(total)
