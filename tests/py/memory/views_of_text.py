# oracle: python3
# memoryviews keep the bytes they look at after the bytes object itself is
# dropped, whatever form the text is stored in (short, long, shared with a
# str, a subclass instance), while collections reuse the freed memory.
import gc


class B(bytes):
    pass


views = []
for i in range(60):
    b = bytes([65 + i % 26]) * (i * 7 % 300 + 1)
    s = (b * 2).decode()
    views.append((memoryview(b), memoryview(B(b)), memoryview(s.encode()), memoryview(b)[1:], bytes(b)))
    junk = [bytes([i % 256]) * (k % 50) for k in range(40)]
del b, s, junk
gc.collect()
junk = [b"x" * (i % 40) + bytes([i % 256]) for i in range(3000)]
gc.collect()
print(all(bytes(a) == e and bytes(c) == e and bytes(c2) == e * 2 and bytes(d) == e[1:]
          for a, c, c2, d, e in views))
print(bytes(views[10][0][2:5]), views[3][2].tobytes()[:6], len(views[59][1]), views[20][3][0])
