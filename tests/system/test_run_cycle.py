"""The supervisor's run cycle on a prepared volume: which code file runs, the
boot script and /boot_out.txt, what follows a program's end (the waiting text,
the prompt after sys.exit, a traceback), Ctrl-C in a program, the next-code
request and reloads."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from board import Board  # noqa: E402
from flash_image import formatted_image, mdel, mtype  # noqa: E402


class RunCycleTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="orrery-cycle-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def board(self, files=None, remove=()):
        image = formatted_image(self.folder, files=files)
        for name in remove:
            mdel(image, name)
        self.image = image
        return Board(flash=image)

    def test_code_file_search_order(self):
        cases = [
            ({"code.txt": "print('from code.txt')\n"}, (), "code.txt", "from code.txt"),
            ({"main.py": "print('from main.py')\n", "main.txt": "print('no')\n"}, ("code.py",), "main.py",
             "from main.py"),
            ({"code.py.txt": "print('double')\n"}, ("code.py",), "code.py.txt", "double"),
        ]
        for files, remove, name, printed in cases:
            with self.subTest(name=name), self.board(files, remove) as b:
                out = b.expect("Press any key")
                self.assertIn(f"{name} output:\r\n{printed}\r\n".encode(), out)
                self.assertEqual(b"two extensions" in out, name == "code.py.txt")
                self.assertEqual(out.count(b"Code done running."), 1)

    def test_no_code_file(self):
        with self.board(remove=("code.py",)) as b:
            out = b.expect("Press any key")
            self.assertNotIn(b"output:", out)
            self.assertIn(b"Code done running.", out)

    def test_boot_script_output_is_kept(self):
        with self.board({"boot.py": "print('booting')\n"}) as b:
            out = b.expect("Press any key")
            self.assertNotIn(b"booting", out)  # the boot script's output goes to the file only
        text = mtype(self.image, "boot_out.txt")
        self.assertTrue(text.startswith(b"Marlowe Orrery "), text)
        self.assertTrue(text.endswith(b"boot.py output:\r\nbooting\r\n"), text)

    def test_boot_output_is_cut_at_512_bytes(self):
        with self.board({"boot.py": "for i in range(40):\n    print('line %02d of the boot output' % i)\n"}) as b:
            b.expect("Press any key")
        text = mtype(self.image, "boot_out.txt")
        self.assertEqual(len(text), 512)
        self.assertTrue(text.endswith(b"\n"), text)
        self.assertIn(b"line 00", text)
        self.assertNotIn(b"line 39", text)

    def test_ends_of_a_program(self):
        with self.board({"code.py": "import sys\nprint('bye')\nsys.exit()\n"}) as b:
            # sys.exit() goes straight to the prompt, without the waiting text.
            out = b.expect(">>> ")
            self.assertIn(b"bye\r\n", out)
            self.assertNotIn(b"Press any key", out)
        with self.board({"code.py": "def f():\n    raise ValueError('broken')\nf()\n"}) as b:
            out = b.expect("Press any key")
            self.assertIn(b'Traceback (most recent call last):\r\n  File "code.py", line 3, in <module>\r\n', out)
            self.assertIn(b"ValueError: broken\r\n", out)
            self.assertIn(b"Code done running.", out)
            b.prompt()
            b.write(b"import supervisor\rprint(supervisor.get_previous_traceback())\r")
            self.assertIn(b"ValueError: broken", b.expect(b"broken\r\n\r\n>>> "))

    def test_ctrl_c_stops_a_program_and_the_board_waits(self):
        with self.board({"code.py": "print('looping')\nwhile True:\n    pass\n"}) as b:
            b.expect("looping")
            b.write(b"\x03")
            out = b.expect("Press any key")
            self.assertIn(b"KeyboardInterrupt", out)
            self.assertNotIn(b">>> ", out)
            # Any key then enters the prompt; the key itself is not typed there.
            b.write(b"x")
            self.assertTrue(b.expect(b">>> ").endswith(b"\r\n>>> "))
            b.write(b"1\r")
            self.assertEqual(b.expect(b">>> "), b"1\r\n1\r\n>>> ")

    def test_next_code_request_and_reload(self):
        code = ("import supervisor\nprint('code.py, reason', supervisor.runtime.run_reason)\n"
                "supervisor.set_next_code_file('other.py')\nsupervisor.reload()\n")
        with self.board({"code.py": code, "other.py": "print('other.py ran')\n"}) as b:
            out = b.expect("Press any key")
            self.assertIn(b"code.py, reason supervisor.RunReason.STARTUP", out)
            self.assertIn(b"soft reboot", out)
            self.assertIn(b"other.py output:\r\nother.py ran\r\n", out)
            # The request was used once: Ctrl-D runs code.py again.
            b.write(b"\x04")
            out = b.expect("Press any key")
            self.assertIn(b"code.py, reason supervisor.RunReason.REPL_RELOAD", out)

    def test_missing_next_code_file_falls_back(self):
        code = ("import os, storage, supervisor\n"
                "if 'tmp.py' in os.listdir('/'):\n"
                "    storage.remount('/', readonly=False)\n"
                "    supervisor.set_next_code_file('tmp.py')\n"
                "    os.remove('tmp.py')\n"
                "    supervisor.reload()\n"
                "print('default code ran')\n")
        with self.board({"code.py": code, "tmp.py": "print('never')\n"}) as b:
            out = b.expect("Press any key")
            self.assertIn(b"tmp.py was not found.", out)
            self.assertIn(b"code.py output:\r\ndefault code ran\r\n", out.split(b"not found.")[1])

    def test_sticky_request_survives_successful_runs(self):
        code = ("import supervisor\nprint('code.py ran')\n"
                "supervisor.set_next_code_file('other.py', sticky_on_success=True)\nsupervisor.reload()\n")
        other = "import os\nprint('other.py ran')\nif 'fail' in os.listdir('/lib'):\n    raise ValueError\n"
        with self.board({"code.py": code, "other.py": other}) as b:
            b.expect(b"other.py ran")
            b.expect("Press any key")
            for _ in range(2):  # Ctrl-D runs other.py again while its runs succeed
                b.write(b"\x04")
                out = b.expect("Press any key")
                self.assertIn(b"other.py output:\r\nother.py ran", out)
                self.assertNotIn(b"code.py ran", out)

    def test_prompt_hook_and_heap_size_fallback(self):
        files = {"repl.py": "print('hook ran')\n"}
        image = formatted_image(self.folder, settings="ORRERY_SAFE_MODE_DELAY = 0.0\n"
                                "ORRERY_HEAP_START_SIZE = 100000000\nORRERY_PYSTACK_SIZE = 4096\n", files=files)
        with Board(flash=image) as b:
            out = b.expect("Press any key")
            self.assertIn(b"Hello World!", out)  # a heap too large for the board falls back to the default
            b.write(b"x")
            out = b.expect(b">>> ")
            self.assertIn(b"repl.py output:\r\nhook ran\r\n", out)
            b.write(b"print(sum(range(1000)))\r")
            b.expect(b"499500\r\n>>> ")


if __name__ == "__main__":
    unittest.main()
