# oracle: python3
# json where Orrery and python3 agree: compact dumps, loads of standard texts,
# round trips. Dicts are printed with sorted keys (Orrery's dicts are unordered).
import json


def canon(v):
    if isinstance(v, dict):
        return "{" + ", ".join(repr(k) + ": " + canon(v[k]) for k in sorted(v)) + "}"
    if isinstance(v, list):
        return "[" + ", ".join(canon(x) for x in v) + "]"
    return type(v).__name__ + ":" + repr(v)


VALUES = [
    None, True, False, 0, -1, 7, 2**31, -(2**70), 123456789012345678901234567890,
    0.5, -2.25, 1.0, 1e-3, 3.5e20, "", "plain", 'quo"te', "back\\slash", "tab\tnl\ncr\r",
    "\x01\x1f", "caf\u00e9", "\u20ac\U0001f600", [], [1, [2, [3, []]]], (1, 2), {},
    {"k": [1, {"n": None}]}, {"a": {"b": {"c": {}}}},
]

# Compact separators give the same text in both (single-key dicts only, so
# the key order cannot differ; ASCII strings, since python3 escapes the rest).
for v in VALUES:
    if isinstance(v, str) and any(ord(c) > 127 for c in v):
        continue
    print(json.dumps(v, separators=(",", ":")))
print(json.dumps([1, {"x": 2}], separators=("; ", "=")))
print(json.dumps([1, [2, 3]]))
print(json.dumps({"n": [None, True]}))

for v in VALUES:
    back = json.loads(json.dumps(v))
    print(canon(back))

TEXTS = [
    '0', '-0', '12', '-12', '1.5', '-0.25', '2e3', '2E-3', '1.25e+2', '99999999999999999999',
    '"a"', '"\\"\\\\\\/\\b\\f\\n\\r\\t"', '"\\u0041\\u00e9\\u20AC"', '"\\ud83d\\ude00"',
    '"\u00e9\u4e2d"', 'true', 'false', 'null', '[]', '{}', ' [ 1 , 2 ] ', '\t{"a" : [ ] }\n',
    '{"a": 1, "b": [true, false, null], "c": {"d": "e"}}', '[[[[[[1]]]]]]',
    '[-1, 0.5, "x", {"y": []}]', '{"dup": 1, "dup": 2}',
]
for t in TEXTS:
    print(canon(json.loads(t)), canon(json.loads(t.encode())))

for bad in ['', ' ', '[', '{', '"abc', '[1] x', 'tru', 'nul', 'fals', '-', '1e', '1.5e+',
            '"\\u12"', '"\\uzzzz"', '{[1]: 2}', ']', '[1]]', '{"a"}', '.5', '-x']:
    try:
        json.loads(bad)
        print(repr(bad), "parsed")
    except ValueError:
        print(repr(bad), "ValueError")

for bad in [{1, 2}, [object()], {"a": b"bytes"}]:
    try:
        json.dumps(bad)
        print("dumped")
    except TypeError:
        print("TypeError")
