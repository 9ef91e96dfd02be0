#!/usr/bin/env python3
"""Differential test of the settings scanner against python3's tomllib.

Generates settings files of `KEY = value` lines in the forms both accept
(basic strings with escapes, decimal and hexadecimal integers, floats,
booleans, comments, blank lines, CRLF line ends), reads every key with the
probe and checks each reading against the value tomllib gives. Then checks
that malformed lines, which tomllib rejects, give clear results here too.
Usage: settings_vs_tomllib.py PROBE
"""
import math
import os
import random
import struct
import subprocess
import sys
import tempfile
import tomllib

PROBE = sys.argv[1]
OK, ERR_OPEN, ERR_UNICODE, ERR_LENGTH, ERR_NOT_FOUND, ERR_BAD_VALUE = range(6)
INT_BUF, FLOAT_BUF = 16, 48
failures = []
checked = {}


def probe(text, keys):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "settings.toml")
        with open(path, "wb") as f:
            f.write(text)
        out = subprocess.run([PROBE, path] + keys, stdout=subprocess.PIPE, check=True).stdout
    rows = {}
    for line in out.decode().splitlines():
        if not line.startswith("R "):
            continue  # the readers' own reports of unusable values
        _, key, raw, quoted, hexval, ie, iv, fe, fb, be, bv = line.split(" ")
        rows[key] = dict(raw=int(raw), quoted=quoted == "1",
                         value=b"" if hexval == "-" else bytes.fromhex(hexval),
                         int_err=int(ie), int=int(iv), float_err=int(fe),
                         float_bits=int(fb, 16), bool_err=int(be), bool=bv == "1")
    return rows


def f32_bits(x):
    try:
        return struct.unpack("<I", struct.pack("<f", x))[0]
    except OverflowError:  # beyond single precision: infinity
        return 0xFF800000 if x < 0 else 0x7F800000


def fail(msg):
    failures.append(msg)


# ---- generators of values both syntaxes accept ----

ESCAPES = {"\b": r"\b", "\t": r"\t", "\n": r"\n", "\f": r"\f", "\r": r"\r", '"': r"\"", "\\": r"\\"}
PLAIN = "abcxyzABC019 _-.,;:!?'#=[]{}~/" + "\u00e9\u00df\u20ac\U0001F40D"


def code_point(rng):
    while True:
        cp = rng.choice([rng.randrange(0x20, 0x7F), rng.randrange(0xA0, 0x800),
                         rng.randrange(0x800, 0x10000), rng.randrange(0x10000, 0x110000)])
        if not 0xD800 <= cp <= 0xDFFF:
            return cp


def gen_string(rng):
    parts, text = [], []
    for _ in range(rng.randrange(0, 12)):
        kind = rng.random()
        if kind < 0.5:
            ch = rng.choice(PLAIN)
            parts.append(ch)
            text.append(ch)
        elif kind < 0.7:
            ch = rng.choice(list(ESCAPES))
            parts.append(ESCAPES[ch])
            text.append(ch)
        elif kind < 0.85:
            cp = code_point(rng)
            if cp < 0x10000 and rng.random() < 0.7:
                parts.append("\\u" + ("%04x" if rng.random() < .5 else "%04X") % cp)
            else:
                parts.append("\\U%08x" % cp)
            text.append(chr(cp))
        else:
            parts.append("\t")
            text.append("\t")
    return '"' + "".join(parts) + '"', "".join(text)


def gen_int(rng):
    if rng.random() < 0.3:
        n = rng.randrange(0, 1 << rng.choice([4, 16, 31, 32, 40]))
        return "0x" + (("%x" if rng.random() < 0.5 else "%X") % n), n
    n = rng.randrange(0, 10 ** rng.randrange(1, 16))
    sign = rng.choice(["", "-", "+"]) if n else rng.choice(["", "-"])
    return sign + str(n), -n if sign == "-" else n


def gen_float(rng):
    r = rng.random()
    if r < 0.1:
        return rng.choice(["inf", "+inf", "-inf", "nan", "+nan", "-nan"]), None
    ip = str(rng.randrange(0, 10 ** rng.randrange(1, 8)))
    text = rng.choice(["", "-", "+"]) + ip
    exponent = rng.choice("eE") + rng.choice(["", "-", "+"]) + str(rng.randrange(0, 39))
    if r < 0.8:
        text += "." + "".join(rng.choice("0123456789") for _ in range(rng.randrange(1, 9)))
        if rng.random() < 0.4:
            text += exponent
    else:
        text += exponent
    return text, None


def gen_line(rng, key):
    kind = rng.choice(["str", "int", "float", "bool"])
    if kind == "str":
        lit, _ = gen_string(rng)
    elif kind == "int":
        lit, _ = gen_int(rng)
    elif kind == "float":
        lit, _ = gen_float(rng)
    else:
        lit = rng.choice(["true", "false"])
    sp = lambda: rng.choice(["", " ", "  ", "\t"])
    comment = rng.choice(["", "", " # a note", "\t#x=\"y\"", " #"])
    return sp() + key + sp() + "=" + sp() + lit + sp() + comment


