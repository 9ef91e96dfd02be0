"""Floats: parsing, repr, arithmetic, int() and comparisons with integers,
checked against python3 computing in single precision with the packing rule
(the two lowest mantissa bits are not stored: reading refills them from bits
2-3; repr prints the shortest of 6 to 9 digits that reads back to the same
stored word). The expected values are computed here, in python3."""
import math
import struct
from fractions import Fraction

F32_MAX = struct.unpack("<f", struct.pack("<I", 0x7f7fffff))[0]


def f32(x):
    """x rounded to single precision (to nearest even), infinities past the range."""
    if math.isnan(x) or math.isinf(x):
        return x
    try:
        return struct.unpack("<f", struct.pack("<f", x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


def bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def from_bits(u):
    return struct.unpack("<f", struct.pack("<I", u))[0]


def stored(x):
    """The value a float object holds after packing."""
    x = f32(x)
    if math.isnan(x):
        return math.nan
    v = bits(x) & ~3
    return from_bits(v | ((v >> 2) & 3))


def same_word(a, b):
    return (bits(a) & ~3) == (bits(b) & ~3)


def layout(digits, exp, neg):
    """repr's general layout of the digit string d1d2... times 10**exp."""
    digits = digits.rstrip("0") or "0"
    if -4 <= exp < 16:
        if exp >= 0:
            whole = digits[:exp + 1].ljust(exp + 1, "0")
            frac = digits[exp + 1:]
        else:
            whole = "0"
            frac = "0" * (-exp - 1) + digits
        s = whole + ("." + frac if frac else "")
    else:
        s = digits[0] + ("." + digits[1:] if len(digits) > 1 else "") + "e%s%02d" % ("-" if exp < 0 else "+", abs(exp))
    if "." not in s and "e" not in s:
        s += ".0"
    return ("-" if neg else "") + s


def float_repr(x):
    """repr: for 6, then 7, 8, 9 digits, the candidate nearest to x (ending in
    0 on a tie) among those that read back as the same stored word."""
    if math.isnan(x):
        return "nan"
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    neg = math.copysign(1.0, x) < 0
    if x == 0:
        return "-0.0" if neg else "0.0"
    ax = Fraction(abs(x))
    e = int(("%e" % abs(x)).split("e")[1])
    for d in range(6, 10):
        found = None
        for ee in (e, e + 1, e - 1):
            scale = Fraction(10) ** (d - 1 - ee)
            n0 = round(ax * scale)
            for n in range(n0 - 4, n0 + 5):
                if not (10 ** (d - 1) <= n < 10 ** d):
                    continue
                cand = Fraction(n) / scale
                if not same_word(f32(float(cand)), abs(x)):
                    continue
                err = abs(cand - ax)
                key = (err, n % 10 != 0)
                if found is None or key < found[0]:
                    found = (key, str(n), ee)
        if found is not None:
            return layout(found[1], found[2], neg)
    text = "%.8e" % abs(x)
    mant, exp = text.split("e")
    return layout(mant.replace(".", ""), int(exp), neg)


def lit(x):
    """A source text for the stored value x."""
    r = float_repr(x)
    if r in ("inf", "-inf", "nan"):
        return "float('%s')" % r
    return "(%s)" % r


def random_text(rng):
    r = rng.random()
    if r < 0.3:
        digits = "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 12)))
        point = rng.randint(0, len(digits))
        text = digits[:point] + "." + digits[point:]
        if text == ".":
            text = "0."
        return rng.choice(["", "-"]) + text + rng.choice(["", "e%d" % rng.randint(-45, 39)])
    if r < 0.5:
        return repr(rng.uniform(-1, 1) * 10 ** rng.randint(-40, 38))
    if r < 0.6:
        return repr(rng.randint(-2 ** 40, 2 ** 40))
    if r < 0.7:
        return repr(rng.choice([1, -1]) * rng.randint(1, 2 ** 24) * 2.0 ** rng.randint(-149, 104))
    return "%d.%d" % (rng.randint(0, 10 ** 6), rng.randint(0, 999))


def values(rng, n):
    out = [0.0, -0.0, 1.0, -1.0, 0.5, 0.1, 3.0, 1e10, 1e-10, F32_MAX, 1e-45, math.inf, -math.inf]
    while len(out) < n:
        out.append(stored(float(random_text(rng))))
    return [stored(v) for v in out]


def arith(op, a, b):
    if op == "+":
        return stored(a + b)
    if op == "-":
        return stored(a - b)
    if op == "*":
        return stored(f32(a * b) if math.isfinite(a * b) else a * b)
    if b == 0:
        return "!ZeroDivisionError"
    if op == "/":
        return stored(a / b)
    if op == "%":
        if math.isinf(a) or math.isnan(a) or math.isnan(b):
            return math.nan
        if math.isinf(b):
            return None  # left alone: the Part's rule keeps fmod's result
        r = math.fmod(a, b)
        if r == 0:
            r = math.copysign(0.0, b)
        elif (r < 0) != (b < 0):
            r = f32(r + b)
        return stored(r)
    if op == "//":
        if not (math.isfinite(a) and math.isfinite(b)):
            return None
        mod = math.fmod(a, b)
        div = f32(f32(a - mod) / b)
        if mod == 0:
            mod = math.copysign(0.0, b)
        elif (mod < 0) != (b < 0):
            mod = f32(mod + b)
            div = f32(div - 1.0)
        if math.isinf(div):
            return None
        if div != 0:
            q = math.floor(div)
            if div - q > 0.5:
                q += 1
            return stored(float(q))
        return stored(math.copysign(0.0, a / b))
    return None


def show(v):
    return v if isinstance(v, str) else float_repr(v)


def CASES(rng, n=2000):
    vals = values(rng, 60)
    cases = []
    for _ in range(n):
        r = rng.random()
        if r < 0.35:
            text = random_text(rng)
            cases.append(("float(%r)" % text, float_repr(stored(float(text)))))
        elif r < 0.7:
            a, b = rng.choice(vals), rng.choice(vals)
            op = rng.choice(["+", "-", "*", "/", "%", "//"])
            want = arith(op, a, b)
            if want is not None:
                cases.append(("%s %s %s" % (lit(a), op, lit(b)), show(want)))
        elif r < 0.8:
            a = rng.choice(vals)
            if math.isfinite(a):
                cases.append(("int(%s)" % lit(a), repr(int(a))))
        elif r < 0.9:
            a = rng.choice(vals)
            if math.isfinite(a) and abs(a) < 2 ** 60:
                i = int(a) + rng.choice([-1, 0, 0, 1])
                op = rng.choice(["==", "<", ">", "<=", ">=", "!="])
                cases.append(("%s %s %d" % (lit(a), op, i), repr(eval("a %s i" % op))))
        elif r < 0.95:
            a = rng.choice(vals)
            cases.append(("repr(%s)" % lit(a), repr(float_repr(a))))
        else:
            a = rng.choice(vals)
            if math.isfinite(a):
                cases.append(("round(%s)" % lit(a), repr(round(a))))
    # Text forms float() accepts: signs, spaces, underscores, words.
    for text, want in [(" 1_000.5 ", 1000.5), ("inf", math.inf), ("-Infinity", -math.inf), ("+.5e-3", 0.0005),
                       ("5.", 5.0), ("\t-0\n", -0.0), ("1E5", 1e5), ("nan", math.nan), ("iNfInItY", math.inf)]:
        cases.append(("float(%r)" % text, float_repr(stored(want))))
    for text in ["1e", "", "1.5j", "--1", "1e+", "0x10", "1.2.3", "in", "infinit"]:
        cases.append(("float(%r)" % text, "!ValueError"))
    return cases
