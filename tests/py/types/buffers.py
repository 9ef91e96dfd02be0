# bytearray, array and memoryview: construction, views sharing storage,
# growth, slices, comparisons, membership and the buffer protocol.
from array import array


def setitem(o, k, v):
    o[k] = v


def attempt(f):
    try:
        return f()
    except Exception as e:
        return type(e).__name__


print(bytearray(3), attempt(lambda: bytearray(3, 1)), attempt(lambda: bytearray("ab")),
      bytearray("ab", "utf-8"), attempt(lambda: bytearray(-1)), attempt(lambda: bytearray([256])))
print(array("h", [1, -2]), attempt(lambda: array("B", [256])), attempt(lambda: array("h", b"\x01")),
      attempt(lambda: array("x")), attempt(lambda: array("hh")), array("h", b"\x01\x00\xff\xff"))
for code in "bBhHiIqQfd":
    a = array(code, [1, 2, 3])
    a.append(4)
    a.extend(array(code, [5]))
    a += array(code, [6])
    print(code, a, len(a), bytes(a)[:4], a[1:5:2], a[::-1][0], memoryview(a)[2])
ba = bytearray(range(10))
v = memoryview(ba)[2:6][1:3]
print(list(v), len(v))
v[0] = 99
print(ba[3], attempt(lambda: setitem(memoryview(b"abc"), 0, 1)))
m = memoryview(ba)
m[4:6] = b"\xaa\xbb"
print(ba, attempt(lambda: setitem(m, slice(0, 2), b"x")), m.cast("H")[1], m[:8].cast("I").tolist())
print(attempt(lambda: memoryview(b"abc").cast("H")), memoryview(b"\x01\x02").hex(), m[1:3].tobytes())
print(bytearray(b"abc") == b"abc", array("b", [1]) < array("b", [2]), array("B", [1]) < array("B", [2]),
      3 in bytearray(b"abc"), 98 in bytearray(b"abc"), b"b" in bytearray(b"abc"), 2 in array("h", [1, 2]))
print(array("I", [256]) > array("I", [1]), array("h", [-1]) < array("h", [0]), array("f", [1.5]) == array("d", [1.5]))
b = bytearray(b"hello")
b[1:3] = b"EL"
b[0:0] = [65, 66]
del b[-1]
b[::2] = b"xyz"
print(b, b * 2, 2 * b, b + b"!", b * -1, b.upper(), b.find(b"L"), b.replace(b"y", b"YY"), b.hex("-"))
c = b.strip()
c[0] = 0
print(b[0] != 0, bytearray.fromhex("01 ff"), b.decode(), str(b, "utf-8"), bytes(b), list(b)[:3])
a = array("i")
for i in range(9):
    a.append(i * i)
a[2:4] = array("i", [7])
a *= 2
print(a, len(a), attempt(lambda: a.append(2 ** 31)), attempt(lambda: a.append(1.5)))
print(int.from_bytes(bytearray(b"\x01\x00"), "little"), bytes(memoryview(array("h", [258]))), bool(bytearray()))
