"""The USB serial data channel as the computer sees it: a boot script that
enables it makes `orrery --pty` print a second pseudo-terminal path, and the
bytes typed there reach usb_cdc.data while what the program writes there
appears on it; the console keeps working beside it."""
import os
import select
import shutil
import signal
import sys
import tempfile
import time
import tty
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from board import Board  # noqa: E402
from flash_image import formatted_image  # noqa: E402

BOTH = "import usb_cdc\nusb_cdc.enable(console=True, data=True)\n"

ECHO = """import usb_cdc
d = usb_cdc.data
print('data', d is not None, usb_cdc.console is not None)
while True:
    line = d.readline()
    if line == b'quit\\n':
        break
    d.write(b'echo:' + line)
print('echo done')
"""


class DataPort:
    """The data channel's pseudo-terminal, opened raw."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)

    def write(self, data):
        os.write(self.fd, data)

    def read_exactly(self, n, timeout=10):
        got = b""
        deadline = time.monotonic() + timeout
        while len(got) < n:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"timed out after {got[-200:]!r} ({len(got)} of {n} bytes)")
            r, _, _ = select.select([self.fd], [], [], min(left, 0.1))
            if r:
                got += os.read(self.fd, 65536)
        return got

    def close(self):
        os.close(self.fd)


class UsbDataChannelTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="orrery-usbdata-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def board(self, files):
        return Board(flash=formatted_image(self.folder, files=files))

    def data_port(self, board, timeout=10):
        """The second line orrery prints: the data channel's path."""
        r, _, _ = select.select([board.proc.stdout], [], [], timeout)
        self.assertTrue(r, "no data channel path printed")
        path = board.proc.stdout.readline().decode().strip()
        self.assertTrue(path.startswith("/dev/"), path)
        self.assertNotEqual(path, board.path)
        port = DataPort(path)
        self.addCleanup(port.close)
        return port

    def test_bytes_cross_both_ways(self):
        with self.board({"boot.py": BOTH, "code.py": ECHO}) as b:
            port = self.data_port(b)
            b.expect("data True True")
            cases = [
                b"hello\n",
                # Every byte value but the line end: Ctrl-C (3) is data here.
                bytes(v for v in range(256) if v != 10) + b"\n",
                # Far more than the board's queues hold, in one write.
                (b"0123456789abcdef" * 160)[:2047] + b"\n",
            ]
            for line in cases:
                with self.subTest(length=len(line)):
                    port.write(line)
                    self.assertEqual(port.read_exactly(len(line) + 5), b"echo:" + line)
            port.write(b"quit\n")
            out = b.expect("Press any key")
            self.assertIn(b"echo done", out)
            self.assertNotIn(b"Traceback", out)

    def test_the_same_port_serves_the_board_after_a_reset(self):
        with self.board({"boot.py": BOTH, "code.py": ECHO}) as b:
            port = self.data_port(b)
            b.expect("data True True")
            port.write(b"before\n")
            self.assertEqual(port.read_exactly(12), b"echo:before\n")
            b.proc.send_signal(signal.SIGUSR1)  # the reset button
            b.expect("data True True")
            port.write(b"after\n")
            self.assertEqual(port.read_exactly(11), b"echo:after\n")
            r, _, _ = select.select([b.proc.stdout], [], [], 0.1)
            self.assertFalse(r, "a second data channel path was printed")

    def test_timeouts_and_waiting(self):
        code = """import usb_cdc
d = usb_cdc.data
print('waiting')
first = d.readline()
d.timeout = 0.3
print('got', first, d.read(10), d.in_waiting)
d.timeout = 0
print('now', d.read(10))
"""
        with self.board({"boot.py": BOTH, "code.py": code}) as b:
            port = self.data_port(b)
            b.expect("waiting")
            port.write(b"x\nab")
            out = b.expect("Press any key")
            self.assertIn(b"got b'x\\n' b'ab' 0\r\nnow b''\r\n", out)

    def test_ctrl_c_on_the_console_ends_a_waiting_read(self):
        code = "import usb_cdc\nprint('reading')\nusb_cdc.data.read(1)\n"
        with self.board({"boot.py": BOTH, "code.py": code}) as b:
            self.data_port(b)
            b.expect("reading")
            b.write(b"\x03")
            out = b.expect("Press any key")
            self.assertIn(b"KeyboardInterrupt", out)

    def test_console_only_by_default(self):
        code = "import usb_cdc\nprint('data is', usb_cdc.data, type(usb_cdc.console).__name__)\n"
        with self.board({"code.py": code}) as b:
            out = b.expect("Press any key")
            self.assertIn(b"data is None Serial", out)
            r, _, _ = select.select([b.proc.stdout], [], [], 0.3)
            self.assertFalse(r, "a data channel path was printed")


if __name__ == "__main__":
    unittest.main()
