"""`orrery run FILE.py` as a command-line user meets it: exit statuses as a
shell expects them, errors for files that cannot be run, standard input,
Ctrl-C as a KeyboardInterrupt inside the program, and write errors on
standard output."""
import os
import pty
import signal
import subprocess
import sys
import tempfile
import time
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


def start_program(text, folder, **kwargs):
    path = os.path.join(folder, "prog.py")
    with open(path, "w") as f:
        f.write(text)
    return subprocess.Popen([ORRERY, "run", "prog.py"], cwd=folder, **kwargs)


def wait_for(predicate, timeout=10):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("timed out")
        time.sleep(0.01)


class StdinTest(unittest.TestCase):
    PROGRAM = ("import sys\nname = input('name? ')\nprint('hello', name)\n"
               "print(repr(sys.stdin.readline()))\nprint(repr(sys.stdin.read(3)))\n"
               "try:\n    input()\nexcept EOFError:\n    print('end of input')\n")

    def test_pipe_and_file(self):
        data = b"bob\nsecond line\nxyz"
        res = run_program(self.PROGRAM, stdin=data)
        want = "name? hello bob\n'second line\\n'\n'xyz'\nend of input\n"
        self.assertEqual((res.returncode, res.stdout.decode()), (0, want))
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "input.txt")
            with open(path, "wb") as f:
                f.write(data)
            with open(path, "rb") as f:
                proc = start_program(self.PROGRAM, folder, stdin=f, stdout=subprocess.PIPE)
                out, _ = proc.communicate(timeout=30)
            self.assertEqual(out.decode(), want)

    def test_large_input_is_not_dropped(self):
        lines = b"".join(b"line %d\n" % i for i in range(3000))
        res = run_program("import sys\nn = 0\ntry:\n    while True:\n        input()\n        n += 1\n"
                          "except EOFError:\n    print(n)\n", stdin=lines)
        self.assertEqual(res.stdout, b"3000\n")

    def test_terminal_input(self):
        with tempfile.TemporaryDirectory() as folder:
            master, slave = pty.openpty()
            proc = start_program("print('got', input('? '))\n", folder, stdin=slave, stdout=slave, stderr=slave)
            os.close(slave)
            os.write(master, b"typed\n")
            out = b""
            deadline = time.monotonic() + 20
            while b"got typed" not in out and time.monotonic() < deadline:
                try:
                    out += os.read(master, 1024)
                except OSError:
                    break
            proc.wait(20)
            os.close(master)
            self.assertIn(b"got typed", out)
            self.assertEqual(proc.returncode, 0)


class InterruptTest(unittest.TestCase):
    def interrupt(self, program, marker):
        with tempfile.TemporaryDirectory() as folder:
            proc = start_program(program, folder, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
            out = b""
            os.set_blocking(proc.stdout.fileno(), False)
            deadline = time.monotonic() + 20
            while marker not in out:
                self.assertLess(time.monotonic(), deadline, out)
                chunk = proc.stdout.read()
                if chunk:
                    out += chunk
                time.sleep(0.01)
            proc.send_signal(signal.SIGINT)
            proc.wait(20)  # standard input stays open: the program sees no end of input
            os.set_blocking(proc.stdout.fileno(), True)
            rest, err = proc.stdout.read(), proc.stderr.read()
            for f in (proc.stdin, proc.stdout, proc.stderr):
                f.close()
            return proc.returncode, out + rest, err

    def test_program_catches_ctrl_c(self):
        program = ("try:\n    print('ready', flush=True)\n    while True:\n        pass\n"
                   "except KeyboardInterrupt:\n    print('caught')\nfinally:\n    print('finally')\n")
        status, out, err = self.interrupt(program, b"ready")
        self.assertEqual((status, out), (0, b"ready\ncaught\nfinally\n"), err)

    def test_uncaught_ctrl_c_gives_130_after_the_traceback(self):
        for program in ["print('ready')\nwhile True:\n    pass\n",
                        "import time\nprint('ready')\ntime.sleep(60)\n",
                        "print('ready')\ninput()\n"]:
            with self.subTest(program=program):
                status, out, err = self.interrupt(program, b"ready")
                self.assertEqual(status, 130, (out, err))
                self.assertIn(b"Traceback (most recent call last):\n", out)
                self.assertTrue(out.endswith(b"KeyboardInterrupt: \n") or out.endswith(b"KeyboardInterrupt\n"), out)


class WriteErrorTest(unittest.TestCase):
    def test_full_disk(self):
        with tempfile.TemporaryDirectory() as folder, open("/dev/full", "wb") as full:
            proc = start_program("for i in range(100):\n    print('x' * 100)\n", folder, stdout=full,
                                 stderr=subprocess.PIPE)
            _, err = proc.communicate(timeout=30)
            self.assertEqual(proc.returncode, 1)
            self.assertIn(b"No space left on device", err)

    def test_closed_pipe(self):
        with tempfile.TemporaryDirectory() as folder:
            proc = start_program("while True:\n    print('y' * 50)\n", folder, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
            proc.stdout.read(1000)
            proc.stdout.close()
            proc.wait(30)
            self.assertEqual(proc.returncode, 1)
            self.assertIn(b"Broken pipe", proc.stderr.read())
            proc.stderr.close()


if __name__ == "__main__":
    unittest.main()
