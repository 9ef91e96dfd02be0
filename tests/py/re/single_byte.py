# oracle: python3
# Patterns of one byte (a literal, a class, a negated class, a named class)
# through match, search with pos and endpos, sub and split, next to the same
# searches written as an alternation of two copies (the general matcher).
import re

SUBJECTS = ["", "a", "x1y22z", "  tab\there ", "abc_123-XYZ", "zzzz"]
PATTERNS = ["a", "z", "[a-c]", "[^a-z]", "\\d", "\\D", "\\s", "\\w", "\\W", "-", "[0-9_]"]


def span(m):
    return m and m.span()


for p in PATTERNS:
    one, grouped = re.compile(p), re.compile("(?:%s|%s)" % (p, p))
    for s in SUBJECTS:
        row = [span(one.match(s)), span(one.search(s)), one.sub("#", s), one.split(s)]
        for pos, endpos in ((1, 99), (2, 4), (3, 3), (5, 2)):
            row.append((span(one.match(s, pos, endpos)), span(one.search(s, pos, endpos))))
        same = row[:2] == [span(grouped.match(s)), span(grouped.search(s))]
        print(p, repr(s), row, same)
# Non-ASCII subjects: both forms agree (positions count characters).
for p in PATTERNS:
    one, grouped = re.compile(p), re.compile("(?:%s|%s)" % (p, p))
    s = "caf\u00e9 9\u20ac"
    print(p, [one.sub("#", s), one.split(s), span(one.search(s, 4))] ==
          [grouped.sub("#", s), grouped.split(s), span(grouped.search(s, 4))])
print(re.compile(b"[a-c]").sub(b".", b"a\xc3\xa9b\xff"), re.compile(b"b").split(b"abcb"))
print(re.sub("\\d", "<\\g<0>>", "a1b2"), re.compile("b").sub("B", "abcb", 1))
