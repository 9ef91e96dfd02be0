# A key's __eq__ or __hash__ that changes the dict, OrderedDict or set being
# searched (clearing it, growing it, removing from it) leaves a sound
# container: the search starts again on what is there now. (python3 gives
# the same results, except that its set keeps a key found by a comparison
# that cleared the set as present, and its OrderedDict can crash here.)
from collections import OrderedDict


class Key:
    # Hashes like its number; comparing runs action(container) once.
    def __init__(self, n, action=None, on_hash=False):
        self.n = n
        self.action = action
        self.on_hash = on_hash

    def __repr__(self):
        return "Key(%d)" % self.n

    def fire(self):
        if self.action is not None:
            act, self.action = self.action, None
            act(box[0])

    def __hash__(self):
        if self.on_hash:
            self.fire()
        return hash(self.n)

    def __eq__(self, other):
        if not self.on_hash:
            self.fire()
        return self.n == (other.n if isinstance(other, Key) else other)


def clear(c):
    c.clear()


def grow(c):
    for i in range(100, 160):
        if isinstance(c, set):
            c.add(i)
        else:
            c[i] = i


def drop_first(c):
    if isinstance(c, set):
        c.discard(7)
    else:
        c.pop(7, None)


box = [None]


def fresh(kind, n):
    keys = [7, 7 + 64, 7 + 128, 3, 5][:n]
    if kind == "set":
        return set(keys)
    c = dict if kind == "dict" else OrderedDict
    return c((k, "v%d" % k) for k in keys)


def show(c):
    if isinstance(c, set):
        return sorted(c)
    return sorted(c.items())


ops = [
    ("get", lambda c, k: c.get(k) if not isinstance(c, set) else (k in c)),
    ("in", lambda c, k: k in c),
    ("store", lambda c, k: c.add(k) if isinstance(c, set) else c.__setitem__(k, "new")),
    ("delete", lambda c, k: c.discard(k) if isinstance(c, set) else c.pop(k, "absent")),
]
for kind in ("dict", "OrderedDict", "set"):
    for n in (3, 5):
        for act in (clear, grow, drop_first):
            for on_hash in (False, True):
                for name, op in ops:
                    if kind == "OrderedDict" and on_hash:
                        continue  # a small ordered map is searched without hashing
                    box[0] = fresh(kind, n)
                    key = Key(7 + 64, act, on_hash)
                    try:
                        r = op(box[0], key)
                    except Exception as e:
                        r = type(e).__name__
                    print(kind, n, act.__name__, on_hash, name, r, len(box[0]), show(box[0])[:6])

# An OrderedDict large enough for its hashed index, changed by a comparison.
od = OrderedDict((i, i) for i in range(40))
box[0] = od
k = Key(5, clear)
print(od.get(k), len(od), list(od.items()))
od = OrderedDict((i * 64, i) for i in range(40))
box[0] = od
k = Key(64, drop_first)
print(od.pop(k, "absent"), len(od), list(od)[:3])
