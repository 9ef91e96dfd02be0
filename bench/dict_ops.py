# Dict benchmark (sized to the board's heap): integer and string keys, inserts, lookups, updates and deletions.
def run(n):
    d = {}
    for i in range(n):
        d[i * 7] = i
    hits = 0
    for i in range(2 * n):
        if d.get(i) is not None:
            hits += 1
    names = {}
    keys = ["k" + str(i % 500) for i in range(n // 4)]
    for k in keys + keys + keys + keys:
        names[k] = names.get(k, 0) + 1
    for i in range(0, n, 2):
        del d[i * 7]
    return hits, len(names), len(d)
for _ in range(400):
    r = run(8000)
print(r)
