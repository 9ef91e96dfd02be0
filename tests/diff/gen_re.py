"""Regular expressions over random patterns of the syntax Orrery and python3
share (ASCII; no \\b, no {m,n}, no newlines under '.' or before '$'): match
and search spans, and sub/split where no empty match occurs (Orrery stops at
an empty match, python3 goes on)."""
import re

PRELUDE = '''
import re
def spans(p, s):
    r = re.compile(p)
    m1 = r.match(s)
    m2 = r.search(s)
    return (m1 and m1.span(), m2 and m2.span())
def subsplit(p, s):
    r = re.compile(p)
    return (r.sub('<>', s), r.split(s))
'''

ATOMS = ["a", "b", "c", ".", "\\d", "\\w", "\\s", "\\W", "[ab]", "[^a]", "[a-c]", "[\\d ]", "x", " "]


def gen(rng, depth=0):
    kind = rng.randrange(8) if depth < 3 else 0
    if kind <= 2:
        p = rng.choice(ATOMS)
    elif kind == 3:
        p = gen(rng, depth + 1) + gen(rng, depth + 1)
    elif kind == 4:
        p = "(" + gen(rng, depth + 1) + ")"
    elif kind == 5:
        p = "(?:" + gen(rng, depth + 1) + "|" + gen(rng, depth + 1) + ")"
    else:
        p = "(?:" + gen(rng, depth + 1) + ")"
    if rng.randrange(3) == 0:
        p += rng.choice(["*", "+", "?", "*?", "+?", "??"])
    return p


def CASES(rng, n=250):
    patterns = []
    while len(patterns) < n:
        p = gen(rng)
        if rng.randrange(6) == 0:
            p = "^" + p
        if rng.randrange(6) == 0:
            p += "$"
        try:
            re.compile(p)
        except re.error:
            continue
        patterns.append(p)
    subjects = ["".join(rng.choice("abcx 1") for _ in range(rng.randrange(12))) for _ in range(12)]
    cases = []
    for p in patterns:
        r = re.compile(p)
        for s in subjects:
            cases.append("spans(%r, %r)" % (p, s))
            if r.groups == 0 and r.search(s) and all(m.end() > m.start() for m in r.finditer(s)):
                cases.append("subsplit(%r, %r)" % (p, s))
    return cases
