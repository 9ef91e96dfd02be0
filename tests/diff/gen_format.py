"""`%` formatting, format() and str.format over flags, fill, alignment, sign,
width, precision, grouping and conversion, for int, float and str.

Floats are drawn from values that single precision holds exactly and that
print without rounding, so python3's double arithmetic is a valid oracle.
Documented differences are not generated: precision with integer types (ignored
here, an error in CPython), ',' grouping with non-decimal types, and zero fill
with an explicit '>' alignment (zero padding goes after the sign here)."""

INTS = [0, 1, -1, 5, -5, 42, 255, -255, 1234, 65535, -1000000, 2 ** 30, -(2 ** 30), 2 ** 31 - 1,
        2 ** 32, -(2 ** 40) - 7, 2 ** 64 + 1, 10 ** 20, 123456789]
FLOATS = ["0.0", "-0.0", "1.0", "-1.0", "0.5", "-2.25", "3.125", "100.0", "1024.5", "1e6",
          "-1e6", "123456.0", "0.0625", "7.75", "float('inf')", "float('-inf')", "float('nan')",
          "-98765.5", "4096.25"]
STRS = ["''", "'a'", "'abc'", "'hello world'", "'\u00e9t\u00e9'", "'x' * 20"]


def pct_case(rng):
    conv = rng.choice("diouxXeEfFgGsrc%")
    flags = "".join(rng.sample("-+ #0", rng.randint(0, 3)))
    width = rng.choice(["", "", "1", "5", "8", "12"])
    prec = rng.choice(["", "", ".0", ".1", ".3", ".5"])
    if conv in "diouxX":
        arg = str(rng.choice(INTS))
        if rng.random() < 0.1:
            arg = rng.choice(["True", "False"])
    elif conv in "eEfFgG":
        arg = rng.choice(FLOATS)
        if prec == "" or prec == ".0":
            prec = rng.choice(["", ".3", ".4"])
        if conv in "gG" and arg in ("1024.5", "123456.0", "-1e6", "1e6"):
            prec = ".7"
    elif conv in "sr":
        arg = rng.choice(STRS + [str(rng.choice(INTS))])
    elif conv == "c":
        arg = rng.choice(["'a'", "'\u00e9'", "65", "0x263a"])
        prec = ""
    else:
        return "'%%%s%%' %% ()" % width
    fmt = "%" + flags + width + prec + conv
    if rng.random() < 0.2:
        return "'<%s|%%s>' %% (%s, 'z')" % (fmt, arg)
    return "'%s' %% (%s,)" % (fmt, arg)


def spec(rng, kind):
    fill_align = ""
    if rng.random() < 0.5:
        align = rng.choice("<>^=") if kind != "s" else rng.choice("<>^")
        fill = rng.choice(["", "*", "0", " ", "#"])
        fill_align = fill + align
    sign = rng.choice(["", "", "+", "-", " "]) if kind != "s" else ""
    alt = rng.choice(["", "", "#"]) if kind in "ifx" else ""
    zero = rng.choice(["", "", "0"]) if kind != "s" else ""
    width = rng.choice(["", "", "1", "6", "10", "15"])
    group = ""
    prec = ""
    if kind == "i":
        typ = rng.choice(["", "d", "n", "b", "o", "x", "X", "c"])
        if typ in ("", "d") and rng.random() < 0.3:
            group = rng.choice([",", "_"])
        if typ in "boxX" and typ and rng.random() < 0.2:
            group = "_"
        if typ == "c":
            sign = alt = ""
    elif kind == "f":
        typ = rng.choice(["", "e", "E", "f", "F", "g", "G", "%"])
        prec = rng.choice([".3", ".4", ".6"] if typ else [""])
        if rng.random() < 0.3:
            group = rng.choice([",", "_"])
    else:
        typ = rng.choice(["", "s"])
        prec = rng.choice(["", "", ".0", ".2", ".5"])
    if fill_align.endswith(">") and (zero or fill_align[:-1] == "0"):
        zero = ""
        fill_align = "*>"
    if fill_align.endswith("=") and zero:
        zero = ""
    return fill_align + sign + alt + zero + width + group + prec + typ


def CASES(rng, n=3000):
    out = []
    for _ in range(n):
        r = rng.random()
        if r < 0.45:
            out.append(pct_case(rng))
            continue
        kind = rng.choice("iifs")
        if kind == "i":
            arg = str(rng.choice(INTS + [65, 0x263a]))
            if rng.random() < 0.08:
                arg = rng.choice(["True", "False"])
        elif kind == "f":
            arg = rng.choice(FLOATS)
        else:
            arg = rng.choice(STRS)
        sp = spec(rng, kind)
        if kind == "i" and sp.endswith("c"):
            arg = rng.choice(["65", "0x263a", "97"])
        if kind == "f" and sp.endswith("%") and arg in ("1024.5", "123456.0", "1e6", "-1e6", "-98765.5", "4096.25"):
            arg = "0.5"
        if kind == "f" and (sp == "" or sp[-1] in "gG" or sp[-1].isdigit()) and arg in ("1024.5", "123456.0", "1e6", "-1e6", "-98765.5", "4096.25"):
            arg = "7.75"
        if r < 0.75:
            out.append("format(%s, %r)" % (arg, sp))
        else:
            out.append("'[{0:%s}]'.format(%s)" % (sp, arg))
    return out
