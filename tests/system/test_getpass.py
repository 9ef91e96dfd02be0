"""getpass through `orrery run` with the console input on standard input:
nothing echoed (the line end written after the input is the console's "\n" here), backspace and delete edit, Ctrl-D on an empty line ends it,
Ctrl-C interrupts, and the prompt goes to the console or the given stream."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orrery_harness import run_program  # noqa: E402

PROGRAM = """
import getpass, io
try:
    print(repr(getpass.getpass()))
    s = io.StringIO()
    print(repr(getpass.getpass('pin? ', s)), repr(s.getvalue()))
except EOFError:
    print('EOFError')
except KeyboardInterrupt:
    print('KeyboardInterrupt')
"""


class GetPass(unittest.TestCase):
    def run_with(self, typed):
        res = run_program(PROGRAM, stdin=typed)
        return res.stdout.decode("utf-8", "replace")

    def test_line_editing_and_no_echo(self):
        out = self.run_with(b"ab\x08c\rx\x7fyz\x01\r")
        self.assertEqual(out, "Password: \n'ac'\n\n'yz' 'pin? '\n")

    def test_piped_lines_end_with_a_newline(self):
        self.assertEqual(self.run_with(b"secret\n1234\n"), "Password: \n'secret'\n\n'1234' 'pin? '\n")

    def test_ctrl_d_and_ctrl_c(self):
        self.assertEqual(self.run_with(b"\x04"), "Password: EOFError\n")
        self.assertEqual(self.run_with(b"a\x04b\r\x03"), "Password: \n'ab'\nKeyboardInterrupt\n")


if __name__ == "__main__":
    unittest.main()
