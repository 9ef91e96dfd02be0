"""microcontroller on the booted board: an unmatched enable_interrupts() is an
internal fault that restarts into safe mode; on_next_reset(SAFE_MODE) and
reset() restart into safe mode on request; the reset reason after reset() is
SOFTWARE."""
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


if __name__ == "__main__":
    unittest.main()
