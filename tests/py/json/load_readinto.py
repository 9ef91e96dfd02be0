# json.load from an object with readinto (called with a 64-byte bytearray):
# documents that span several reads, a read that would block, an early end,
# and objects that are neither streams nor readers.
import json


class Reader:
    def __init__(self, data, step=64):
        self.data = data
        self.step = step
        self.calls = 0

    def readinto(self, buf):
        self.calls += 1
        n = min(len(buf), len(self.data), self.step)
        buf[:n] = self.data[:n]
        self.data = self.data[n:]
        return n


doc = {"name": "x" * 100, "list": list(range(30)), "nested": [{"k": [True, None]}] * 3}
r = Reader(json.dumps(doc).encode())
back = json.load(r)
print(back == doc, r.calls > 2)
r = Reader(b'  [1, "\\u00e9", 2.5]', step=3)  # three bytes per read
print(json.load(r), r.calls)


class Blocking:
    def readinto(self, buf):
        return None


for source in [Blocking(), Reader(b'[1, 2'), Reader(b''), 5, "text"]:
    try:
        print(json.load(source))
    except OSError as e:
        print("OSError", *[a for a in e.args[:1] if isinstance(a, int)])
    except ValueError as e:
        print("ValueError", e)
