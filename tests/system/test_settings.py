"""/settings.toml on the board's own volume: os.getenv gives the raw text,
supervisor.get_setting the typed value, and malformed or absent keys give the
default or a ValueError. The file is put on the flash volume with mtools."""
import os
import shutil
import subprocess
import tempfile
import unittest

from orrery_harness import ORRERY

VOLUME_OFFSET = 0x100000  # the file-system area of the flash map

SETTINGS = (b'GREETING = "h\\u00e9llo" # note\r\n'
            b"COUNT = 0x10\r\n"
            b"RATIO = 0.5\n"
            b"FLAG = true\n"
            b'QUOTED = "true"\n'
            b"WORDS = a b # trailing\n"
            b'BAD = "open\n'
            b"[table]\n"
            b"HIDDEN = 1\n")

PROGRAM = """import os, supervisor
for k in ("GREETING", "COUNT", "RATIO", "FLAG", "QUOTED", "WORDS", "BAD", "HIDDEN"):
    try:
        typed = repr(supervisor.get_setting(k, "dflt"))
    except ValueError:
        typed = "ValueError"
    print(k, repr(os.getenv(k)), typed)
print(os.getenv("HIDDEN", 3), os.getenv(key="COUNT"), supervisor.get_setting(key="FLAG", default=0))
"""

EXPECTED = """GREETING 'h\u00e9llo' 'h\u00e9llo'
COUNT '0x10' 16
RATIO '0.5' 0.5
FLAG 'true' True
QUOTED 'true' 'true'
WORDS 'a b' ValueError
BAD None ValueError
HIDDEN None 'dflt'
3 0x10 True
"""


@unittest.skipUnless(shutil.which("mcopy"), "mtools not installed")
class SettingsOnTheVolume(unittest.TestCase):
    def run_on(self, image, folder, text):
        prog = os.path.join(folder, "prog.py")
        with open(prog, "w", encoding="utf-8") as f:
            f.write(text)
        return subprocess.run([ORRERY, "run", "prog.py", "--flash", image], cwd=folder,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)

    def test_lookups(self):
        with tempfile.TemporaryDirectory() as folder:
            image = os.path.join(folder, "flash.img")
            # A first run on a blank flash formats the volume.
            self.assertEqual(self.run_on(image, folder, "pass\n").returncode, 0)
            res = self.run_on(image, folder, PROGRAM)
            self.assertEqual(res.stdout.decode(), "".join(
                line.split(" ", 1)[0] + " None 'dflt'\n" for line in EXPECTED.splitlines()[:8]) + "3 None 0\n",
                "without a settings file every key is absent")
            settings = os.path.join(folder, "settings.toml")
            with open(settings, "wb") as f:
                f.write(SETTINGS)
            subprocess.run(["mcopy", "-o", "-i", "%s@@%d" % (image, VOLUME_OFFSET), settings,
                            "::settings.toml"], check=True)
            res = self.run_on(image, folder, PROGRAM)
            self.assertEqual(res.returncode, 0, res.stderr)
            self.assertEqual(res.stdout.decode(), EXPECTED)


if __name__ == "__main__":
    unittest.main()
