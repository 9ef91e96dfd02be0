# Rounds that keep a few results while making much short-lived garbage: the
# survivors must not be scattered over the whole heap, or the large tables
# and lists a round needs find no free run long enough although most of the
# heap is free.
def build(n, seed):
    x = seed
    words = []
    for i in range(n):
        x = (x * 1103 + 12345) % 65536
        words.append("w" + str(x % 997) + "_" + str(i % 50))
    text = " ".join(words)
    counts = {}
    for w in text.split():
        counts[w] = counts.get(w, 0) + 1
    return len(counts)

kept = []
for r in range(40):
    kept.append(build(4000, r))
print(len(kept), min(kept) > 2000)
