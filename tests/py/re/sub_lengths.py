# oracle: python3
# sub results of every length around the point where the result text moves
# from the frame to the heap, with templates mixing text, groups and escapes.
import re

PAIR = re.compile("(a)(b)")
for n in (0, 1, 20, 42, 43, 63, 64, 65, 127, 128, 129, 300):
    subject = "ab-" * n + "tail"
    for template in ("", "X", "[\\2\\1]", "\\g<2>long replacement text\\\\", "\\1" * 9):
        out = PAIR.sub(template, subject)
        print(n, repr(template), len(out), out[-24:])
    out = re.sub("b", "\\\\", "ab" * n)
    print(n, len(out), out[:6])
print(re.sub("(x+)", "<\\1>", "x" * 200 + "y" + "x" * 3)[-12:])
print(re.sub(b"\\d", b"#", b"a1b22c333" * 20)[-10:])
# Patterns with more repeats than a program lists targets for.
MANY = re.compile("(a+)b*c*d*e*f*g*h*(i*)j*(k+)l*")
for s in ["aak", "xabcdefghijklx", "aaaiiikkk", "aaab", "zzz"]:
    m = MANY.search(s)
    print(s, m and m.groups(), MANY.sub("<\\1|\\3>", s))
