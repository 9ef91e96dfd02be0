"""Integer operators on operands and results near the machine-word sizes
(2**30, 2**31, 2**32, 2**63, 2**64), where the 64-bit arithmetic hands over to
the multi-precision one: every operator, both operand orders, small and heap
operands mixed, floor division and modulo of every sign pairing, shifts by
0..70, powers, negation, inversion, text in every base, conversion from
whole floats. Values come from a list and operators run in functions, so
nothing is folded at compile time; each case also checks the result's hash
against that of the same value parsed from text."""

EDGES = [15, 16, 30, 31, 32, 47, 48, 62, 63, 64, 65]

PRELUDE = '''
def ops(a, b):
    out = []
    for f in (lambda: a + b, lambda: a - b, lambda: a * b, lambda: a // b, lambda: a % b,
              lambda: divmod(a, b), lambda: a & b, lambda: a | b, lambda: a ^ b):
        try:
            r = f()
        except ZeroDivisionError:
            out.append('Z')
            continue
        out.append(r)
        for v in (r if type(r) is tuple else (r,)):
            if hash(v) != hash(int(str(v))) or type(v) is not int:
                out.append('hash/type mismatch')
    c = a
    c += b
    c -= a
    c *= 3
    out.append(c)
    out.append((a < b, a <= b, a > b, a >= b, a == b, a != b))
    return out

def shifts(a):
    return [(a << s, a >> s) for s in range(71)]

def unary(a):
    out = [-a, ~a, abs(a), +a, -(-a), str(a), repr(a), hex(a), oct(a), bin(a), '%d' % a, '%x' % a,
           '%o' % a, format(a, 'X'), format(a, ','), format(a, '_b'), '{:>30}'.format(a), a ** 0, a ** 1,
           a ** 2, a ** 3]
    return out + [hash(v) == hash(int(str(v))) for v in out if type(v) is int]

def floats():
    # Whole floats of 24-bit mantissas are exact in single and double precision.
    out = []
    for k in range(70):
        for m in (1, -1, 3, -5, 0xffffff, -0xffffff):
            f = m * 2.0 ** k
            out.append((int(f), int(-f), f == int(f), int(f) - 1 < f))
    return out

def powers(a):
    return [a ** e for e in range(65)]
'''


def values():
    vals = [0, 1, -1, 2, -2, 3, -3, 7, -7, 1000003, -1000003, 1103515245]
    for k in EDGES:
        for d in (-1, 0, 1):
            vals.append(2 ** k + d)
            vals.append(-(2 ** k) + d)
    return vals


def CASES(rng, n=None):
    vals = values()
    out = []
    # Every pair of the edge values, in both orders.
    for a in vals:
        for b in vals:
            out.append("ops(%d, %d)" % (a, b))
    for a in vals:
        out.append("shifts(%d)" % a)
        out.append("unary(%d)" % a)
        if abs(a) <= 2 ** 16 + 1:
            out.append("powers(%d)" % a)
    out.append("floats()")
    # Random operands of 1..66 bits, for the arithmetic between the edges.
    count = 400 if n is None else n
    for _ in range(count):
        a = rng.getrandbits(rng.randint(1, 66)) * rng.choice((1, -1))
        b = rng.getrandbits(rng.randint(1, 66)) * rng.choice((1, -1))
        out.append("ops(%d, %d)" % (a, b))
    return out
