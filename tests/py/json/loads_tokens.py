# oracle: python3
# Numbers and strings read by loads straight from the text and by load through
# small reads, so tokens end at the end of the input or straddle a read.
import json

TEXTS = [
    "7", "-7", "-0", "123456789", "-123456789", "1234567890", "-1073741824", "1073741823",
    "98765432109876543210", "[0, 10, 999999999, 1000000000]", '{"n": -42}',
    '""', '"abc"', '"a\\nb"', '"\\tlead"', '"trail\\\\"', '"x\\u00e9y"', '"\\ud83d\\ude00z"',
    '["' + "w" * 70 + '", "' + "v" * 30 + '\\"q"]', '{"key": "value", "k2": [1, "s"]}',
    '"-Infinity"', "[1,2,3]", '[-1,"-",-2]',
]
BAD = ["-", "1-", "--1", "1.5.", "-e5", '"abc', '"ab\\', "[1, 2", '"\\u00']


class Reader:
    # json.load reads python3 files with read(), the board's with readinto().
    def __init__(self, text, step):
        self.data = text.encode()
        self.step = step

    def read(self, n=-1):
        data, self.data = self.data, b""
        return data.decode()

    def readinto(self, buf):
        n = min(len(buf), len(self.data), self.step)
        buf[:n] = self.data[:n]
        self.data = self.data[n:]
        return n


for t in TEXTS:
    v = json.loads(t)
    same = all(json.load(Reader(t, step)) == v for step in (1, 2, 3, 5, 64))
    print(repr(v), same)
for t in BAD:
    for source in (lambda: json.loads(t), lambda: json.load(Reader(t, 2))):
        try:
            print(repr(source()))
        except ValueError:
            print("ValueError", repr(t))

# Keys that repeat across records (kept by the parser between dicts), more keys
# than it keeps, keys past its length limit, keys differing only at the end,
# escaped keys and a key equal to a value.
KEYS = ["k%d" % i for i in range(40)] + ["x" * 32, "x" * 33, "x" * 31 + "y", "e\\u00e9", "v"]
doc = "[" + ", ".join("{" + ", ".join('"%s": %d' % (k, i * j) for j, k in enumerate(KEYS[i % 7:]))
                      + ', "v": "v"}' for i in range(30)) + "]"
back = json.loads(doc)
print(len(back), sum(len(d) for d in back))
for d in back[:9]:
    print(sorted(d.items())[:3], sorted(d)[-4:], d["v"], d.get("e\u00e9"))
