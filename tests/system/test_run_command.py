"""`orrery run FILE.py` as a command-line user meets it: exit statuses as a
shell expects them, errors for files that cannot be run."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orrery_harness import ORRERY, run_program  # noqa: E402


class ExitStatusTest(unittest.TestCase):
    def test_statuses(self):
        cases = [
            ("print('done')", 0, "done\n"),
            ("import sys\nsys.exit()", 0, ""),
            ("import sys\nsys.exit(0)", 0, ""),
            ("import sys\nsys.exit(3)", 3, ""),
            ("import sys\nsys.exit(-1)", 255, ""),
            ("import sys\nsys.exit(256)", 0, ""),
            ("import sys\nsys.exit(2**40 + 5)", 5, ""),
            ("import sys\nsys.exit(True)", 1, ""),
            ("import sys\nsys.exit('bye')", 1, "bye\n"),
            ("raise SystemExit(7)", 7, ""),
            ("class Quit(SystemExit):\n    pass\nraise Quit(4)", 4, ""),
            ("try:\n    raise SystemExit(5)\nexcept SystemExit as e:\n    print('caught', e.args[0])", 0, "caught 5\n"),
        ]
        for text, status, out in cases:
            with self.subTest(text=text):
                res = run_program(text + "\n")
                self.assertEqual((res.returncode, res.stdout.decode()), (status, out))
                self.assertEqual(res.stderr, b"")

    def test_uncaught_exceptions_print_their_traceback(self):
        res = run_program("def f():\n    raise ValueError('bad')\nf()\n")
        self.assertEqual(res.returncode, 1)
        self.assertEqual(res.stdout.decode(), 'Traceback (most recent call last):\n'
                         '  File "prog.py", line 3, in <module>\n  File "prog.py", line 2, in f\n'
                         'ValueError: bad\n')
        res = run_program("raise KeyboardInterrupt\n")
        self.assertEqual(res.returncode, 130)
        self.assertIn(b"KeyboardInterrupt", res.stdout)
        res = run_program("x = (\n")
        self.assertEqual(res.returncode, 1)
        self.assertIn(b"SyntaxError", res.stdout)

    def test_file_name_is_the_source_name(self):
        res = run_program("print(__file__)\n", name="named.py")
        self.assertEqual(res.stdout, b"named.py\n")


class FileErrorTest(unittest.TestCase):
    def run_path(self, path, cwd):
        return subprocess.run([ORRERY, "run", path], cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=30)

    def test_missing_file_and_directory(self):
        with tempfile.TemporaryDirectory() as folder:
            os.mkdir(os.path.join(folder, "dir.py"))
            for path, reason in [("missing.py", "No such file or directory"), ("dir.py", "Is a directory")]:
                res = self.run_path(path, folder)
                self.assertEqual(res.returncode, 2)
                self.assertEqual(res.stdout, b"")
                self.assertIn(path, res.stderr.decode())
                self.assertIn(reason, res.stderr.decode())

    @unittest.skipIf(os.geteuid() == 0, "root reads every file")
    def test_unreadable_file(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "locked.py")
            with open(path, "w") as f:
                f.write("print(1)\n")
            os.chmod(path, 0)
            res = self.run_path("locked.py", folder)
            self.assertEqual(res.returncode, 2)
            self.assertIn("Permission denied", res.stderr.decode())


class SourceEncodingTest(unittest.TestCase):
    """Source text must be UTF-8: a bad byte is a SyntaxError naming its line;
    a byte-order mark at the start is skipped."""

    def test_source_bytes(self):
        cases = [
            (b"print(1)\nx = '\xe9\xe9'\nprint(x)\n", 1, 2),
            (b"x = 1\n\n# caf\xe9\n", 1, 3),
            (b"print('\xc3')\n", 1, 1),
            (b"\xef\xbb\xbfprint('caf\xc3\xa9', len('caf\xc3\xa9'))\n", 0, None),
        ]
        for src, status, line in cases:
            with self.subTest(src=src), tempfile.TemporaryDirectory() as folder:
                with open(os.path.join(folder, "prog.py"), "wb") as f:
                    f.write(src)
                res = subprocess.run([ORRERY, "run", "prog.py"], cwd=folder, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, timeout=30)
                self.assertEqual(res.returncode, status)
                if line is None:
                    self.assertEqual(res.stdout, "café 4\n".encode())
                else:
                    self.assertEqual(res.stdout.decode(), 'Traceback (most recent call last):\n'
                                     f'  File "prog.py", line {line}\nSyntaxError: invalid UTF-8 in source\n')


if __name__ == "__main__":
    unittest.main()
