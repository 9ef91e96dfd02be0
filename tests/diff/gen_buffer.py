"""bytearray, array.array and memoryview: construction, element access,
slices with any step, slice assignment, growth, operators, comparisons,
membership and the bytes methods, against python3's results.

Not generated (documented differences): array + bytes and array == bytes
(any buffer counts here), memoryview slices with a step other than 1, and
memoryview formats and attributes beyond cast/hex/tobytes/tolist; the
codes l and L (8 bytes in a 64-bit python3); UnicodeDecodeError (raised as
UnicodeError here); CPython's escaping of ' inside a bytearray repr that
uses double quotes."""

PRELUDE = '''
from array import array

def run(o, steps):
    for name, args in steps:
        if name == 'set':
            o[args[0]] = args[1]
        elif name == 'del':
            del o[args[0]]
        elif name == 'iadd':
            o += args[0]
        elif name == 'imul':
            o *= args[0]
        else:
            getattr(o, name)(*args)
    return o
'''

# l and L are 8 bytes in a 64-bit python3, 4 here.
CODES = "bBhHiIqQfd"
RANGES = {"b": (-128, 127), "B": (0, 255), "h": (-32768, 32767), "H": (0, 65535),
          "i": (-2 ** 31, 2 ** 31 - 1), "I": (0, 2 ** 32 - 1), "l": (-2 ** 31, 2 ** 31 - 1),
          "L": (0, 2 ** 32 - 1), "q": (-2 ** 63, 2 ** 63 - 1), "Q": (0, 2 ** 64 - 1)}
FLOATS = ["0.5", "-2.25", "1.0", "100.0", "-0.0", "3.75"]


def elem(rng, code, edge=0.15):
    if code in "fd":
        return rng.choice(FLOATS)
    lo, hi = RANGES.get(code, (0, 255))
    r = rng.random()
    if r < edge:
        return str(rng.choice([lo, hi, lo - 1, hi + 1]))
    return str(rng.randint(max(lo, -300), min(hi, 300)))


def ctor(rng):
    r = rng.random()
    n = rng.randint(0, 8)
    if r < 0.4:
        vals = [str(rng.randint(0, 255)) for _ in range(n)]
        form = rng.choice(["bytearray([%s])", "bytearray(bytes([%s]))", "bytearray(array('B', [%s]))"])
        return "bytearray", "B", form % ", ".join(vals)
    code = rng.choice(CODES)
    vals = [elem(rng, code, 0.0) for _ in range(n)]
    return "array", code, "array('%s', [%s])" % (code, ", ".join(vals))


def slice_text(rng, n):
    def b():
        return rng.choice(["None", str(rng.randint(-n - 2, n + 2))])
    step = rng.choice(["None", "None", "1", "2", "-1", "-2", "3"])
    return "slice(%s, %s, %s)" % (b(), b(), step)


def step(rng, kind, code, n):
    r = rng.random()
    if r < 0.2:
        return "('append', (%s,))" % elem(rng, code)
    if r < 0.3:
        return "('extend', ([%s],))" % ", ".join(elem(rng, code, 0.0) for _ in range(rng.randint(0, 4)))
    if r < 0.45:
        return "('set', (%d, %s))" % (rng.randint(-n - 1, n), elem(rng, code))
    if r < 0.55:
        return "('del', (%d,))" % rng.randint(-n - 1, n)
    if r < 0.65:
        return "('del', (%s,))" % slice_text(rng, n)
    if r < 0.8:
        vals = ", ".join(elem(rng, code, 0.0) for _ in range(rng.randint(0, 5)))
        src = ("bytearray([%s])" % vals) if kind == "bytearray" and rng.random() < 0.5 else (
            "array('%s', [%s])" % (code if kind == "array" else "B", vals))
        sl = slice_text(rng, n) if rng.random() < 0.6 else "slice(%d, %d)" % (rng.randint(0, n), rng.randint(0, n))
        return "('set', (%s, %s))" % (sl, src)
    if r < 0.9:
        return "('iadd', (%s,))" % (("bytearray([%s])" if kind == "bytearray" else "array('" + code + "', [%s])")
                                   % ", ".join(elem(rng, code, 0.0) for _ in range(rng.randint(0, 3))))
    return "('imul', (%d,))" % rng.randint(-1, 3)


BA_METHODS = ["upper()", "lower()", "strip()", "split()", "find(b'a')", "count(b'a')", "hex()",
              "startswith(b'a')", "replace(b'a', b'xy')", "partition(b'b')", "decode()", "isdigit()",
              "rfind(b'b')", "center(12)", "join([b'1', bytearray(b'2')])", "endswith((b'a', b'c'))"]


def CASES(rng, n=1500):
    out = []
    for _ in range(n):
        kind, code, c = ctor(rng)
        r = rng.random()
        if r < 0.4:
            steps = ", ".join(step(rng, kind, code, 8) for _ in range(rng.randint(1, 4)))
            out.append("run(%s, [%s])" % (c, steps))
        elif r < 0.5:
            out.append("%s[%s]" % (c, slice_text(rng, 8)))
        elif r < 0.6:
            out.append("%s[%d]" % (c, rng.randint(-9, 8)))
        elif r < 0.7:
            _, code2, c2 = ctor(rng)
            if kind == "array" and rng.random() < 0.5:
                c2 = "array('%s', %s)" % (code, c)
            op = rng.choice(["==", "!=", "<", "<=", ">", ">="])
            out.append("%s %s %s" % (c, op, c2))
        elif r < 0.75:
            out.append("%s in %s" % (elem(rng, code, 0.0), c))
        elif r < 0.8:
            out.append("%s * %d" % (c, rng.randint(-1, 3)))
        elif r < 0.85:
            out.append("list(memoryview(%s)[%d:%d])" % (c, rng.randint(-3, 5), rng.randint(-3, 9)))
        elif r < 0.9:
            out.append("(bytes(memoryview(%s)), len(%s), bool(%s))" % (c, c, c))
        elif r < 0.95:
            vals = ", ".join(str(rng.randint(0, 255)) for _ in range(rng.randint(0, 8)))
            out.append("bytearray(b'ab' + bytes([%s]) + b'cab').%s" % (vals, rng.choice(BA_METHODS)))
        else:
            m = "memoryview(bytearray(range(%d)))" % rng.randint(0, 12)
            out.append(rng.choice(["%s.cast('H').tolist()", "%s.cast('I').tobytes()", "%s.hex()",
                                   "run(%s, [('set', (0, 7))]).tobytes()",
                                   "run(%s, [('set', (slice(1, 3), b'zz'))]).tobytes()"]) % m)
    return out


def SKIP(expr, want):
    return want == "!UnicodeDecodeError" or "bytearray(b\"" in want
