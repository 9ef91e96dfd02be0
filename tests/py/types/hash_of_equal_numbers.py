# oracle: python3
# Numbers that compare equal hash alike whatever their type (int, big int,
# float, complex, bool), also far beyond 32 bits, so they are one key in a
# set or dict and a copied dict equals its original.
exps = [0, 1, 23, 24, 30, 31, 32, 33, 40, 55, 62, 63, 64, 65, 100, 127]
values = []
for e in exps:
    for m in (1, 3, 5, 0xFFFFFF, 0x800001):
        values.append(m * 2**e)
        values.append(-m * 2**e)
bad = []
for v in values:
    f = float(v)
    if f != v:
        bad.append(v)  # not exactly a single-precision float here
        continue
    forms = [v, f, complex(f, 0)]
    if len({hash(x) for x in forms}) != 1 or len(set(forms)) != 1:
        print("differs", v)
    d = {v: "int"}
    if d.get(f) != "int" or d.get(complex(f, 0)) != "int" or f not in {v}:
        print("lookup fails", v)
print("checked", len(values) - len(bad) > 100)
print(hash(True) == hash(1) == hash(1.0), hash(False) == hash(0.0) == hash(-0.0), hash(2.5) == hash(2.5))
keys = [2**40, 2.0**41, -2**50, 2**64, 2.0**64, 3 * 2**33, 2**31, -2**31, 2.0**31, 2**30, float(2**30)]
d = {}
for i, k in enumerate(keys):
    d[k] = i
print(len(d), len(set(keys)), dict(d) == d, d == dict(d), sorted(d.values()))
for k in keys:
    d.pop(k, None)
print(d, float("inf") in {float("inf"): 1}, float("-inf") in {2**31: 1})
