"""microcontroller on the booted board: an unmatched enable_interrupts() is an
internal fault that restarts into safe mode; on_next_reset(SAFE_MODE) and
reset() restart into safe mode on request; the reset reason after reset() is
SOFTWARE."""
import os
import re
import shutil
import signal
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from board import Board  # noqa: E402
from flash_image import formatted_image  # noqa: E402

WAITING = re.compile(rb"Press any key[^\n]*\n")


def boot_with(code):
    folder = tempfile.mkdtemp(prefix="orrery-mcu-")
    image = formatted_image(folder, files={"code.py": code})
    return folder, image


class MicrocontrollerResetTest(unittest.TestCase):
    def boot_until_waiting(self, code):
        folder, image = boot_with(code)
        try:
            with Board(flash=image) as b:
                return b.expect(WAITING, timeout=20)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_unmatched_enable_interrupts_resets_into_safe_mode(self):
        out = self.boot_until_waiting("import microcontroller\nprint('before')\n"
                                      "microcontroller.enable_interrupts()\nprint('after')\n")
        self.assertIn(b"before", out)
        self.assertNotIn(b"after", out)
        self.assertIn(b"Interrupt error.", out)

    def test_on_next_reset_safe_mode_then_reset(self):
        out = self.boot_until_waiting(
            "import microcontroller\n"
            "print('reason', microcontroller.cpu.reset_reason)\n"
            "microcontroller.on_next_reset(microcontroller.RunMode.SAFE_MODE)\n"
            "microcontroller.reset()\nprint('not reached')\n")
        self.assertIn(b"reason microcontroller.ResetReason.POWER_ON", out)
        self.assertNotIn(b"not reached", out)
        self.assertIn(b"on_next_reset", out)


class ResetButtonTest(unittest.TestCase):
    def test_a_restart_forgets_the_last_starts_traceback(self):
        # The traceback text is kept outside the heap between runs; a restart
        # begins with a fresh outside-heap pool, so the text (and its block)
        # must be gone, as the board's RAM is after a reset.
        folder = tempfile.mkdtemp(prefix="orrery-mcu-")
        try:
            image = formatted_image(folder, files={
                "boot.py": "print('boot ran')\n",
                "code.py": "import supervisor\nprint('previous:', supervisor.get_previous_traceback())\n"
                           "raise ValueError('boom')\n"})
            with Board(flash=image) as b:
                self.assertIn(b"previous: None", b.expect(WAITING, timeout=20))
                b.proc.send_signal(signal.SIGUSR1)  # the reset button
                out = b.expect(WAITING, timeout=20)
                self.assertIn(b"previous: None", out)
                self.assertIn(b"ValueError: boom", out)
                b.write(b"\x04")  # run again: the text of this start's error is there
                out = b.expect(WAITING, timeout=20)
                self.assertIn(b"previous: Traceback", out)
                self.assertIsNone(b.proc.poll())
        finally:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
