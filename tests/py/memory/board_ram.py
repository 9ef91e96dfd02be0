# The simulated board has the real board's RAM: a program that allocates
# until MemoryError gets most of the free region and never more than 520 KiB
# in all, and gets it back once it lets go.
import gc

KIB = 1024
RAM = 520 * KIB
gc.collect()
print("free + allocated within RAM:", gc.mem_free() + gc.mem_alloc() <= RAM)
blocks = []
total = 0
size = 16 * KIB
while size >= 64:
    try:
        blocks.append([None] * (size // 4))
        total += size
    except MemoryError:
        size //= 2
print("most of the free region:", total > 350 * KIB)
print("within RAM:", total + gc.mem_free() <= RAM)
blocks = None
gc.collect()
print("given back:", gc.mem_free() > 350 * KIB)
