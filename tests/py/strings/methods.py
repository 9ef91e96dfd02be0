# str and bytes methods on ordinary text, as a program uses them.
line = "  name = value  # comment "
key, sep, rest = line.partition("=")
print(repr(key.strip()), sep, repr(rest.split("#")[0].strip()))
words = "the quick  brown fox".split()
print(words, len(words), "-".join(words).upper())
print("a,b,,c".split(","), "a,b,c".split(",", 1), "a,b,c".rsplit(",", 1), "k=v=w".rpartition("="))
csv = "id;name\n1;ann\r\n2;bob\rtail"
for row in csv.splitlines():
    print(row.split(";"))
print(csv.splitlines(True)[:2])
s = "hello world"
print(s.find("o"), s.rfind("o"), s.find("o", 5, 7), s.index("w"), s.rindex("l"), s.count("l"), s.count(""))
print(s.startswith("hello"), s.startswith(("x", "wor"), 6), s.endswith("lo", 0, 5), s.endswith(()))
print(s.replace("o", "0"), s.replace("l", "", 2), "ab".replace("", "."), s.replace("zz", "y") is s)
print("xxhixx".strip("x"), "xxhixx".lstrip("x"), "xxhixx".rstrip("x"), "\t pad \n".strip() + "|")
print("[" + "mid".center(9) + "]", "ok".center(1))
print("Mixed Case 42".lower(), "Mixed Case 42".upper())
for t in ["abc", "ABC", "aB", "123", " \t\n", "", "a1", "A1!"]:
    print(repr(t), t.isalpha(), t.isdigit(), t.isspace(), t.isupper(), t.islower())
print(",".join(str(i) for i in range(5)), "".join(reversed("abc")), ", ".join(("x",)))
b = b"key: value\n"
print(b.split(b":"), b.strip(), b.find(b"v"), b.upper(), b.replace(b" ", b"_"), b.decode())
print(b"\x00\x7f\xff".hex(), b"abc".hex("-"), bytes.fromhex("de ad BE EF"), b"".hex() == "")
print("é€".encode(), len("é€".encode()), b"\xe2\x82\xac".decode(), str(b"caf\xc3\xa9", "utf-8"))
print(bytes(3), bytes([104, 105]), bytes(range(65, 70)), bytes("hi", "ascii"), bytes(b"same"))
print(str(), str(3.5), str([1, "a"]), str(None), str(b"raw"))
print(str.join("+", ["a", "b"]), str.upper("low"))
