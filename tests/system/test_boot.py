#!/usr/bin/env python3
"""System test of build/orrery without a terminal: a blank flash is formatted
and its code.py runs, the boot output is kept in /boot_out.txt and rewritten
only when it changes, a scripted session on standard input reaches the
prompt; the command line refuses bad input."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orrery_harness import ORRERY, without_titles  # noqa: E402
from flash_image import mtype  # noqa: E402


def run(args, cwd, stdin=subprocess.DEVNULL, input=None):
    return subprocess.run([ORRERY] + args, cwd=cwd, stdin=None if input is not None else stdin, input=input,
                          capture_output=True, timeout=60)


class BootTest(unittest.TestCase):
    def test_blank_flash_boot_and_boot_output(self):
        with tempfile.TemporaryDirectory() as tmp:
            r = run([], tmp)
            self.assertEqual(r.returncode, 0, r.stderr)
            out = without_titles(r.stdout).decode()
            self.assertIn("code.py output:\r\nHello World!\r\n\r\nCode done running.\r\n", out)
            self.assertIn("Press any key", out)
            image = os.path.join(tmp, "orrery-flash.img")
            self.assertEqual(os.path.getsize(image), 4 * 1024 * 1024)
            boot_out = mtype(image, "boot_out.txt")
            self.assertRegex(boot_out, rb"^Marlowe Orrery [^\r\n]+ on [^\r\n]+; Raspberry Pi Pico 2 with rp2350a\r\n"
                                       rb"Board ID:raspberrypi_rpi_pico2_zephyr\r\nUnique ID:[0-9A-F]{64}\r\n$")
            # An unchanged boot leaves the flash as it was.
            with open(image, "rb") as f:
                before = f.read()
            r = run([], tmp)
            self.assertEqual(r.returncode, 0)
            with open(image, "rb") as f:
                self.assertEqual(f.read(), before)

    def test_scripted_session_on_standard_input(self):
        with tempfile.TemporaryDirectory() as tmp:
            r = run(["--flash", "s.img", "--log", "board.log"], tmp, input=b"\x03print(6 * 7)\r")
            self.assertEqual(r.returncode, 0)
            self.assertIn(b">>> print(6 * 7)\r\n42\r\n>>> ", without_titles(r.stdout))
            self.assertEqual(r.stderr, b"")

    def test_command_line(self):
        with tempfile.TemporaryDirectory() as tmp:
            with open(os.path.join(tmp, "bad.img"), "wb") as f:
                f.write(b"\0" * 100)
            r = run(["--flash", "bad.img"], tmp)
            self.assertEqual((r.returncode, r.stdout), (2, b""))
            self.assertIn(b"bad.img", r.stderr)
            r = run(["--help"], tmp)
            self.assertEqual(r.returncode, 0)
            for word in (b"run FILE.py", b"--flash", b"--pty", b"Ctrl-]"):
                self.assertIn(word, r.stdout)
            r = run(["run", "missing.py", "--heap", "65536", "--pystack", "4096"], tmp)
            self.assertEqual(r.returncode, 2)
            self.assertIn(b"orrery: run: cannot open 'missing.py'", r.stderr)
            for bad in (["--bogus"], ["run"], ["run", "p.py", "--heap", "0"], ["run", "p.py", "--heap", "x"],
                        ["--flash"], ["extra"], ["run", "p.py", "--pty"]):
                r = run(bad, tmp)
                self.assertEqual(r.returncode, 2, bad)
                self.assertTrue(r.stderr.startswith(b"orrery: "), (bad, r.stderr))


if __name__ == "__main__":
    unittest.main()
