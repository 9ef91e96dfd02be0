"""Integer operators, conversions and formatting across the boundaries of the
small and the machine-word representations (2**30, 2**31, 2**32, 2**63, 2**64)."""

EDGES = [30, 31, 32, 63, 64]


def values(rng):
    vals = [0, 1, -1, 2, -2, 3, 7, -7, 255, -256]
    for k in EDGES:
        for d in (-2, -1, 0, 1, 2):
            vals.append(2 ** k + d)
            vals.append(-(2 ** k) + d)
    for _ in range(20):
        vals.append(rng.randint(-2 ** 100, 2 ** 100))
        vals.append(rng.randint(-2 ** 20, 2 ** 20))
    return vals


def lit(v):
    return "(%d)" % v


def pick(rng, vals):
    v = rng.choice(vals)
    r = rng.random()
    if r < 0.05:
        return "True" if v & 1 else "False"
    return lit(v)


BINOPS = ["+", "-", "*", "//", "%", "&", "|", "^", "<", "<=", ">", ">=", "==", "!="]
UNOPS = ["-", "~", "+", "abs"]


def CASES(rng, n=2000):
    vals = values(rng)
    out = []
    for _ in range(n):
        kind = rng.random()
        a = pick(rng, vals)
        if kind < 0.45:
            b = pick(rng, vals)
            out.append("%s %s %s" % (a, rng.choice(BINOPS), b))
        elif kind < 0.55:
            sh = rng.choice([0, 1, 2, 15, 16, 29, 30, 31, 32, 33, 62, 63, 64, 65, 100, rng.randint(0, 70)])
            op = rng.choice(["<<", ">>"])
            out.append("%s %s %d" % (a, op, sh))
        elif kind < 0.6:
            e = rng.choice([0, 1, 2, 3, 5, 7, 31, 32, 33, 63, 64])
            base = rng.choice([0, 1, -1, 2, -2, 3, 10, -10, 2 ** 15, 2 ** 16 + 1, 46341, -46341, 65536])
            out.append("(%d) ** %d" % (base, e))
        elif kind < 0.65:
            out.append("divmod(%s, %s)" % (a, pick(rng, vals)))
        elif kind < 0.72:
            if rng.random() < 0.5:
                out.append("%s(%s)" % (rng.choice(UNOPS[3:]), a))
            else:
                out.append("%s%s" % (rng.choice(UNOPS[:3]), a))
        elif kind < 0.8:
            f = rng.choice(["str", "hex", "oct", "bin", "int", "bool"])
            out.append("%s(%s)" % (f, a))
        elif kind < 0.85:
            base = rng.choice([2, 8, 10, 16, 36])
            conv = {2: "bin", 8: "oct", 16: "hex"}.get(base)
            if conv:
                out.append("int(%s(%s), 0)" % (conv, a))
            else:
                out.append("int(str(%s), %d)" % (a, base) if base == 10 else "int('%s', 36)" % rng.choice(["z", "-zz", "1" * 15, "zzzzzzzzzzzzzz"]))
        elif kind < 0.9:
            out.append("%s.bit_length()" % a)
        elif kind < 0.95:
            length = rng.choice([1, 2, 4, 5, 8, 9, 16])
            signed = rng.choice([True, False])
            order = rng.choice(["big", "little"])
            out.append("%s.to_bytes(%d, '%s', signed=%s)" % (a, length, order, signed))
        else:
            out.append("int.from_bytes(%s.to_bytes(9, 'little', signed=True)[:%d], '%s')"
                       % (lit(rng.choice(vals) % 2 ** 70 - 2 ** 69), rng.randint(1, 9),
                          rng.choice(["big", "little"])))
    return out


def SKIP(expr, want):
    # Three-argument pow and signed from_bytes are not part of the language here.
    return False
