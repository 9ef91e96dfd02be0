"""Safe mode through the board's reset button (SIGUSR1 to the simulator): a
reset during the window after start-up gives safe mode, in which no code
runs and the waiting text explains why; a soft reboot keeps it, another
reset leaves it."""
import os
import re
import shutil
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from board import Board  # noqa: E402
from flash_image import formatted_image  # noqa: E402

WAITING = re.compile(rb"Press any key[^\n]*\n")


class SafeModeTest(unittest.TestCase):
    def test_entered_by_reset_in_the_window_and_left_by_reset(self):
        folder = tempfile.mkdtemp(prefix="orrery-safe-")
        try:
            # The default window of one second after start-up.
            image = formatted_image(folder, settings="", files={"code.py": "print('code ran')\n"})
            with Board(flash=image) as b:
                for _ in range(4):
                    time.sleep(0.4)
                    b.proc.send_signal(signal.SIGUSR1)
                    out = b.expect(WAITING, timeout=15)
                    if b"safe mode" in out:
                        break
                self.assertIn(b"Safe mode: the saved code is not run.", out)
                self.assertIn(b"The reset button was pressed while booting.", out)
                self.assertIn(b"Auto-reload is off.", out)
                self.assertNotIn(b"code ran", out)
                # A soft reboot does not leave safe mode; the prompt still works.
                b.write(b"\x04")
                out = b.expect(WAITING)
                self.assertIn(b"soft reboot", out)
                self.assertIn(b"Safe mode", out)
                self.assertNotIn(b"code ran", out)
                b.prompt()
                b.write(b"print(1 + 1)\r")
                b.expect(b"2\r\n>>> ")
                # A reset after the window starts normally again.
                b.proc.send_signal(signal.SIGUSR1)
                out = b.expect(WAITING, timeout=15)
                self.assertIn(b"code.py output:\r\ncode ran\r\n", out)
                self.assertNotIn(b"Safe mode", out)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
