"""math and random under `orrery run`, checked against python3: math results
to single-precision tolerance, random against the published Yasmarang
algorithm, and every argument error."""
import math
import struct
import sys
import unittest

sys.path.insert(0, __import__("os").path.dirname(__file__))
from orrery_harness import run_program  # noqa: E402

M32 = 0xFFFFFFFF


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


class Yasmarang:
    """The generator as published, for the expected values."""

    def __init__(self, seed):
        self.pad, self.n, self.d, self.dat = seed & M32, 69, 233, 0

    def __call__(self):
        t = (self.pad + self.dat + self.d * self.n) & M32
        self.pad = ((t << 3) | (t >> 29)) & M32
        self.n = self.pad | 2
        self.d ^= ((self.pad >> 1) | (self.pad << 31)) & M32
        self.dat = (self.dat ^ (self.d >> 8) ^ self.pad ^ 1) & 0xFF
        return (self.pad ^ (self.pad >> 18) ^ (self.d << 5) ^ (self.dat << 1)) & M32

    def randrange(self, start, stop, step):
        n = (stop - start + step - 1) // step if step > 0 else -((stop - start + step + 1) // -step)
        mask = 1
        while n & mask != n:
            mask = (mask << 1) | 1
        while True:
            r = self() & mask
            if r < n:
                return start + step * r

    def random(self):
        bits = 0x3F800000 | (self() & 0x7FFFFF)
        return struct.unpack("<f", struct.pack("<I", bits))[0] - 1.0


def run_lines(test, program):
    res = run_program(program)
    test.assertEqual(res.returncode, 0, res.stdout.decode() + res.stderr.decode())
    return res.stdout.decode().splitlines()


# (call text, python3 function or None when the value is checked exactly)
MATH_CASES = [
    ("sqrt(2)", math.sqrt), ("sqrt(0.25)", math.sqrt), ("pow(2, 0.5)", math.pow), ("pow(-2, 3)", math.pow),
    ("exp(1.5)", math.exp), ("exp(-3)", math.exp), ("log(10)", math.log), ("log(8, 2)", math.log),
    ("log(100, 10)", math.log), ("cos(1)", math.cos), ("sin(-2.5)", math.sin), ("tan(0.7)", math.tan),
    ("acos(0.3)", math.acos), ("asin(-0.8)", math.asin), ("atan(4)", math.atan), ("atan2(1, -2)", math.atan2),
    ("atan2(-0.5, 0.5)", math.atan2), ("fabs(-3.25)", math.fabs), ("fmod(7.5, 2)", math.fmod),
    ("fmod(-7.5, 2)", math.fmod), ("copysign(3, -1)", math.copysign), ("degrees(1)", math.degrees),
    ("radians(90)", math.radians), ("exp(True)", math.exp),
]


class MathTest(unittest.TestCase):
    def test_functions_match_python_in_single_precision(self):
        prog = "import math\n" + "".join(f"print(repr(math.{c}))\n" for c, _ in MATH_CASES)
        got = run_lines(self, prog)
        self.assertEqual(len(got), len(MATH_CASES))
        for (call, fun), line in zip(MATH_CASES, got):
            args = eval("(" + call[call.index("(") + 1:-1] + ",)")
            want = fun(*[float(a) for a in args])
            self.assertTrue(math.isclose(float(line), want, rel_tol=3e-6, abs_tol=1e-7),
                            f"math.{call} = {line}, python3 gives {want}")

    def test_exact_results(self):
        cases = [
            ("math.floor(-0.5)", "-1"), ("math.ceil(1.2)", "2"), ("math.trunc(-2.7)", "-2"),
            ("math.floor(2.0 ** 70)", str(2 ** 70)), ("math.frexp(8)", "(0.5, 4)"),
            ("math.modf(-2.5)", "(-0.5, -2.0)"), ("math.ldexp(1, 2.7)", "4.0"),
            ("math.copysign(1, -0.0)", "-1.0"), ("math.sqrt(-0.0)", "-0.0"),
            ("math.acos(2)", "nan"), ("math.fmod(1, 0)", "nan"), ("math.sqrt(float('nan'))", "nan"),
            ("math.isinf(float('nan'))", "False"), ("math.isfinite(float('nan'))", "False"),
            ("math.isinf(float('-inf'))", "True"), ("math.isfinite(3.4e38)", "True"),
            ("math.isnan(float('nan'))", "True"), ("math.isnan(1)", "False"),
            ("type(math.floor(2.5)).__name__", "int"), ("abs(math.pi - 3.1415927) < 1e-6", "True"),
            ("abs(math.e - 2.7182818) < 1e-6", "True"), ("math.exp(1000)", "inf"),
        ]
        got = run_lines(self, "import math\n" + "".join(f"print({c})\n" for c, _ in cases))
        self.assertEqual(got, [w for _, w in cases])

    def test_argument_errors(self):
        cases = [
            ("sqrt(-1)", "ValueError"), ("log(0)", "ValueError"), ("log(-2)", "ValueError"),
            ("log(2, 1)", "ValueError"), ("log(2, 0)", "ValueError"), ("log(2, -3)", "ValueError"),
            ("floor(float('inf'))", "OverflowError"), ("ceil(float('nan'))", "ValueError"),
            ("trunc(float('-inf'))", "OverflowError"), ("sqrt('4')", "TypeError"), ("sin(None)", "TypeError"),
            ("pow(2)", "TypeError"), ("log()", "TypeError"), ("log(1, 2, 3)", "TypeError"),
            ("atan2(1, x=2)", "TypeError"), ("ldexp(1, 'a')", "TypeError"),
        ]
        prog = "import math\n" + "".join(
            f"try:\n    math.{c}\n    print('no error')\nexcept Exception as e:\n    print(type(e).__name__)\n"
            for c, _ in cases)
        self.assertEqual(run_lines(self, prog), [w for _, w in cases])


