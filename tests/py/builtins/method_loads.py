# oracle: python3
# Methods of built-in types loaded again and again (the second load of a
# name may be answered from what the first one found) bind to the right
# object, and what is not a plain method is still converted or refused.
def attempt(fn):
    try:
        return fn()
    except Exception as e:
        return type(e).__name__ + ": " + str(e)


rows = []
for rnd in range(3):
    a, b = [], [0]
    for v in range(3):
        a.append(v)
        b.append(-v)
    s, d = set(), {}
    s.add(rnd)
    d.setdefault("k", []).append(rnd)
    text = "-".join(["x", "y", str(rnd)])  # on an interned and a heap string
    joined = text.join("ab")
    rows.append((a, b, s, d, text, joined, (7).bit_length(), (2 ** 40).bit_length(),
                 b"a,b".split(b","), "A b".lower().split(), (1, 2, 1).count(1)))
    rows.append(attempt(lambda: [].no_such_method))
    rows.append(attempt(lambda: "s".append))
    for k in range(2):
        rows.append(sorted({}.fromkeys([1, k], rnd).items()))  # a class method
        rows.append(("x{}".format(rnd), (0).from_bytes(b"\x01\x02", "big")))
        rows.append(attempt(lambda: [].no_such_method))
    # A class made between the loads, and subclasses that override or keep
    # the methods of their built-in base.

    class L(list):
        def append(self, v):
            list.append(self, v * 10)

    class D(dict):
        pass

    l, plain = L(), []
    for v in (1, 2):
        l.append(v)
        plain.append(v)
    dd = D(a=1)
    rows.append((l, plain, dd.get("a"), dd.get("b", rnd), sorted(dd.keys())))

# Bound methods kept and called later; unbound ones called with the object.
app = a.append
app(99)
rows.append((a, attempt(lambda: list.append(5, 1)).split(":")[0]))


class S(list):
    def sort(self, **kw):
        list.sort(self, **kw)
        return "sorted"


class T(dict):
    def get(self, k, default=None):
        return ("T", dict.get(self, k, default))


srt, t = S([3, 1, 2]), T(x=1)
rows.append((srt.sort(reverse=True), srt, t.get("x"), t.get("y", 0), dict.get(t, "x"),
             attempt(lambda: dict.get([], 1)).split(":")[0]))
meths = [[].append, "ab".upper, {1: 2}.get]
rows.append((meths[1](), meths[2](1), meths[0](3)))
for r in rows:
    print(r)
