# Single-precision floats: values whose printed form is exact in single precision.
print(0.1, 1.0, 1.5, -0.0, 2.0 ** 10, 1e15, 1e16, 1 / 3, 0.5 + 0.25)
print(float("inf"), -float("inf"), float("nan"), float("  1_000.5  "), float("Infinity"), float())
print(-7.5 // 2, -7.5 % 2, 7.5 % -2, 0.0 % -1, divmod(-7.5, 2), 2.0 ** 0.5 > 1.414)
print(abs(-0.0), -(0.0), 3 * 0.5, 1.5 == 3 / 2, 0.5 < 1, float(7), int(2.75), round(2.5), round(3.5))
print(hash(2.0) == hash(2), hash(2.5) == hash(2), 1.0 in [1], {1.0: "a"}[1])
nan = float("nan")
print(nan == nan, nan != nan, nan < 1, bool(nan), bool(0.0))
for text in ("0.1", "1.5", "100.25", "1e-05", "3.25e+20"):
    x = float(text)
    print(text, repr(x), float(repr(x)) == x)
for expr in (lambda: 1.0 / 0, lambda: 1.0 // 0.0, lambda: 1.0 % 0, lambda: 0.0 ** -1,
             lambda: float("1e"), lambda: float("abc"), lambda: float([])):
    try:
        expr()
        print("no error")
    except Exception as e:
        print(type(e).__name__)
