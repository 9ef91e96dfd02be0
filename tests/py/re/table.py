# oracle: python3
# A table of patterns and subjects checked against python3's re, within the
# syntax both share (ASCII text; no \b, no {m,n}, no newline under '.' or
# before '$', no substitution or split at empty matches).
import re

PATTERNS = [
    "abc", "a.c", "a*", "a+", "a?b", "ab*c", "ab+?", "a*?b", "(a)|b", "(a|b)*c", "(ab)+",
    "x(y)?z", "^ab", "ab$", "^$", "[abc]+", "[a-c]+", "[^a-c]+", "[a\\-z]+", "[-a]+", "[a-]+",
    "[\\d.]+", "\\d+", "\\D+", "\\s+", "\\S+", "\\w+", "\\W+", "[\\w\\s]+", "[^\\d\\s]+",
    "(\\d+)-(\\d+)", "(?:ab)+c", "((a)(b))", "(a(b(c)))", "a|b|c", "ab|cd|", "(|a)b",
    "\\.\\*\\+\\?\\(\\)\\[\\]\\|\\^\\$\\\\", "\\t", "(\\w+)@(\\w+)\\.com", "colou?r", "[0-9]+\\.[0-9]*",
    "(a*)b(c*)", "(a+?)(a*)", "(.*)(\\d)", "(.*?)(\\d)", ".+?x", "([a-z]+) ([a-z]+)",
]
SUBJECTS = ["", "abc", "aabbcc", "xabcx", "ab", "b", "c", "acc", "xyz", "xz", "ababc", "a1b22c333",
            "12-345", "  \tspaced out  ", "mail bob@example.com now", "color colour", "3.14 2.",
            "a-z-", ".*+?()[]|^$\\", "word_1 word2", "aaab", "cdab"]

for p in PATTERNS:
    r = re.compile(p)
    for s in SUBJECTS:
        out = []
        for m in (r.match(s), r.search(s)):
            if m is None:
                out.append("-")
            else:
                out.append("%r %r %s" % (m.group(0), m.groups(), [m.span(i) for i in range(len(m.groups()) + 1)]))
        print(repr(p), repr(s), " | ".join(out))

# Positions: pos and endpos clamp; '^' matches only at the string's start.
r = re.compile("\\d+")
for args in [(0,), (3,), (4, 6), (-5,), (2, 100), (5, 2), (100,)]:
    m = r.search("ab123cd45", *args)
    print(args, m and (m.group(), m.span()))
print(re.compile("^a").search("ba", 1), re.compile("a$").search("ab", 0, 1).span())

# sub and split on patterns that never match empty.
SUBS = [("\\d", "#", "a1b22"), ("\\d+", "<\\g<0>>", "a1b22c333"), ("(\\w+) (\\w+)", "\\2 \\1", "hello big world"),
        ("a", "\\\\", "banana"), ("(a)(b)?", "[\\2]", "acab"), ("x", "y", "no match here")]
for p, repl, s in SUBS:
    print(re.sub(p, repl, s), re.sub(p, repl, s, 1), re.compile(p).sub(repl, s, 2))
print(re.sub("\\w+", lambda m: m.group(0).upper(), "up the case"))
for p, s in [("\\d", "a1b2c"), (",\\s*", "a, b,c,   d"), ("x", "axbxc"), ("x", "xx"), ("\\d+", "nothing")]:
    print(re.compile(p).split(s), re.compile(p).split(s, 1))

# Bytes subjects give bytes.
print(re.search(b"b+", b"abbbc").group(), re.compile(b"(\\d)").sub(b"<\\1>", b"a1b2"))
print(re.compile(b",").split(b"x,y,z"))
