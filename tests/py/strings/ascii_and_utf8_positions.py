# Positions count characters whether the text is ASCII (characters are bytes,
# looked up directly) or not (UTF-8 walked); both must agree with each other.
texts = ["hello, world", "h\u00e9llo, w\u00f6rld", "", "x", "\u20ac", "ab\u20accd\u00e9"]
for t in texts:
    n = len(t)
    print(repr(t), n, [t[i] for i in range(n)], [t[-i] for i in range(1, n + 1)])
    print(list(t), t[1:4], t[::-2], t[-3:], t[:100])
    print(t.find("l"), t.find("l", 3), t.rfind("o", 0, 8), t.count("l", 2), t.startswith("l", 2),
          t.endswith("d", 0, n), t[2:].find("o") if n > 2 else -2)
    for bad in (n, -n - 1):
        try:
            t[bad]
        except IndexError:
            print("IndexError", bad)
s = "abc"
d = {s[0]: 1, "b": 2}
print(d["a"], d[s[1]], s[0] == "a", s[2] in "xyzc", hash(s[0]) == hash("a"))
print(sorted(set("mississippi")), "".join(reversed("stressed")))
