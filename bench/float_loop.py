# Float benchmark: a numeric integration and a Mandelbrot escape loop.
# The board's floats are single precision, so the escape count differs slightly from CPython's.
def integrate(n, block=1000):
    # Sums each block on its own, so that the running total stays accurate.
    h = 1.0 / n
    total = 0.0
    for b in range(0, n, block):
        s = 0.0
        for i in range(b, b + block):
            x = (i + 0.5) * h
            s += 4.0 / (1.0 + x * x)
        total += s * h
    return total

def mandel(w, h, it):
    count = 0
    for py in range(h):
        ci = py * 2.0 / h - 1.0
        for px in range(w):
            cr = px * 3.0 / w - 2.0
            zr = zi = 0.0
            k = 0
            while k < it and zr * zr + zi * zi < 4.0:
                zr, zi = zr * zr - zi * zi + cr, 2.0 * zr * zi + ci
                k += 1
            count += k
    return count

print(round(integrate(7000000), 3), mandel(300, 180, 200))
