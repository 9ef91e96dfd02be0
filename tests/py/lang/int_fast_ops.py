# oracle: python3
# + - and comparisons of integers around the small-integer limits (results
# that overflow into big integers and back), as values and as the conditions
# of if and while, mixed with bools and big integers.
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
