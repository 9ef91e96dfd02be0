# oracle: python3
# Strings made at run time (concatenation, str() of ints, split, slices,
# formatting) equal literals and names with the same text: they compare,
# hash and look up alike whichever way each was made.
base = "abcdefghijklmnopqrstuvwxyz0123456789\u00e9\u20ac!"
bad = []
for n in range(len(base) + 1):
    for k in range(n + 1):
        s = base[:k] + base[k:n]
        if s != base[:n] or len(s) != n or hash(s) != hash(base[:n]):
            bad.append((n, k))
print("concatenation", bad)

nums = [0, 7, -7, 10, 99, -100, 12345, -99999, 1000003, 2**30 - 1, -2**30, 2**31, -(10**12)]
texts = [str(v) for v in nums]
print(texts, [int(t) for t in texts] == nums)
print([len(str(10**k)) for k in range(12)], [str(-(10**k)) for k in range(4)])
lit = {"12345": "a", "-7": "b", "0": "c", "1000003": "d"}
print([lit.get(str(v)) for v in nums[:8]], str(1000003) in lit, "%d" % 12345 in lit)

# Names of the program and of the system, made at run time.
class Point:
    def __init__(self):
        self.x1 = 3
        self.yy = 4
p = Point()
print(getattr(p, "x" + str(1)), getattr(p, "y" * 2), hasattr(p, "x" + "2"))
names = {"x1": 1, "append": 2, "Point": 3}
made = ["x" + str(1), "app" + "end", "Po" + "int", "".join(["Po", "int"]), "Point append x1".split()[2]]
print([names.get(m) for m in made], [m in names for m in made], len(set(made) | set(names)))
print(globals()["Po" + "int"] is Point, "Point" == "Po" + "int", "Point" != "Po" + "inT")

# Keys built in different ways find each other in dicts and sets.
d = {}
for i in range(300):
    d["k" + str(i)] = i
    d["%d" % i] = -i
s = set("k{}".format(i) for i in range(0, 300, 3))
print(sum(d["k%d" % i] for i in range(300)), sum(d[str(i)] for i in range(300)), len(s & set(d)))
print(sorted(k for k in d if k.startswith("k1") and len(k) == 3))

# Pieces of mixed text keep character positions: indexing, len and find on
# them count characters, whether the piece is ASCII or not.
text = "ab=\u00e9t\u00e9;cd=x\u20acy;ef=plain;\u00fc=1"
for piece in text.split(";") + [text[3:9], text[:-2], "%s|%d" % (text[:5], 42), "{}-{}".format(text[-3:], "z")]:
    k, _, v = piece.partition("=")
    print(piece, len(piece), [piece[i] for i in range(len(piece))], piece[-1], piece.find("t"), k, v, len(v))
