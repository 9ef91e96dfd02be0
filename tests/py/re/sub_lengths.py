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
