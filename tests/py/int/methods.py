# int.bit_length, int.from_bytes and int.to_bytes.
for v in (0, 1, -1, 255, 256, -256, 2**29, 2**30 - 1, -2**30, 2**30, 2**31, 2**40, -2**40, 2**62):
    print(v, v.bit_length())
cases = [
    (b"", "big"), (b"\x01\x00", "little"), (b"\x01\x00", "big"), (b"\xff" * 8, "big"),
    (b"\x00\x00\x00\x00\x01", "big"), (b"\x40\x00\x00\x00", "big"), (b"\x3f\xff\xff\xff", "big"),
    (b"\x00\x00\x00\x40", "little"), (b"\x12\x34", "big"),
]
for data, order in cases:
    print(data, order, int.from_bytes(data, order))
print(int.from_bytes(b"\x02"), int.from_bytes(b"\x01\x02", byteorder="little"))
wide = bytes(range(1, 17))
print(int.from_bytes(wide, "big").to_bytes(16, "big") == wide)
print(int.from_bytes(wide, "little").to_bytes(16, "little") == wide)
print(int.from_bytes(wide, "big") > 2**64)
tb = [
    (0, 0, "big", False), (0, 3, "big", True), (1, 1, "big", False), (1, 2, "little", False),
    (255, 1, "big", False), (-1, 2, "big", True), (-128, 1, "big", True), (127, 1, "big", True),
    (65535, 2, "little", False), (-32768, 2, "little", True), (2**30 - 1, 4, "big", False),
    (-2**30, 4, "big", True), (-5, 8, "little", True), (2**40 + 5, 6, "big", False),
    (-2**40, 6, "little", True), (-2**39, 5, "big", True), (2**63, 8, "big", False),
    (12345, 10, "big", False), (-2, 10, "little", True),
]
for v, n, order, signed in tb:
    print(v, n, order, signed, v.to_bytes(n, order, signed=signed))
print((5).to_bytes(), (5).to_bytes(2), (5).to_bytes(length=2, byteorder="little"))
over = [
    (256, 1, False), (-1, 1, False), (-1, 8, False), (128, 1, True), (-129, 1, True), (1, 0, False),
    (2**40, 5, False), (2**39, 5, True), (-2**39 - 1, 5, True), (2**64, 8, False), (-2**40, 9, False),
]
for v, n, signed in over:
    try:
        v.to_bytes(n, "big", signed=signed)
        print(v, n, signed, "fits")
    except OverflowError:
        print(v, n, signed, "OverflowError")
try:
    (1).to_bytes(-1, "big")
except ValueError as e:
    print("ValueError", repr(e))
for call in (lambda: int.from_bytes(b"1", "middle"), lambda: (1).to_bytes(1, "Big")):
    try:
        call()
    except ValueError as e:
        print("ValueError", e)
try:
    int.from_bytes(b"\x01", "big", signed=True)
except NotImplementedError as e:
    print("NotImplementedError", e)
for call in (lambda: int.from_bytes(), lambda: int.from_bytes(5), lambda: (1).to_bytes(1, "big", True),
             lambda: (1).to_bytes("x")):
    try:
        call()
        print("no error")
    except TypeError:
        print("TypeError")
print(True.bit_length(), (7).to_bytes(1, "big") == b"\x07")
print(False.bit_length(), True.to_bytes(2, "big"), int.from_bytes(b"\x07") == 7)
class MyInt(int):
    pass
m = MyInt(300)
print(m.bit_length(), m.to_bytes(2, "little"))
for call in (lambda: int.bit_length("x"), lambda: int.to_bytes(2.5, 1, "big")):
    try:
        call()
        print("no error")
    except TypeError:
        print("TypeError")
