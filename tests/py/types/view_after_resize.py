# A memoryview keeps the storage it was made over: growing or shrinking the
# bytearray afterwards never frees memory the view still reads.
import gc
ba = bytearray(b'abcdefgh')
v = memoryview(ba)
for i in range(2000):
    ba.append(i & 255)
junk = [bytes(64) for i in range(300)]
gc.collect()
print(bytes(v), len(v), len(ba))
del ba[100:]
ba[0] = 65
print(bytes(v)[:3], ba[:3])
a = bytearray(range(50))
w = memoryview(a)[40:]
del a[10:]
gc.collect()
x = [bytearray(30) for i in range(100)]
print(list(w)[:3], len(a))
