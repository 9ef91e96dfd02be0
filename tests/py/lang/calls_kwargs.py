# Calls with defaults, keyword-only parameters, * and ** on both sides, and their TypeErrors.
def f(a, b=2, *args, c, d=4, **kw):
    return (a, b, args, c, d, sorted(kw.items()))
print(f(1, c=3))
print(f(1, 2, 3, 4, c=5, e=6, z=7))
print(f(*[1, 2, 3], **{"c": 9, "x": 1}))
print(f(1, *(2, 3), *[4], c=0, **{"d": 8}, y=1))
def g(*, k):
    return k
def h(x, y):
    return x - y
print(g(k=1), h(y=1, x=5), h(*(3,), **{"y": 1}), h(*range(2)))
def defaults(x=[]):
    x.append(1)
    return len(x)
print(defaults(), defaults(), defaults([]))
print(max(3, 1, 2), max([1, 5, 2], key=lambda v: -v), min("b", "a"), sorted([3, 1, 2], reverse=True))
# Each bad call raises TypeError (a ** operand that is not a mapping has no keys()).
bad = (lambda: f(), lambda: f(1), lambda: f(1, c=1, a=2), lambda: g(1), lambda: g(k=1, j=2),
       lambda: f(1, c=2, **{"c": 3}), lambda: (lambda x: x)(1, 2), lambda: (lambda: 0)(**{1: 2}),
       lambda: f(*5, c=1), lambda: h(1, 2, 3), lambda: h(1, x=2), lambda: len(), lambda: len(1, 2),
       lambda: f(1, c=2, **[1]), lambda: (5,)[0]())
for call in bad:
    try:
        call()
        print("no error")
    except (TypeError, AttributeError) as e:
        print(type(e).__name__)
