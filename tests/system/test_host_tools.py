"""Host tools on the board's pseudo-terminal: tools/orrery-remote over the raw
prompt (run with raw paste, exec, files), picocom showing the prompt, and the
simulator's own terminal with its quit key."""
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from board import Board  # noqa: E402
from flash_image import formatted_image, mtype  # noqa: E402
from orrery_harness import ORRERY, SOURCE  # noqa: E402

REMOTE = os.path.join(SOURCE, "tools", "orrery-remote")


def read_until(fd, marker, timeout=15):
    data = b""
    deadline = time.monotonic() + timeout
    while marker not in data:
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError(f"no {marker!r} in {data[-400:]!r}")
        r, _, _ = select.select([fd], [], [], min(left, 0.05))
        if r:
            try:
                data += os.read(fd, 4096)
            except OSError:
                break
    return data


class RemoteTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="orrery-remote-")
        boot = "import storage\nstorage.remount('/', readonly=False)\n"
        cls.image = formatted_image(cls.folder, files={"boot.py": boot})
        cls.board = Board(flash=cls.image)
        cls.board.expect("Press any key")

    @classmethod
    def tearDownClass(cls):
        cls.board.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def remote(self, *args):
        return subprocess.run([REMOTE, "--port", self.board.path, *args], capture_output=True, timeout=60)

    def test_exec_and_run(self):
        r = self.remote("exec", "print(6 * 7)")
        self.assertEqual((r.returncode, r.stdout), (0, b"42\r\n"), r.stderr)
        r = self.remote("exec", "1/0")
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"ZeroDivisionError", r.stderr)
        # A program longer than the raw-paste window.
        prog = os.path.join(self.folder, "long.py")
        with open(prog, "w") as f:
            f.write("total = 0\n" + "".join(f"total += {i}  # padding padding padding\n" for i in range(100)))
            f.write("print('total', total)\n")
        r = self.remote("run", prog)
        self.assertEqual((r.returncode, r.stdout), (0, b"total 4950\r\n"), r.stderr)

    def test_files(self):
        local = os.path.join(self.folder, "data.bin")
        payload = bytes(range(256)) * 5 + b"end"
        with open(local, "wb") as f:
            f.write(payload)
        r = self.remote("mkdir", "/stuff")
        self.assertEqual(r.returncode, 0, r.stderr)
        r = self.remote("put", local, "/stuff/data.bin")
        self.assertEqual(r.returncode, 0, r.stderr)
        r = self.remote("ls", "/stuff")
        self.assertEqual(r.stdout.decode().split(), [str(len(payload)), "data.bin"])
        r = self.remote("cat", "/stuff/data.bin")
        self.assertEqual(r.stdout, payload)
        back = os.path.join(self.folder, "back.bin")
        r = self.remote("get", "/stuff/data.bin", back)
        with open(back, "rb") as f:
            self.assertEqual(f.read(), payload)
        self.assertIn(b"stuff/", self.remote("ls").stdout)
        r = self.remote("rm", "/stuff/data.bin")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.remote("ls", "/stuff").stdout, b"")
        r = self.remote("cat", "/missing.txt")
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"OSError", r.stderr)

    def test_reset_runs_the_code_file_again(self):
        r = self.remote("reset")
        self.assertEqual(r.returncode, 0, r.stderr)
        out = self.board.expect("Press any key")
        self.assertIn(b"soft reboot", out)
        self.assertIn(b"Hello World!", out)

    def test_usage_errors(self):
        self.assertEqual(subprocess.run([REMOTE, "--port", self.board.path, "bogus"], capture_output=True).returncode,
                         2)
        r = subprocess.run([REMOTE, "--port", "/nonexistent/tty", "ls"], capture_output=True)
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"cannot open", r.stderr)


class TerminalTest(unittest.TestCase):
    @unittest.skipIf(shutil.which("picocom") is None, "picocom is not installed")
    def test_picocom_shows_the_prompt(self):
        with Board() as board:
            board.expect("Press any key")
            pid, fd = pty.fork()
            if pid == 0:
                os.execvp("picocom", ["picocom", "--quiet", "-b", "115200", board.path])
            try:
                time.sleep(0.3)
                os.write(fd, b"\r")
                out = read_until(fd, b">>> ")
                self.assertIn(b"Marlowe Orrery", out)
                os.write(fd, b"print(2 ** 10)\r")
                read_until(fd, b"1024")
                os.write(fd, b"\x01\x18")  # picocom's exit keys
                os.waitpid(pid, 0)
            finally:
                os.close(fd)

    def test_simulator_on_a_terminal(self):
        folder = tempfile.mkdtemp(prefix="orrery-term-")
        try:
            image = formatted_image(folder)
            pid, fd = pty.fork()
            if pid == 0:
                os.execv(ORRERY, [ORRERY, "--flash", image, "--log", os.path.join(folder, "log")])
            try:
                read_until(fd, b"Press any key")
                os.write(fd, b"\x03")
                read_until(fd, b">>> ")
                # Ctrl-C goes to the board: it interrupts a loop there.
                os.write(fd, b"while True:\r    pass\r\r\r\r")
                time.sleep(0.2)
                os.write(fd, b"\x03")
                self.assertIn(b"KeyboardInterrupt", read_until(fd, b">>> "))
                os.write(fd, b"\x1d")  # Ctrl-] quits the simulator
                _, status = os.waitpid(pid, 0)
                self.assertEqual(os.waitstatus_to_exitcode(status), 0)
            finally:
                os.close(fd)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
