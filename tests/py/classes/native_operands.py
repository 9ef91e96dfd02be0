# oracle: python3
# Instances of a subclass of a built-in type as operands and as keys: two
# instances of the same class compare, add and sort through the built-in
# operation, a built-in left operand takes one on the right (unless its class
# answers with a reflected method), and a str subclass or a class with __eq__
# finds an equal str key.
class S(str):
    pass


class I(int):
    pass


class L(list):
    pass


class T(tuple):
    pass


class RAdd(str):
    def __radd__(self, other):
        return "radd"


class Named:
    # Equal to the str it names, hashing like it.
    def __init__(self, name):
        self.name = name

    def __eq__(self, other):
        return other == self.name

    def __hash__(self):
        return hash(self.name)


cases = [
    lambda: S("x") == S("x"), lambda: S("x") != S("x"), lambda: S("a") < S("b"), lambda: S("b") >= S("a"),
    lambda: S("x") + S("y"), lambda: S("b") in S("abc"), lambda: S("ab") * 2, lambda: S("x") == "x",
    lambda: I(3) == I(3), lambda: I(3) + I(4), lambda: I(3) < I(4), lambda: I(7) // I(2), lambda: I(6) & I(3),
    lambda: L([1]) == L([1]), lambda: L([1]) + L([2]), lambda: T((1, 2)) == T((1, 2)), lambda: T((1,)) + T((2,)),
    lambda: sorted([S("b"), S("c"), S("a")]), lambda: max(I(2), I(9), I(5)), lambda: min(S("q"), S("p")),
    lambda: {S("k"): 1}.get(S("k")), lambda: {I(3): 1}.get(I(3)), lambda: S("k") in {S("k"), S("z")},
    lambda: {"k": 1}.get(S("k")), lambda: {"k": 1, "m": 2}.get(Named("m")), lambda: Named("k") in {"k": 0},
    lambda: {T((1, 2)): "t"}.get(T((1, 2))), lambda: {"a": 1}.get(S("b")),
    lambda: "q" + S("x"), lambda: 1 + I(2), lambda: 10 - I(3), lambda: 7 // I(2), lambda: 2 ** I(3),
    lambda: [0] + L([1]), lambda: (0,) + T((1,)), lambda: S("x") in "xyz", lambda: "y" in S("xyz"),
    lambda: "a" < S("b"), lambda: 3 < I(4), lambda: "q" + RAdd("x"), lambda: b"a" + S("x"),
]
for i, case in enumerate(cases):
    try:
        print(i, case())
    except Exception as e:
        print(i, type(e).__name__)
x = "q"
x += S("z")
y = 3
y -= I(1)
print(x, y)
