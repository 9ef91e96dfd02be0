# The list sort is stable (also reversed), calls key once per item, keeps
# every item when a key or comparison raises, and reports a list changed by
# its own key function.
x = 7
pairs = []
for i in range(300):
    x = (x * 1103 + 12345) % 65536
    pairs.append((x % 7, i))
by_first = sorted(pairs, key=lambda p: p[0])
print(all(a[0] < b[0] or (a[0] == b[0] and a[1] < b[1]) for a, b in zip(by_first, by_first[1:])))
by_first_rev = sorted(pairs, key=lambda p: p[0], reverse=True)
print(all(a[0] > b[0] or (a[0] == b[0] and a[1] < b[1]) for a, b in zip(by_first_rev, by_first_rev[1:])))
print(sorted(["b", "A", "a", "B"], key=str.lower))
print(sorted([3, 1, 2], reverse=True), sorted([]), sorted([1]))

calls = 0
def key(v):
    global calls
    calls += 1
    return -v
data = list(range(1000))
data.sort(key=key)
print(calls, data[:3], data[-1])

# A raise part-way leaves every item in the list.
class Boom:
    def __init__(self, v):
        self.v = v
    def __lt__(self, other):
        if self.v == 13 or other.v == 13:
            raise ValueError("boom")
        return self.v < other.v
items = [Boom((i * 37) % 100) for i in range(100)]
try:
    items.sort()
except ValueError as e:
    print("raised", e)
print(sorted(b.v for b in items) == list(range(100)))
try:
    sorted([3, "a", 1, 2] * 20)
except TypeError:
    print("TypeError")

# A key function that changes the list.
victim = [3, 1, 2]
def meddle(v):
    victim.append(v)
    return v
try:
    victim.sort(key=meddle)
except ValueError as e:
    print("ValueError", e)
print(sorted(victim))
