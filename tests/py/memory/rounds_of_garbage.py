# Each round leaves only garbage behind: the collection forced by a failing
# allocation must reclaim the previous round's list, text and dict. A stale
# word in the interpreter's own machine-stack frame once kept a whole round
# alive, and the second round ran out of memory.
import gc
def build(n, seed):
    x = seed
    words = []
    for i in range(n):
        x = (x * 1103 + 12345) % 65536
        words.append("w" + str(x % 997))
    text = " ".join(words)
    counts = {}
    for w in text.split():
        counts[w] = counts.get(w, 0) + 1
    return len(counts)
for r in range(50):
    build(4000, r)
print("ok")