def check_file(rng, n_keys):
    keys = ["K%d_%s" % (i, rng.choice(["a", "B", "x-y", "z_9"])) for i in range(n_keys)]
    lines = []
    for key in keys:
        for _ in range(rng.randrange(0, 2)):
            lines.append(rng.choice(["", "# comment = 5", "   ", "\t# K = 1"]))
        lines.append(gen_line(rng, key))
    eol = rng.choice(["\n", "\r\n"])
    text = (eol.join(lines) + rng.choice(["", eol])).encode()
    want = tomllib.loads(text.decode())
    got = probe(text, keys)
    for key in keys:
        expect_value(text, key, want[key], got[key])


def expect_value(text, key, value, row):
    where = "%r in %r" % (key, text)
    checked[type(value).__name__] = checked.get(type(value).__name__, 0) + 1
    if isinstance(value, str):
        data = value.encode()
        if row["raw"] != OK or not row["quoted"] or row["value"] != data:
            fail("string %s: got %r" % (where, row))
        return
    if row["raw"] != OK or row["quoted"]:
        fail("scan %s: got %r" % (where, row))
        return
    if isinstance(value, bool):
        if row["bool_err"] != OK or row["bool"] != value:
            fail("bool %s: got %r" % (where, row))
    elif isinstance(value, int):
        if len(row["value"]) >= INT_BUF:
            if row["int_err"] != ERR_LENGTH:
                fail("long int %s: got %r" % (where, row))
        elif row["int_err"] != OK or row["int"] != max(-2 ** 31, min(2 ** 31 - 1, value)):
            fail("int %s: got %r" % (where, row))
        # A TOML integer is also a float here.
        if row["float_err"] == OK and len(row["value"]) < INT_BUF and \
                row["float_bits"] != f32_bits(float(value)) and abs(value) < 2 ** 24:
            fail("int as float %s: got %r" % (where, row))
    elif isinstance(value, float):
        if row["float_err"] != OK:
            fail("float %s: got %r" % (where, row))
        elif math.isnan(value):
            bits = row["float_bits"]
            sign = row["value"].startswith(b"-")
            if (bits & 0x7F800000) != 0x7F800000 or (bits & 0x7FFFFF) == 0 or bool(bits >> 31) != sign:
                fail("nan %s: got %08x" % (where, bits))
        elif row["float_bits"] != f32_bits(value):
            # tomllib rounds to double first; accept the rare case where
            # double rounding lands on the other neighbour.
            exact = f32_bits(value)
            if abs(row["float_bits"] - exact) > 1:
                fail("float %s: got %08x want %08x" % (where, row["float_bits"], exact))


# ---- malformed lines: tomllib rejects them, the scanner gives a clear code ----

MALFORMED = [
    (b'K = "abc\n', ERR_BAD_VALUE),            # unclosed string
    (b'K = "abc" x\n', ERR_BAD_VALUE),         # text after the string
    (b'K = "a\\\nb"\n', ERR_BAD_VALUE),        # escape at the end of the line
    (b'K =\n', ERR_BAD_VALUE),                 # no value
    (b'K = ', ERR_BAD_VALUE),                  # no value at the end of the file
    (b'K = "\\U00110000"\n', ERR_UNICODE),     # beyond Unicode
    (b'K = "\\u12g4"\n', ERR_BAD_VALUE),       # not hexadecimal
    (b'K = "\\u12"\n', ERR_BAD_VALUE),         # too few digits
]


def check_malformed():
    for text, code in MALFORMED:
        try:
            tomllib.loads(text.decode())
            fail("tomllib accepts %r" % text)
        except tomllib.TOMLDecodeError:
            pass
        row = probe(text, ["K"])["K"]
        if row["raw"] != code:
            fail("malformed %r: code %d, want %d" % (text, row["raw"], code))
    # Values that are valid TOML of another type are bad for the typed readers.
    row = probe(b'K = "5"\n', ["K"])["K"]
    if (row["int_err"], row["float_err"], row["bool_err"]) != (ERR_BAD_VALUE,) * 3:
        fail("quoted number read as a number: %r" % row)
    row = probe(b"[t]\nK = 5\n", ["K"])["K"]
    if row["raw"] != ERR_NOT_FOUND:
        fail("key inside a table found: %r" % row)


def main():
    rng = random.Random(20261220)
    for _ in range(60):
        check_file(rng, rng.randrange(1, 30))
    check_malformed()
    for msg in failures[:20]:
        print(msg)
    print("checked:", ", ".join("%d %s" % (n, t) for t, n in sorted(checked.items())))
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
