"""The raw prompt byte for byte through a real pseudo-terminal: the banner,
framing of output and error text, soft reboot back into the raw prompt, raw
paste with its window flow control, and the switch back."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from board import Board  # noqa: E402

BANNER = b"raw REPL; CTRL-B to exit\r\n>"


class RawPromptTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.board = Board()
        cls.board.expect("Press any key")
        cls.board.prompt()
        cls.board.write(b"\x01")
        cls.board.expect(b"\r\n" + BANNER)

    @classmethod
    def tearDownClass(cls):
        cls.board.close()

    def setUp(self):
        self.b = self.board
        self.b.quiet(0.05)

    def raw(self, data, until):
        self.b.write(data)
        return self.b.expect(until)

    def test_framing_of_output_and_errors(self):
        self.assertEqual(self.raw(b"print(1)\x04", b">"), b"OK1\r\n\x04\x04>")
        # No echo: what is typed before Ctrl-D is collected silently.
        self.assertEqual(self.raw(b"for i in range(2):\n print(i)\n\x04", b"\x04>"), b"OK0\r\n1\r\n\x04\x04>")
        out = self.raw(b"print('a')\n1/0\x04", b"\x04>")
        self.assertTrue(out.startswith(b"OKa\r\n\x04Traceback (most recent call last):\r\n"), out)
        self.assertTrue(out.endswith(b"ZeroDivisionError: divide by zero\r\n\x04>") or
                        out.endswith(b"\r\n\x04>"), out)
        self.assertIn(b"ZeroDivisionError", out.split(b"\x04")[1])
        out = self.raw(b"x = (\x04", b"\x04>")
        self.assertEqual(out.split(b"\x04")[0], b"OK")
        self.assertIn(b"SyntaxError", out.split(b"\x04")[1])

    def test_ctrl_c_clears_the_buffer_and_ctrl_a_reprints_the_banner(self):
        self.assertEqual(self.raw(b"print('lost')\x03print(2)\x04", b"\x04>"), b"OK2\r\n\x04\x04>")
        self.assertEqual(self.raw(b"\x01", BANNER), BANNER)

    def test_soft_reboot_comes_back_to_the_raw_prompt(self):
        out = self.raw(b"\x04", BANNER)
        self.assertTrue(out.startswith(b"OK\r\n"), out)
        self.assertIn(b"soft reboot", out)
        self.assertNotIn(b"Code done running", out)
        out = self.raw(b"import sys\nsys.exit()\x04", BANNER)
        self.assertTrue(out.startswith(b"OK\x04\x04"), out)

    def test_raw_paste_with_a_window_smaller_than_the_program(self):
        program = b"".join(b"v%d = %d\n" % (i, i) for i in range(60)) + b"print(v59 + v1)\n"
        self.assertGreater(len(program), 3 * 128)
        self.assertEqual(self.raw(b"\x05A\x01", b"R\x01"), b"R\x01")
        header = self.b.expect(b"\x80\x00\x01")
        self.assertEqual(header, b"\x80\x00\x01")  # window 128, one window of credit
        sent = 0
        credits = 1
        while sent < len(program):
            if credits == 0:
                # The board grants more only after it has read a whole window.
                self.assertEqual(self.b.expect(b"\x01"), b"\x01")
                credits += 1
            self.b.write(program[sent:sent + 128])
            sent += 128
            credits -= 1
        self.b.write(b"\x04")
        out = self.b.expect(b"\x04>")
        # Remaining credit bytes, the acknowledgement of the end, the output.
        self.assertEqual(out.lstrip(b"\x01"), b"\x0460\r\n\x04\x04>")

    def test_raw_paste_errors_and_unknown_commands(self):
        self.assertEqual(self.raw(b"\x05B\x01", b">"), b"R\x00>")
        self.raw(b"\x05A\x01", b"\x80\x00\x01")
        self.b.write(b"1/0\n\x04")
        out = self.b.expect(b"\x04>")
        self.assertTrue(out.startswith(b"\x04\x04Traceback"), out)
        self.assertIn(b"ZeroDivisionError", out)
        # Ctrl-C during the upload abandons it with a KeyboardInterrupt.
        self.raw(b"\x05A\x01", b"\x80\x00\x01")
        self.b.write(b"print('never')\x03")
        out = self.b.expect(b"\x04>")
        self.assertTrue(out.startswith(b"\x04\x04"), out)
        self.assertIn(b"KeyboardInterrupt", out)
        self.assertNotIn(b"never\r\n", out)

    def test_zz_ctrl_b_returns_to_the_friendly_prompt(self):
        out = self.raw(b"\x02", b">>> ")
        self.assertTrue(out.startswith(b"\r\n\r\nMarlowe Orrery "), out)
        self.b.write(b"\x01")
        self.b.expect(BANNER)


if __name__ == "__main__":
    unittest.main()
