# colorwheel: the three primaries, the steps between them, float positions,
# positions past one turn and (wrapping as floor modulo) negative ones.
from rainbowio import colorwheel
for n in (0, 1, 42.5, 84, 85, 127, 169, 170, 212, 255, 256, 256 + 85, 1000, -1, -86, -256, 255.9):
    print(n, "%06x" % colorwheel(n))
try:
    colorwheel("red")
except TypeError:
    print("TypeError")
