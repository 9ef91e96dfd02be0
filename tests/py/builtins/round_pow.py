# round with and without digits, ties to even, and pow.
print(round(2.5), round(3.5), round(-2.5), round(0.5), round(7))
print(round(1250, -2), round(1350, -2), round(1251, -2), round(-1250, -2), round(17, 3))
print(round(True), round(1.25, 1), type(round(1.25, 1)).__name__, round(2.0, 0))
for bad in (float("nan"), float("inf")):
    try:
        round(bad)
    except (ValueError, OverflowError) as e:
        print(type(e).__name__)
print(pow(2, 10), pow(2, -1), pow(2.0, 3), pow(2, 40))
try:
    pow(2, 3, 5)
except NotImplementedError:
    print("NotImplementedError")
try:
    round("1")
except TypeError:
    print("TypeError")
