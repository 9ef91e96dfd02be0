# Text is UTF-8: lengths and indices count characters, repr quotes and escapes.
s = "aé€😀"
print(len(s), len(s.encode()), s[0], s[1], s[-1], s[-2], [c for c in s])
print(s.find("€"), s.index("😀"), s.count("é"), "é€é".rfind("é"), "ééé".count(""))
print(s.split("€"), "–".join(["x", "y"]), "✓ ok ✓".strip("✓ "), "€€a€".lstrip("€"))
print("é€".replace("", "|"), "€".center(7) + "|")
print(repr("it's"), repr('say "hi"'), repr("both ' and \""), repr("\\ \n \r \t \x01 \x7f"))
print(repr("\u00e9 \u00ad \u00a0 \u2028 \u2003"), repr(b"\x00\x7f\xff'\n"), repr(b'"'))
print(b"\xe2\x82\xac" == "€".encode(), "z" < "é", "é" < "€", sorted(["b", "é", "a"]))
print(bytes("€", "utf8")[0], list("€".encode()))
