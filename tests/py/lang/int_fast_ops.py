# oracle: python3
# + - * // % >> and comparisons of integers around the small-integer limits
# (results that overflow into big integers and back), as values and as the
# conditions of if and while, mixed with bools and big integers.
edge = [0, 1, -1, 2, 3, 2 ** 29, 2 ** 30 - 1, 2 ** 30, -(2 ** 30), -(2 ** 30) - 1, 2 ** 31, -(2 ** 62), True, False]

def table(a, b):
    r = [a + b, a - b, b - a]
    x = a
    x += b
    r.append(x)
    x -= b
    x -= b
    r.append(x)
    r.append([a < b, a > b, a == b, a <= b, a >= b, a != b])
    r.append(a * b)
    for f in (lambda: a // b, lambda: a % b, lambda: a >> b if abs(b) < 100 else "-"):
        try:
            r.append(f())
        except (ZeroDivisionError, ValueError) as e:
            r.append(type(e).__name__)
    y = a
    y *= b
    r.append(y)
    z = a
    try:
        z %= b
    except ZeroDivisionError as e:
        z = type(e).__name__
    r.append(z)
    conds = ""
    if a < b:
        conds += "<"
    if a > b:
        conds += ">"
    if a == b:
        conds += "="
    if a <= b:
        conds += "l"
    if a >= b:
        conds += "g"
    if a != b:
        conds += "!"
    if not a < b:
        conds += "n"
    r.append(conds)
    return r

for a in edge:
    for b in edge:
        print(a, b, table(a, b))

# Loop counters and conditions that cross the limit.
i = 2 ** 30 - 3
n = 0
while i < 2 ** 30 + 3:
    i += 1
    n += 1
print(i, n)
i = -(2 ** 30) + 2
while i > -(2 ** 30) - 2:
    i -= 1
print(i)

# Floor division and modulo signs, shifts by large counts.
print([(p // q, p % q) for p in (7, -7, 0, 2 ** 30 - 1) for q in (2, -2, 3, -3, 2 ** 30)])
print([(-5) >> k for k in (0, 1, 30, 31, 32, 100)], [5 >> k for k in (0, 2, 31, 64)])
