# Recursion benchmark: naive Fibonacci, Towers of Hanoi and a recursive tree
# build and walk (all shallow enough for the board's stack).
def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)

def hanoi(n, a, b, c):
    if n == 0:
        return 0
    return hanoi(n - 1, a, c, b) + 1 + hanoi(n - 1, c, b, a)

def tree(d):
    return (tree(d - 1), tree(d - 1)) if d else None

def count(t):
    return 1 if t is None else 1 + count(t[0]) + count(t[1])

total = 0
for r in range(60):
    total += fib(24) + hanoi(16, 1, 2, 3) + count(tree(13))
print(total)
