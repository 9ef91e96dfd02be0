# oracle: python3
# `x in s` / `x not in s` for strs made every way (literals, run-time texts,
# non-ASCII), and the cases that must keep the general path: str subclasses
# with their own __contains__, bytes, and operands of other types.
texts = ["", "a", "aeiou", "h\u00e9llo w\u00f6rld", "x" * 40 + "yz", "na" * 20]
made = [t[:] + "" for t in texts] + ["".join(reversed(t)) for t in texts]
needles = ["", "a", "e", "z", "yz", "\u00e9", "\u00f6r", "nana", "x" * 41, "aeiou", "\u20ac"]
for hay in texts + made:
    row = []
    for n in needles + [n + "" for n in needles]:
        row.append((n in hay, n not in hay))
    print(repr(hay)[:20], sum(a for a, b in row), all(a != b for a, b in row))

vowels = 0
for c in "the quick brown f\u00f6x jumps over the lazy dog" * 3:
    if c in "aeiou\u00f6":
        vowels += 1
    if c not in "aeiou":
        vowels += 100
print(vowels)


class Always(str):
    def __contains__(self, item):
        return True


class Plain(str):
    pass


print("q" in Always("abc"), "q" not in Always("abc"), "b" in Plain("abc"), "q" in Plain("abc"))
print(b"b" in b"abc", b"q" not in b"abc")
for bad in (1, None, b"a", ["a"]):
    try:
        bad in "abc"
    except TypeError as e:
        print("TypeError", type(bad).__name__)
