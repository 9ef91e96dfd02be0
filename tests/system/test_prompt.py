"""The friendly prompt through a real pseudo-terminal: entering it, statements
with continuation lines, history with the arrow keys, tab completion, paste
mode, Ctrl-C and Ctrl-D."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from board import Board  # noqa: E402

UP = b"\x1b[A"
DOWN = b"\x1b[B"
LEFT = b"\x1b[D"


class FriendlyPromptTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.board = Board()
        cls.board.expect("Press any key")
        cls.board.quiet(0.1)

    @classmethod
    def tearDownClass(cls):
        cls.board.close()

    def setUp(self):
        self.board.prompt()

    def run_line(self, keys, until=b">>> "):
        self.board.write(keys)
        return self.board.expect(until)

    def test_expression_values_and_errors(self):
        self.assertEqual(self.run_line(b"6 * 7\r"), b"6 * 7\r\n42\r\n>>> ")
        self.assertEqual(self.run_line(b"x = 5\r"), b"x = 5\r\n>>> ")
        out = self.run_line(b"1/0\r")
        self.assertIn(b"Traceback (most recent call last):\r\n", out)
        self.assertIn(b"ZeroDivisionError", out)

    def test_compound_statement_with_auto_indent(self):
        self.board.write(b"for i in range(3):\r")
        self.assertEqual(self.board.expect(b"...     "), b"for i in range(3):\r\n...     ")
        # The body line, then empty lines end the statement.
        self.board.write(b"print(i * 10)\r\r\r\r")
        out = self.board.expect(b">>> ")
        self.assertIn(b"0\r\n10\r\n20\r\n>>> ", out)

    def test_brackets_backslash_and_triple_quotes_continue(self):
        out = self.run_line(b"(1 +\r2)\r")
        self.assertEqual(out, b"(1 +\r\n... 2)\r\n3\r\n>>> ")
        out = self.run_line(b"y = 3 + \\\r4\ry\r", until=b"7\r\n>>> ")
        self.assertTrue(out.endswith(b"... 4\r\n>>> y\r\n7\r\n>>> "), out)
        out = self.run_line(b"s = '''a\rb'''\rlen(s)\r", until=b"3\r\n>>> ")
        self.assertTrue(out.endswith(b"3\r\n>>> "), out)

    def test_history_with_arrow_keys(self):
        self.run_line(b"h = 40\r")
        self.run_line(b"h + 2\r")
        # Up twice recalls "h = 40"; down once "h + 2", which runs.
        self.board.write(UP + UP + DOWN + b"\r")
        self.assertTrue(self.board.expect(b">>> ").endswith(b"42\r\n>>> "))
        # Editing a recalled line: up, cursor left over "2", insert "1": h + 12.
        self.board.write(UP + LEFT + b"1\r")
        self.assertTrue(self.board.expect(b">>> ").endswith(b"52\r\n>>> "))

    def test_tab_completion_of_names_and_attributes(self):
        self.run_line(b"walrus_value = 11\r")
        self.board.write(b"walr\t\r")
        self.assertEqual(self.board.expect(b">>> "), b"walrus_value\r\n11\r\n>>> ")
        self.run_line(b"class Thing: zz_one = 1; zz_two = 2\r\r")
        # Several candidates: listed on a new line, then the prompt and the text again.
        self.board.write(b"Thing.zz_\t")
        out = self.board.expect(b"zz_two\r\n>>> Thing.zz_")
        self.assertEqual(out, b"Thing.zz_\r\nzz_one          zz_two\r\n>>> Thing.zz_")
        self.board.write(b"t\t\r")
        self.assertTrue(self.board.expect(b">>> ").endswith(b"wo\r\n2\r\n>>> "))
        self.board.write(b"imp\t")
        self.board.expect(b"import ")
        self.board.write(b"\x03")
        self.board.expect(b">>> ")

    def test_paste_mode(self):
        self.board.write(b"\x05")
        self.board.expect(b"paste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ")
        self.board.write(b"def f():\r    return 'pasted'\r\rprint(f())\r")
        text = self.board.expect(b"print(f())\r\n=== ")
        self.assertEqual(text, b"def f():\r\n===     return 'pasted'\r\n=== \r\n=== print(f())\r\n=== ")
        self.board.write(b"\x04")
        self.assertEqual(self.board.expect(b">>> "), b"\r\npasted\r\n>>> ")
        # Ctrl-C abandons a paste.
        self.board.write(b"\x05print('no')\x03")
        out = self.board.expect(b">>> ")
        self.assertNotIn(b"no\r\n", out.split(b"=== ")[-1])

    def test_ctrl_c_interrupts_a_running_loop(self):
        self.board.write(b"n = 0\rwhile True:\r    n += 1\r\r\r\r")
        self.board.quiet(0.2)
        self.board.write(b"\x03")
        out = self.board.expect(b">>> ")
        self.assertIn(b"KeyboardInterrupt", out)
        self.assertTrue(self.run_line(b"n > 0\r").endswith(b"True\r\n>>> "))

    def test_text_longer_than_the_input_queue_arrives_whole(self):
        # Pasted in one write, as a terminal sends a paste: the console's
        # 128-byte queue must hold the rest back, not drop it.
        line = b"s = '" + b"0123456789" * 40 + b"'\r"
        self.board.write(line)
        self.board.expect(b">>> ")
        self.assertTrue(self.run_line(b"len(s)\r").endswith(b"400\r\n>>> "))
        self.board.write(b"\x05")
        self.board.expect(b"=== ")
        self.board.write(b"".join(b"v%d = %d\r" % (i, i) for i in range(60)) + b"print(v0 + v59)\r")
        self.board.expect(b"print(v0 + v59)\r\n=== ")
        self.board.write(b"\x04")
        self.assertTrue(self.board.expect(b">>> ").endswith(b"\r\n59\r\n>>> "))

    def test_ctrl_c_after_more_keys_than_the_queue_holds(self):
        # A running program reads no console: keys typed meanwhile beyond the
        # queue are dropped, and the Ctrl-C after them still interrupts.
        self.board.write(b"while True:\r    pass\r\r\r\r")
        self.board.quiet(0.8)
        self.board.write(b"x" * 300)
        self.board.write(b"\x03")
        self.assertIn(b"KeyboardInterrupt", self.board.expect(b">>> "))

    def test_ctrl_c_on_a_line_abandons_it(self):
        self.board.write(b"abc\x03")
        self.assertEqual(self.board.expect(b">>> "), b"abc\r\n>>> ")


class SoftRebootTest(unittest.TestCase):
    def test_ctrl_d_at_the_prompt_and_while_waiting(self):
        with Board() as board:
            board.expect("Press any key")
            board.prompt()
            board.write(b"\x04")
            out = board.expect(b"Press any key")
            self.assertIn(b"soft reboot", out)
            self.assertIn(b"Code done running.", out)
            # While waiting, Ctrl-D runs the code again instead of entering the prompt.
            board.quiet(0.1)
            board.write(b"\x04")
            out = board.expect(b"Press any key")
            self.assertIn(b"soft reboot", out)
            self.assertNotIn(b">>> ", out)


if __name__ == "__main__":
    unittest.main()