class RandomTest(unittest.TestCase):
    def test_outputs_follow_the_published_generator(self):
        seeds = [0, 1, 12345, 0xFFFFFFFF, 2**40 + 7, -5]
        prog = "import random\n"
        want = []
        for s in seeds:
            prog += f"random.seed({s})\nprint(*[random.getrandbits(32) for i in range(5)])\n"
            y = Yasmarang(s)
            want.append(" ".join(str(y()) for _ in range(5)))
        prog += "random.seed(7)\nprint(random.getrandbits(5), random.getrandbits(0), random.getrandbits(1))\n"
        y = Yasmarang(7)
        want.append(f"{y() & 31} 0 {y() & 1}")
        prog += "random.seed(9)\nprint(*[random.randrange(10) for i in range(20)])\n"
        y = Yasmarang(9)
        want.append(" ".join(str(y.randrange(0, 10, 1)) for _ in range(20)))
        prog += "random.seed(3)\nprint(*[random.randrange(10, 0, -3) for i in range(20)])\n"
        y = Yasmarang(3)
        want.append(" ".join(str(y.randrange(10, 0, -3)) for _ in range(20)))
        prog += "random.seed(4)\nprint(*[random.randint(-5, 5) for i in range(20)])\n"
        y = Yasmarang(4)
        want.append(" ".join(str(y.randrange(-5, 6, 1)) for _ in range(20)))
        prog += "random.seed(5)\nprint(*[random.choice('abcdefg') for i in range(20)])\n"
        y = Yasmarang(5)
        want.append(" ".join("abcdefg"[y.randrange(0, 7, 1)] for _ in range(20)))
        self.assertEqual(run_lines(self, prog), want)

    def test_floats(self):
        prog = ("import random\nrandom.seed(11)\nprint(*[repr(random.random()) for i in range(8)])\n"
                "random.seed(12)\nprint(*[repr(random.uniform(5, -3)) for i in range(8)])\n")
        got = run_lines(self, prog)
        y = Yasmarang(11)
        for text in got[0].split():
            self.assertTrue(math.isclose(float(text), y.random(), rel_tol=1e-6, abs_tol=1e-7))
        y = Yasmarang(12)
        for text in got[1].split():
            want = f32(5 + f32(-8 * y.random()))
            self.assertTrue(math.isclose(float(text), want, rel_tol=1e-6, abs_tol=1e-6), (text, want))

    def test_documented_values(self):
        prog = ("import random\nrandom.seed(1)\nprint(hex(random.getrandbits(32)), hex(random.getrandbits(32)))\n"
                "random.seed(1)\nprint(random.randrange(10))\nrandom.seed(0)\nprint(hex(random.getrandbits(32)))\n"
                "print(random.randint(3, 3))\n")
        self.assertEqual(run_lines(self, prog), ["0x1e8d44 0x6f08e1f2", "4", "0x1e8cec", "3"])

    def test_unseeded_generator_draws_entropy(self):
        prog = "import random\nprint(random.getrandbits(32), random.getrandbits(32))\n"
        a, b = run_lines(self, prog), run_lines(self, prog)
        self.assertNotEqual(a, b)

    def test_argument_errors(self):
        cases = [
            ("getrandbits(33)", "ValueError"), ("getrandbits(-1)", "ValueError"), ("getrandbits(1.0)", "TypeError"),
            ("randrange(0)", "ValueError"), ("randrange(-3)", "ValueError"), ("randrange(5, 5)", "ValueError"),
            ("randrange(6, 5)", "ValueError"), ("randrange(0, 10, 0)", "ValueError"),
            ("randrange(10, 0, 1)", "ValueError"), ("randrange(0, 10, -1)", "ValueError"),
            ("randrange(1.5)", "TypeError"), ("randrange()", "TypeError"), ("randrange(1, 2, 3, 4)", "TypeError"),
            ("randint(3, 2)", "ValueError"), ("choice([])", "IndexError"), ("choice(5)", "TypeError"),
            ("seed(1.5)", "TypeError"), ("seed()", "TypeError"), ("uniform('a', 1)", "TypeError"),
        ]
        prog = "import random\n" + "".join(
            f"try:\n    random.{c}\n    print('no error')\nexcept Exception as e:\n    print(type(e).__name__)\n"
            for c, _ in cases)
        self.assertEqual(run_lines(self, prog), [w for _, w in cases])


if __name__ == "__main__":
    unittest.main()
