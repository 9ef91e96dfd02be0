"""The supervisor module and the status line on the running board: run
reasons across reloads, the previous traceback, and the terminal-title status
line with its console switch."""
import os
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from board import Board  # noqa: E402
from flash_image import formatted_image  # noqa: E402

WAITING = re.compile(rb"Press any key[^\n]*\n")
TITLE = re.compile(rb"\x1b\]0;([^\x1b]*)\x1b\\")
SNAKE = "\U0001F40D".encode()


class SupervisorOnTheBoard(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="orrery-supervisor-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_run_reasons_and_previous_traceback(self):
        code = ("import supervisor\n"
                "print('reason', supervisor.runtime.run_reason)\n"
                "tb = supervisor.get_previous_traceback()\n"
                "print('last error:', tb.splitlines()[-1] if tb else tb)\n"
                "raise ValueError('boom')\n")
        image = formatted_image(self.folder, files={"code.py": code})
        with Board(flash=image) as b:
            out = b.expect(WAITING, timeout=15)
            self.assertIn(b"reason supervisor.RunReason.STARTUP\r\n", out)
            self.assertIn(b"last error: None\r\n", out)
            self.assertIn(b"ValueError: boom", out)
            b.write(b"\x04")  # Ctrl-D while waiting: run the code again
            out = b.expect(WAITING, timeout=15)
            self.assertIn(b"reason supervisor.RunReason.REPL_RELOAD\r\n", out)
            self.assertIn(b"last error: ValueError: boom\r\n", out)

    def test_status_line_names_the_running_file_and_follows_its_switch(self):
        code = ("import supervisor, time\n"
                "print('before')\n"
                "supervisor.status_bar.console = False\n"
                "supervisor.status_bar.console = False\n"
                "print('after', supervisor.status_bar.console)\n")
        image = formatted_image(self.folder, files={"code.py": code})
        with Board(flash=image) as b:
            b.expect(WAITING, timeout=15)
            b.quiet(0.3)
            raw = b.seen_raw
            titles = TITLE.findall(raw)
            self.assertIn(SNAKE + b"code.py | ", [t[:len(SNAKE) + 10] for t in titles])
            for t in titles:
                if t:
                    self.assertTrue(t.startswith(SNAKE) and b" | " in t, t)
            before, after = raw.split(b"before", 1)[1].split(b"after", 1)
            # Switching the console off clears the title once; the second
            # assignment of the same value and later updates send nothing.
            self.assertEqual(TITLE.findall(before), [b""])
            self.assertEqual(TITLE.findall(after), [])
            self.assertIn(b"after False", raw)


if __name__ == "__main__":
    unittest.main()
