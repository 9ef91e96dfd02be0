"""msgpack against Debian's python3-msgpack, both ways, through files in the
program's folder: values python3 packs are unpacked on the board, and values
the board packs are unpacked by python3; extension types in both directions."""
import os
import random
import subprocess
import sys
import tempfile
import unittest

try:
    import msgpack
except ImportError:
    # The python3 on PATH may be another build than Debian's, which has the package.
    if os.path.exists("/usr/bin/python3") and sys.executable != "/usr/bin/python3":
        os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
    msgpack = None

sys.path.insert(0, os.path.dirname(__file__))
from orrery_harness import ORRERY  # noqa: E402

FLOATS = [0.5, -2.25, 1.0, 0.0, 1024.0, -0.125, 3.75]


def value(rng, depth=0):
    kind = rng.randrange(9 if depth < 3 else 6)
    if kind == 0:
        return rng.choice([0, 1, -1, 127, 128, -32, -33, 255, 256, -129, 65535, 65536, -32769,
                           2 ** 29, -(2 ** 29), rng.randint(-(2 ** 30), 2 ** 30 - 1)])
    if kind == 1:
        return "".join(rng.choice("abcxyz é€\n") for _ in range(rng.choice([0, 1, 5, 31, 32, 300])))
    if kind == 2:
        return bytes(rng.randrange(256) for _ in range(rng.choice([0, 1, 255, 256, 70000 if depth == 0 else 3])))
    if kind == 3:
        return rng.choice([None, True, False])
    if kind == 4:
        return rng.choice(FLOATS)
    if kind == 5:
        return rng.randint(-(2 ** 30), 2 ** 30 - 1)
    if kind == 6:
        return [value(rng, depth + 1) for _ in range(rng.choice([0, 1, 15, 16, 20]))]
    if kind == 7:
        return {"k%d" % i: value(rng, depth + 1) for i in range(rng.choice([0, 1, 15, 16, 17]))}
    return [value(rng, depth + 1), value(rng, depth + 1)]


# Dicts print in table order on the board: both sides print them sorted.
CANON = """
def canon(v):
    if isinstance(v, dict):
        return ('dict', sorted((k, canon(x)) for k, x in v.items()))
    if isinstance(v, list):
        return [canon(x) for x in v]
    return v
"""
exec(CANON)


def run(folder, program):
    with open(os.path.join(folder, "prog.py"), "w", encoding="utf-8") as f:
        f.write(program)
    res = subprocess.run([ORRERY, "run", "prog.py"], cwd=folder, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, timeout=120)
    return res.returncode, res.stdout.decode("utf-8", "replace")


@unittest.skipIf(msgpack is None, "python3-msgpack is not installed")
class MsgpackInterop(unittest.TestCase):
    def test_python_packs_board_unpacks(self):
        rng = random.Random(7)
        values = [value(rng) for _ in range(60)]
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "data.bin"), "wb") as f:
                for v in values:
                    f.write(msgpack.packb(v, use_bin_type=True))
                f.write(msgpack.packb(msgpack.ExtType(3, b"abc")))
                f.write(msgpack.packb(1.5, use_single_float=False))  # the double encoding
            rc, out = run(folder, "import msgpack\n" + CANON +
                          "with open('data.bin', 'rb') as f:\n"
                          "    for i in range(%d):\n"
                          "        print(repr(canon(msgpack.unpack(f))))\n"
                          "    e = msgpack.unpack(f)\n"
                          "    print(e.code, e.data)\n"
                          "    print(msgpack.unpack(f))\n"
                          "    try:\n"
                          "        msgpack.unpack(f)\n"
                          "    except EOFError:\n"
                          "        print('end')\n" % len(values))
            self.assertEqual(rc, 0, out[-2000:])
            want = [repr(canon(v)) for v in values] + ["3 b'abc'", "1.5", "end"]
            self.assertEqual(out.splitlines(), want)

    def test_board_packs_python_unpacks(self):
        rng = random.Random(11)
        values = [value(rng) for _ in range(60)]
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "values.py"), "w", encoding="utf-8") as f:
                f.write("VALUES = %r\n" % (values,))
            rc, out = run(folder, "import msgpack\n"
                          "from values import VALUES\n"
                          "with open('out.bin', 'wb') as f:\n"
                          "    for v in VALUES:\n"
                          "        msgpack.pack(v, f)\n"
                          "    msgpack.pack(msgpack.ExtType(9, b'xy'), f)\n"
                          "    msgpack.pack((1, 2), f)\n")
            self.assertEqual(rc, 0, out[-2000:])
            with open(os.path.join(folder, "out.bin"), "rb") as f:
                got = list(msgpack.Unpacker(f, raw=False, strict_map_key=False))
        self.assertEqual(got[:-2], values)
        self.assertEqual(got[-2], msgpack.ExtType(9, b"xy"))
        self.assertEqual(got[-1], [1, 2])


if __name__ == "__main__":
    unittest.main()
