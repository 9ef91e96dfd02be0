# struct benchmark: a sensor-record loop packing and unpacking fixed layouts,
# through pack/unpack and through pack_into/unpack_from on one buffer.
import struct

def run(n):
    buf = bytearray(64)
    total = 0
    for i in range(n):
        rec = struct.pack("<HhIf", i & 0xFFFF, -(i & 0x7FFF), i * 3, 0.5)
        a, b, c, d = struct.unpack("<HhIf", rec)
        total += a + b + c
        struct.pack_into(">IH", buf, 8, i, i & 0xFFFF)
        x, y = struct.unpack_from(">IH", buf, 8)
        total += x - y
    return total

for _ in range(110):
    r = run(25000)
print(r, struct.calcsize("<HhIf"), struct.calcsize("@bid"))
