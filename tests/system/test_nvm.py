"""microcontroller.nvm keeps its bytes in the board's flash: what one
`orrery run --flash IMG` writes, the next run on the same image reads."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from orrery_harness import run_program  # noqa: E402


class NvmPersistenceTest(unittest.TestCase):
    def test_bytes_survive_a_second_run(self):
        with tempfile.TemporaryDirectory() as tmp:
            img = os.path.join(tmp, "flash.img")
            flash = ("--flash", img)
            res = run_program("import microcontroller\nnvm = microcontroller.nvm\n"
                              "print(bytes(nvm[0:4]))\nnvm[0:4] = b'abcd'\nnvm[100] = 7\n", extra_args=flash)
            self.assertEqual((res.returncode, res.stdout), (0, b"b'\\xff\\xff\\xff\\xff'\n"))
            res = run_program("import microcontroller\nnvm = microcontroller.nvm\n"
                              "print(bytes(nvm[0:4]), nvm[100], nvm[4])\n", extra_args=flash)
            self.assertEqual((res.returncode, res.stdout), (0, b"b'abcd' 7 255\n"))
            # A failed write (wrong length) changes nothing.
            res = run_program("import microcontroller\nnvm = microcontroller.nvm\ntry:\n"
                              "    nvm[0:4] = b'xyz'\nexcept ValueError:\n    print('refused')\n"
                              "print(bytes(nvm[0:4]))\n", extra_args=flash)
            self.assertEqual((res.returncode, res.stdout), (0, b"refused\nb'abcd'\n"))


if __name__ == "__main__":
    unittest.main()
