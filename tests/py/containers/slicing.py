# Slicing lists, tuples, str, bytes and range; slice objects and their indices.
a = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]
print(a[2:5], a[::-1], a[::3], a[-3:], a[:-7:-2], a[100:], a[-100:2], a[5:2])
print(a[8:1:-3], a[1:8:-1], a[::-4])
b = [0, 1, 2]
b[1:2] = (7, 8, 9)
print(b)
b[1:4] = []
print(b)
b[:] = b
print(b)
b[1:1] = b
print(b)
c = list(range(10))
c[::2] = "abcde"
print(c)
try:
    c[::2] = [1, 2]
except ValueError as e:
    print("ValueError", e)
del c[::3]
print(c)
del c[::-2]
print(c)
del c[1:3]
print(c)
c[5:] = "xyz"
print(c)
t = (1, 2, 3, 4, 5)
print(t[1:3], t[::-1], t[::2], t[4:0:-2], t[3:1])
s = "hello world"
print(s[1:4], s[::-1], s[::2], s[-5:], s[100:], repr(s[3:1]))
u = "héllo€ wörld"
print(u[1:4], u[::-1], u[::3], u[-5:], u[-1::-2], len(u[2:]))
by = b"abcdef"
print(by[1:3], by[::-1], by[::2], by[-2:])
r = range(2, 20, 3)
print(r[1:3], r[::-1], r[::2], list(r[::-2]), range(10)[3:100], range(10)[::-1])
sl = slice(1, 10, 2)
print(sl, sl.start, sl.stop, sl.step, slice(5), slice(None, None, -1).indices(10))
print(slice(1, 2) == slice(1, 2), slice(1, 2) == slice(1, 3))
print(slice(-100, 100, 3).indices(7), slice(None, None, -2).indices(0))
try:
    a[::0]
except ValueError as e:
    print("ValueError", e)
try:
    a["x":]
except TypeError as e:
    print("TypeError")
print(a[True:3])
