# Tuple-key benchmark (35 x 35 grid): memoised path counting keyed by
# (x, y) tuples and a visited set of cells for a flood fill.
def count_paths(w, h):
    memo = {}
    def paths(x, y):
        key = (x, y)
        if key in memo:
            return memo[key]
        if x == 0 or y == 0:
            r = 1
        else:
            r = (paths(x - 1, y) + paths(x, y - 1)) % 1000007
        memo[key] = r
        return r
    for x in range(w):
        for y in range(h):
            paths(x, y)
    return paths(w - 1, h - 1), len(memo)

def flood(w, h):
    seen = set()
    todo = [(0, 0)]
    while todo:
        x, y = todo.pop()
        if (x, y) in seen or x < 0 or y < 0 or x >= w or y >= h:
            continue
        if (x * 7 + y * 3) % 11 == 0 and x and y:
            continue
        seen.add((x, y))
        todo.append((x + 1, y))
        todo.append((x, y + 1))
        todo.append((x - 1, y))
        todo.append((x, y - 1))
    return len(seen)

total = 0
for r in range(1000):
    p, m = count_paths(35, 35)
    total += p + m + flood(35, 35)
print(total)
