"""The board's flash volume seen from outside: a blank flash gets a volume
labelled ORRERY with the default files; dosfstools and mtools read it straight
from the flash file (the volume starts at the "orrery" flash area, offset
0x100000) and find it clean; files mtools writes there are seen by the next
run; a full volume gives ENOSPC and leaves the other files intact."""
import os
import shutil
import subprocess
import tempfile
import unittest

from orrery_harness import ORRERY

VOLUME_OFFSET = 0x100000
VOLUME_BYTES = 6128 * 512
TOOLS = all(shutil.which(t) for t in ("fsck.fat", "mdir", "mcopy", "mtype"))


def run_on_flash(img, text, folder):
    prog = os.path.join(folder, "prog.py")
    with open(prog, "w") as f:
        f.write(text)
    return subprocess.run([ORRERY, "run", "--flash", img, prog], cwd=folder, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)


def mtools(img, *args):
    return subprocess.run([args[0], "-i", f"{img}@@{VOLUME_OFFSET}", *args[1:]],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60,
                          env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))


def fsck(img, folder):
    """fsck.fat -n of the volume cut out of the flash file: (status, output)."""
    vol = os.path.join(folder, "volume.img")
    with open(img, "rb") as f:
        f.seek(VOLUME_OFFSET)
        data = f.read(VOLUME_BYTES)
    with open(vol, "wb") as f:
        f.write(data)
    res = subprocess.run(["fsck.fat", "-n", vol], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    return res.returncode, res.stdout.decode(errors="replace")


@unittest.skipUnless(TOOLS, "dosfstools and mtools are needed")
class FlashVolume(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.folder = self.tmp.name
        self.img = os.path.join(self.folder, "flash.img")

    def tearDown(self):
        self.tmp.cleanup()

    def run_ok(self, text):
        res = run_on_flash(self.img, text, self.folder)
        self.assertEqual(res.returncode, 0, res.stdout.decode() + res.stderr.decode())
        return res.stdout.decode()

    def test_blank_flash_gets_the_default_volume(self):
        out = self.run_ok(
            "import os, storage\n"
            "print(sorted(os.listdir('/')))\n"
            "print(repr(open('/code.py').read()), os.listdir('/sd'), os.listdir('/lib'))\n"
            "print(storage.getmount('/').label, os.statvfs('/')[9], os.stat('/')[0])\n"
            "try:\n"
            "    open('/new.txt', 'w')\n"
            "except OSError as e:\n"
            "    print('host owns writing', e.args[0])\n"
            "storage.remount('/', readonly=False)\n"
            "with open('/new.txt', 'w') as f:\n"
            "    f.write('written by python\\n')\n"
            "print(storage.getmount('/').readonly)\n"
            "print(os.stat('/code.py')[7:], os.stat('/lib')[0])\n"
            "os.utime('/new.txt', (946782246, 0))\n"
            "print(os.stat('/new.txt')[7], storage.getmount('/').stat('')[7])\n")
        self.assertEqual(out,
            "['.Trash-1000', '.Trashes', '.fseventsd', '.metadata_never_index', 'code.py', 'lib', 'sd', 'settings.toml']\n"
            "'print(\"Hello World!\")\\n' ['placeholder.txt'] []\n"
            "ORRERY 255 16384\n"
            "host owns writing 30\n"
            "False\n"
            "(1472748214, 1472748214, 1472748214) 16384\n"
            "946782246 946684800\n")
        status, report = fsck(self.img, self.folder)
        self.assertEqual(status, 0, report)
        listing = mtools(self.img, "mdir", "-/", "-b", "::").stdout.decode()
        for name in ("code.py", "settings.toml", "new.txt", "placeholder.txt", "no_log"):
            self.assertIn(name, listing)
        self.assertIn("ORRERY", mtools(self.img, "mdir", "::").stdout.decode())
        self.assertEqual(mtools(self.img, "mtype", "::/new.txt").stdout, b"written by python\n")

    def boot(self):
        """Boots the board on the flash file with no console input; its output."""
        res = subprocess.run([ORRERY, "--flash", self.img], cwd=self.folder, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(res.returncode, 0, res.stderr.decode())
        return res.stdout.decode(errors="replace")

    def test_booting_a_blank_flash_and_a_code_file_from_mtools(self):
        self.assertIn("Hello World!", self.boot())
        status, report = fsck(self.img, self.folder)
        self.assertEqual(status, 0, report)
        listing = mtools(self.img, "mdir", "-/", "-b", "::").stdout.decode()
        for name in ("code.py", "settings.toml", "boot_out.txt", "placeholder.txt", "lib"):
            self.assertIn(name, listing)
        code = os.path.join(self.folder, "code.py")
        with open(code, "w") as f:
            f.write("print('code from mtools')\n")
        res = mtools(self.img, "mcopy", "-o", code, "::/code.py")
        self.assertEqual(res.returncode, 0, res.stderr.decode())
        self.assertIn("code from mtools", self.boot())
        status, report = fsck(self.img, self.folder)
        self.assertEqual(status, 0, report)

    def test_files_written_by_mtools_are_seen_by_the_next_run(self):
        self.run_ok("print('first start')\n")
        host_file = os.path.join(self.folder, "fromhost.txt")
        with open(host_file, "w") as f:
            f.write("hello from the host\n")
        res = mtools(self.img, "mcopy", host_file, "::/lib/fromhost.txt")
        self.assertEqual(res.returncode, 0, res.stderr.decode())
        module = os.path.join(self.folder, "hostmod.py")
        with open(module, "w") as f:
            f.write("GREETING = 'imported from /lib on the flash'\n")
        res = mtools(self.img, "mcopy", module, "::/lib/hostmod.py")
        self.assertEqual(res.returncode, 0, res.stderr.decode())
        out = self.run_ok("import os, hostmod\n"
                          "print(sorted(os.listdir('/lib')), open('/lib/fromhost.txt').read())\n"
                          "print(hostmod.GREETING, hostmod.__file__)\n")
        self.assertEqual(out, "['fromhost.txt', 'hostmod.py'] hello from the host\n\n"
                              "imported from /lib on the flash /lib/hostmod.py\n")
        status, report = fsck(self.img, self.folder)
        self.assertEqual(status, 0, report)

    def test_full_volume_gives_enospc_and_keeps_other_files(self):
        out = self.run_ok(
            "import os, storage\n"
            "storage.remount('/', readonly=False)\n"
            "with open('/keep.txt', 'w') as f:\n"
            "    f.write('keep me\\n' * 100)\n"
            "chunk = b'x' * 4096\n"
            "f = open('/big.bin', 'wb')\n"
            "try:\n"
            "    while True:\n"
            "        f.write(chunk)\n"
            "except OSError as e:\n"
            "    print('full', e.args[0], os.statvfs('/')[3])\n"
            "f.close()\n"
            "print(open('/keep.txt').read() == 'keep me\\n' * 100, open('/code.py').read())\n"
            "os.remove('/big.bin')\n"
            "print(os.statvfs('/')[3] > 5000)\n")
        self.assertEqual(out, "full 28 0\nTrue print(\"Hello World!\")\n\nTrue\n")
        status, report = fsck(self.img, self.folder)
        self.assertEqual(status, 0, report)


if __name__ == "__main__":
    unittest.main()
