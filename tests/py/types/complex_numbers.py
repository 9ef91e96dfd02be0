# complex numbers: literals, arithmetic, constructor forms, printing, the
# complex power of a negative float, and the errors.
print(2j, 1+2j, (1+2j)*(3-4j), (1+2j)/(3-4j), 1j**2, (1+1j)**2, abs(3+4j), -(1+2j), complex(), complex(1, 2), complex(1, 2j), complex('1+2j'), complex('-3.5j'), complex(2))
print((1+2j) == (1+2j), 1+0j == 1, 2.5 + 1j, 1j * 2, 2 - 1j, 1 / 2j, (2j).real, (2j).imag, (1-1j).conjugate(), hash(2+0j) == hash(2), bool(0j))
print((-8.0) ** 0.5, 0j ** 0, repr(1e20j), complex(-0.0, 1), complex(1.5, -0.0), 1j ** -1)
for f in (lambda: (1+2j) < 1j, lambda: 1j // 2, lambda: 1j % 2, lambda: 0j ** -1, lambda: (1+1j) / 0, lambda: complex('1+'), lambda: float(1j), lambda: complex('x', 1)):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__)
print(type((-8.0) ** (1 / 3)).__name__, 3 + 4j - 4j, [1j, 2.5j] == [1j, 2.5j], {1j: 'x'}[1j], complex(True, False))
