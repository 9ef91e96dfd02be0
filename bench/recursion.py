# Recursion benchmark: naive Fibonacci, Ackermann-style recursion and a
# recursive tree build and walk.
def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)

def ack(m, n):
    if m == 0:
        return n + 1
    if n == 0:
        return ack(m - 1, 1)
    return ack(m - 1, ack(m, n - 1))

def tree(d):
    return (tree(d - 1), tree(d - 1)) if d else None

def count(t):
    return 1 if t is None else 1 + count(t[0]) + count(t[1])

total = 0
for r in range(20):
    total += fib(27) + ack(2, 60) + count(tree(15))
print(total)
