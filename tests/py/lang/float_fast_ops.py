# Arithmetic and comparisons of floats with floats, small integers, large
# integers and bools, in loops (so each operator runs many times), with
# division by zero and infinities: the interpreter's shortcuts for these must
# give what the runtime's operators give (single precision).
vals = [0.0, -0.0, 0.5, -1.25, 3.0, 1048576.0, 7, -3, 0, 2 ** 40, True, float("inf"), -float("inf")]

def ops(a, b):
    out = [a + b, a - b, a * b]
    for k in range(2):
        out.append(a < b)
        out.append(a > b)
        out.append(a <= b)
        out.append(a >= b)
        out.append(a == b)
        out.append(a != b)
    try:
        out.append(a / b)
    except ZeroDivisionError:
        out.append("ZeroDivisionError")
    return out

for a in vals:
    for b in vals:
        if isinstance(a, float) or isinstance(b, float):
            r = ops(a, b)
            print(a, b, ["nan" if x != x else x for x in r])

# Exact comparisons of a float with an integer it does not hold exactly.
big = 2 ** 24 + 1
f = 16777216.0
print(big > f, big == f, f < big, f + 1 == f, -big < -f)

# Accumulation in place.
s = 0.0
i = 0
while i < 1000:
    s += 0.25
    s -= 0.125
    s *= 1.0
    i += 1
print(s, s / 4, s / 0.5)
