# What Orrery's parser accepts beyond strict JSON (commas and colons are not
# checked for position, brackets close whichever container is open), and the
# arguments of dumps.
import json

for text in ['[1 2]', '{"a" 1 , , "b" : : 2}', '[1, 2}', '{"a": [1}]', ',,[,1,,]', '[1]\n\t ',
             '{1: "int key"}', '"\\q\\x"', '"\\uD83D"', '"\\ud83d\\u0041"', '"tab\there"']:
    v = json.loads(text)
    shown = sorted(v.items()) if isinstance(v, dict) else v
    print(repr(text), "->", [ord(c) for c in v] if isinstance(v, str) else repr(shown))

# A dict key is printed in quotes whatever its type; separators are keyword-only.
print(json.dumps({5: [1.5, None]}, separators=(",", ":")))
print(json.dumps({None: 1}), json.dumps({True: 1}), json.dumps({2.5: 1}))
print(json.dumps([float("inf"), float("-inf"), float("nan")]))
print(json.loads(json.dumps([float("inf"), float("-inf")])))
for args, kw in [((1, (",", ":")), {}), ((1,), {"separators": (",",)}),
                 ((1,), {"separators": (1, 2)}), ((1,), {"separators": "ab"}),
                 ((1,), {"indent": 2})]:
    try:
        print(json.dumps(*args, **kw))
    except TypeError as e:
        print("TypeError")
    except ValueError as e:
        print("ValueError")

# One fixed message for every syntax error; bad UTF-8 is a UnicodeError.
for text in ['[1] x', '{[1]: 2}', '{"k"}', '', b'"\xff"']:
    try:
        json.loads(text)
    except ValueError as e:
        print(type(e).__name__, e)
