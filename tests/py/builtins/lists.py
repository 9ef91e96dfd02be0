# The list methods.
l = [1, 2, 3]
l.append(4)
l.extend([5, 6])
l.extend("ab")
l.extend(range(2))
print(l)
l = [1, 2]
l.extend(l)
print(l, l.count(1), l.index(2), l.index(1, 1), l.index(2, -1))
l.insert(0, 0)
l.insert(-1, 9)
l.insert(100, 7)
l.insert(-100, -1)
print(l)
print(l.pop(), l.pop(0), l.pop(-2), l)
l.remove(2)
print(l)
c = l.copy()
c.append("new")
l.reverse()
print(l, c)
l.clear()
print(l, len(l))
s = [3, 1, 2]
print(s.sort(), s)
s.sort(reverse=True)
print(s)
s.sort(key=lambda v: v % 3)
print(s)
words = ["bb", "a", "ccc"]
words.sort(key=len, reverse=True)
print(words)
for op in (lambda: [].pop(), lambda: [1].remove(2), lambda: [1].index(2),
           lambda: [1].pop(5), lambda: [1].sort(1), lambda: [1, "a"].sort()):
    try:
        op()
    except (IndexError, ValueError, TypeError) as e:
        print(type(e).__name__)
big = list(range(200))
big.reverse()
big.sort()
print(big == list(range(200)), sorted(big, reverse=True)[0], sorted(big, reverse=True)[199])
