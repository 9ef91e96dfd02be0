"""The time module under `orrery run`: calendar conversions against python3's
UTC calendar, struct_time as a named tuple, clocks and sleeping, and every
argument error."""
import calendar
import datetime
import os
import random
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orrery_harness import run_program  # noqa: E402


def run_lines(test, program):
    res = run_program(program)
    test.assertEqual(res.returncode, 0, res.stdout.decode() + res.stderr.decode())
    return res.stdout.decode().splitlines()


def mktime_oracle(t):
    year, mon, mday, hour, minute, sec = t[:6]
    year += (mon - 1) // 12
    mon = (mon - 1) % 12 + 1
    when = datetime.datetime(year, mon, 1) + datetime.timedelta(days=mday - 1, hours=hour, minutes=minute,
                                                                seconds=sec)
    return calendar.timegm(when.timetuple())


class CalendarTest(unittest.TestCase):
    def test_localtime_matches_utc_calendar(self):
        rng = random.Random(5)
        secs = [946684800, 951782400, 951868799, 978307199, 978307200, 1234567890, 2**31 - 1, 4102444799]
        secs += [rng.randrange(946684800, 4102444800) for _ in range(40)]
        prog = "import time\n" + "".join(f"print(tuple(time.localtime({s})))\n" for s in secs)
        got = run_lines(self, prog)
        for s, line in zip(secs, got):
            g = time.gmtime(s)
            want = str((g.tm_year, g.tm_mon, g.tm_mday, g.tm_hour, g.tm_min, g.tm_sec, g.tm_wday, g.tm_yday, -1))
            self.assertEqual(line, want, f"localtime({s})")

    def test_mktime_normalises_like_the_calendar(self):
        rng = random.Random(9)
        cases = [(2000, 1, 1, 0, 0, 0), (2000, 13, 1, 0, 0, 0), (2000, 3, 0, 0, 0, 0), (2000, 1, 1, 0, 0, -1),
                 (2001, 0, 1, 0, 0, 0), (2004, 2, 30, 25, 61, 61), (2010, -13, -40, -5, -70, 3600)]
        cases += [(rng.randrange(2001, 2090), rng.randrange(-20, 30), rng.randrange(-60, 90), rng.randrange(-30, 50),
                   rng.randrange(-100, 100), rng.randrange(-4000, 4000)) for _ in range(40)]
        prog = "import time\n" + "".join(f"print(time.mktime({c + (0, 0, 0)}))\n" for c in cases)
        got = run_lines(self, prog)
        for c, line in zip(cases, got):
            self.assertEqual(int(line), mktime_oracle(c), f"mktime({c})")

    def test_documented_values_and_struct_time(self):
        prog = """import time
print(time.localtime(946684800))
t = time.localtime(951782400.9)
print(t.tm_mon, t.tm_mday, t.tm_yday, t[0], len(t), t[-1])
print(t == tuple(t), tuple(t) == t, isinstance(t, tuple))
print(time.mktime(t) == 951782400, time.mktime(tuple(t)))
s = time.struct_time([2020, 1, 2, 3, 4, 5, 6, 7, 0])
print(s, s.tm_hour)
try:
    s.tm_hour = 1
except AttributeError:
    print("read-only")
"""
        self.assertEqual(run_lines(self, prog), [
            "struct_time(tm_year=2000, tm_mon=1, tm_mday=1, tm_hour=0, tm_min=0, tm_sec=0, tm_wday=5, "
            "tm_yday=1, tm_isdst=-1)",
            "2 29 60 2000 9 -1",
            "True True True",
            "True 951782400",
            "struct_time(tm_year=2020, tm_mon=1, tm_mday=2, tm_hour=3, tm_min=4, tm_sec=5, tm_wday=6, "
            "tm_yday=7, tm_isdst=0) 3",
            "read-only",
        ])

    def test_argument_errors(self):
        cases = [
            ("mktime((1999, 12, 31, 0, 0, 0, 0, 0, 0))", "OverflowError"),
            ("mktime([2000, 1, 1, 0, 0, 0, 0, 0, 0])", "TypeError"), ("mktime((2000, 1))", "TypeError"),
            ("mktime(5)", "TypeError"), ("mktime((2000, 'a', 1, 0, 0, 0, 0, 0, 0))", "TypeError"),
            ("localtime(946684799)", "OverflowError"), ("localtime(-1)", "OverflowError"),
            ("localtime(2**40)", "OverflowError"), ("localtime()", "RuntimeError"), ("localtime(None)", "RuntimeError"),
            ("localtime('x')", "TypeError"), ("time()", "RuntimeError"), ("sleep(-1)", "ValueError"),
            ("sleep('1')", "TypeError"), ("struct_time((1, 2))", "ValueError"), ("struct_time(5)", "ValueError"),
            ("struct_time()", "TypeError"),
        ]
        prog = "import time\n" + "".join(
            f"try:\n    time.{c}\n    print('no error')\nexcept Exception as e:\n    print(type(e).__name__)\n"
            for c, _ in cases)
        self.assertEqual(run_lines(self, prog), [w for _, w in cases])


class ClockTest(unittest.TestCase):
    def test_clocks_and_sleep(self):
        prog = """import time
a = time.monotonic_ns()
m = time.monotonic()
time.sleep(0.05)
b = time.monotonic_ns()
print(40_000_000 <= b - a < 1_000_000_000, type(m).__name__, type(a).__name__)
t0 = time.monotonic_ns()
time.sleep(0)
time.sleep(0.0004)
print(time.monotonic_ns() - t0 < 20_000_000)
"""
        self.assertEqual(run_lines(self, prog), ["True float int", "True"])


if __name__ == "__main__":
    unittest.main()
