# dumps builds its text in one buffer; dump prints to a stream object by object.
# Both must write the same text for every value, separator and key kind.
import io
import json
from collections import OrderedDict


class L(list):
    pass


class D(dict):
    pass


VALUES = [
    None, True, False, 0, -1, 1073741823, -1073741824, 2**40, -(2**70), 0.5, -12.25, 1e30,
    float("inf"), float("-inf"), float("nan"), "", "plain", 'q"b\\s/', "\n\r\t\b\f\x00\x1f\x7f",
    "caf\u00e9 \u20ac \U0001f600", [], (), [1, (2, [3])], {}, {"k": [None, {"n": ()}]},
    {1: "int key"}, {2.5: "float key"}, {None: 0}, {True: 1}, {(1, 2): "tuple key"},
    OrderedDict([("b", 1), ("a", [2])]), [[[[[["deep"]]]]]],
    ["x" * 300, "y\n" * 40],
]
SEPARATORS = [None, (",", ":"), ("; ", " = "), ("", "")]


def by_dump(v, seps):
    out = io.StringIO()
    json.dump(v, out, separators=seps)
    return out.getvalue()


for v in VALUES:
    texts = [json.dumps(v, separators=seps) for seps in SEPARATORS]
    same = all(t == by_dump(v, seps) for t, seps in zip(texts, SEPARATORS))
    print(texts[0] if len(texts[0]) < 80 else len(texts[0]), same)

for bad in [{1, 2}, b"bytes", object(), [1, {"a": {2}}], {"k": b"v"}, L([1]), D(x=1)]:
    for f in (json.dumps, lambda v: by_dump(v, None)):
        try:
            f(bad)
            print("written")
        except TypeError as e:
            print("TypeError", e)

loop = [1]
loop.append(loop)
for f in (json.dumps, lambda v: by_dump(v, None)):
    try:
        f(loop)
    except RuntimeError:
        print("RuntimeError")
